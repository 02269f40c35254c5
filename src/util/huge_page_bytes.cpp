#include <util/huge_page_bytes.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace orvane {

huge_page_bytes allocate_huge_page_bytes(size_t n) {
  if (n > SIZE_MAX - HUGE_PAGE_SIZE) throw std::bad_alloc();
  const size_t rounded = (n + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  huge_page_bytes bytes(
      static_cast<char*>(std::aligned_alloc(HUGE_PAGE_SIZE, rounded ? rounded : HUGE_PAGE_SIZE)));
  if (!bytes) throw std::bad_alloc();
  // Only a hint: without huge pages the storage works as well, page by page.
  madvise(bytes.get(), rounded, MADV_HUGEPAGE);
  return bytes;
}

}  // namespace orvane
