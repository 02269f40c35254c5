/*
 * Gives one decompressed block storage sized for it, from huge pages when large and from the heap
 * otherwise.
 */
#include <gridel/v2_block_manager_buffer.hpp>

namespace orvane {
namespace v2_block_impl {

decompression_buffer::decompression_buffer(size_t size) : m_size(size) {
  // From HUGE_PAGES_FROM_BYTES on, m_large owns the storage and m_data points into it.
  if (size >= HUGE_PAGES_FROM_BYTES) {
    m_large = allocate_huge_page_bytes(size);
    m_data = m_large.get();
  } else {
    m_heap.reset(new char[size ? size : 1]);
    m_data = m_heap.get();
  }
}

}  // namespace v2_block_impl
}  // namespace orvane
