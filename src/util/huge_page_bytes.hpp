#ifndef ORVANE_UTIL_HUGE_PAGE_BYTES_HPP
#define ORVANE_UTIL_HUGE_PAGE_BYTES_HPP

// Uninitialised storage for buffers of megabytes that are filled once and
// read soon after (a pass of a CSV file, a decompressed block). Filled page by
// page, such a buffer costs one page fault per 4 KiB, which can cost more than
// filling it; asked for pages of 2 MiB where the system gives them on request,
// it costs a few faults.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace orvane {

struct free_bytes {
  void operator()(char* p) const { std::free(p); }
};
using huge_page_bytes = std::unique_ptr<char, free_bytes>;

constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;

// At least n bytes, aligned to and asking for huge pages; throws
// std::bad_alloc when the memory cannot be had.
huge_page_bytes allocate_huge_page_bytes(size_t n);

// A mapping of `bytes` bytes of its own (rounded to whole small pages) that
// starts on a huge page boundary and asks for huge pages: the whole 2 MiB
// pages inside it come as huge pages where the system gives them, the rest
// of its last 2 MiB in small pages, so nothing beyond the storage itself is
// made resident. For storage of megabytes held many times over, where
// rounding each up to whole huge pages would waste much. Throws
// std::bad_alloc when the memory cannot be had.
void* map_huge_page_aligned(size_t bytes);
// Releases a mapping of `bytes` bytes made by map_huge_page_aligned.
void unmap_huge_page_aligned(void* p, size_t bytes) noexcept;

}  // namespace orvane

#endif
