#include <util/huge_page_bytes.hpp>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {
size_t whole_small_pages(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* map_huge_page_aligned(size_t bytes) {
  const size_t length = whole_small_pages(bytes);
  if (length > SIZE_MAX - HUGE_PAGE_SIZE) throw std::bad_alloc();
  // Mapped with room to start on a 2 MiB boundary; the room is given back.
  const size_t mapped = length + HUGE_PAGE_SIZE;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  char* const begin = static_cast<char*>(raw);
  const uintptr_t address = reinterpret_cast<uintptr_t>(begin);
  char* const start = begin + ((HUGE_PAGE_SIZE - address % HUGE_PAGE_SIZE) % HUGE_PAGE_SIZE);
  if (start != begin) munmap(begin, static_cast<size_t>(start - begin));
  char* const end = start + length;
  if (end != begin + mapped) munmap(end, static_cast<size_t>(begin + mapped - end));
  // Only a hint, as above.
  madvise(start, length, MADV_HUGEPAGE);
  return start;
}

void unmap_huge_page_aligned(void* p, size_t bytes) noexcept { munmap(p, whole_small_pages(bytes)); }

}  // namespace orvane
