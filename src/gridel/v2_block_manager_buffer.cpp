#include <gridel/v2_block_manager_buffer.hpp>

#include <sys/mman.h>

#include <cstdint>

namespace orvane {
namespace v2_block_impl {
namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

decompression_buffer::decompression_buffer(size_t size) : m_size(size) {
  if (size >= MAPPED_FROM_BYTES && size <= SIZE_MAX - 2 * HUGE_PAGE_BYTES) {
    // Over-map by one huge page, then keep only an aligned run of whole huge
    // pages: the kernel backs a huge page only where the mapping covers it.
    const size_t wanted = round_up(size, HUGE_PAGE_BYTES);
    const size_t mapped = wanted + HUGE_PAGE_BYTES;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(p);
      const uintptr_t aligned = round_up(start, HUGE_PAGE_BYTES);
      const size_t head = aligned - start;
      const size_t tail = mapped - head - wanted;
      if (head) munmap(p, head);
      if (tail) munmap(reinterpret_cast<void*>(aligned + wanted), tail);
      m_mapping = reinterpret_cast<void*>(aligned);
      m_mapping_length = wanted;
      // Only a hint: without huge pages the mapping works as well, page by page.
      madvise(m_mapping, m_mapping_length, MADV_HUGEPAGE);
      m_data = static_cast<char*>(m_mapping);
      return;
    }
  }
  m_heap.reset(new char[size ? size : 1]);
  m_data = m_heap.get();
}

decompression_buffer::~decompression_buffer() {
  if (m_mapping) munmap(m_mapping, m_mapping_length);
}

}  // namespace v2_block_impl
}  // namespace orvane
