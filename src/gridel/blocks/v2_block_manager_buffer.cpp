#include <gridel/blocks/v2_block_manager_buffer.hpp>

namespace orvane {
namespace v2_block_impl {

char* decompression_scratch::reserve(size_t n) {
  if (n <= m_capacity && m_data) return m_data;
  // The old storage goes first, so that the largest block is held once.
  m_large.reset();
  m_heap.reset();
  m_data = nullptr;
  m_capacity = 0;
  const size_t size = n ? n : 1;
  if (size >= HUGE_PAGES_FROM_BYTES) {
    m_large = allocate_huge_page_bytes(size);
    m_data = m_large.get();
  } else {
    m_heap.reset(new char[size]);
    m_data = m_heap.get();
  }
  m_capacity = size;
  return m_data;
}

}  // namespace v2_block_impl
}  // namespace orvane
