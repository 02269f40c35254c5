#include <gridel/csv_task_rows.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <util/huge_page_bytes.hpp>

namespace orvane {
namespace csv_rows_storage {

namespace {
size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t whole_pages(size_t bytes) {
  const size_t page = page_size();
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* map(size_t bytes) {
  const size_t length = whole_pages(bytes);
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
  // Only a hint: the whole 2 MiB pages inside the storage come as huge pages
  // where the system gives them on request; the rest as small pages.
  madvise(start, length, MADV_HUGEPAGE);
  return start;
}

void unmap(void* p, size_t bytes) noexcept { munmap(p, whole_pages(bytes)); }

}  // namespace csv_rows_storage
}  // namespace orvane
