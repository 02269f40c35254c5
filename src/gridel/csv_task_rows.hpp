#ifndef ORVANE_GRIDEL_CSV_TASK_ROWS_HPP
#define ORVANE_GRIDEL_CSV_TASK_ROWS_HPP

// The rows one parse task of the CSV import fills in a pass: the values of
// row r are those from r * (number of columns) on. One vector for all of
// them keeps the first passes from allocating every row on its own; a large
// one lives in huge pages (util/huge_page_bytes.hpp), as it is written once
// from end to end in the first passes and then refilled pass after pass.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <util/huge_page_bytes.hpp>

namespace orvane {

template <typename T>
struct csv_rows_allocator {
  using value_type = T;
  // Below this, huge pages would mostly hold nothing.
  static constexpr size_t HUGE_PAGES_FROM = 2 * HUGE_PAGE_SIZE;

  csv_rows_allocator() noexcept = default;
  template <typename U>
  csv_rows_allocator(const csv_rows_allocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes >= HUGE_PAGES_FROM) return reinterpret_cast<T*>(allocate_huge_page_bytes(bytes).release());
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  // Both kinds of storage are released by free.
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  template <typename U>
  bool operator==(const csv_rows_allocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const csv_rows_allocator<U>&) const noexcept {
    return false;
  }
};

using csv_task_rows = std::vector<flexible_type, csv_rows_allocator<flexible_type>>;

}  // namespace orvane

#endif
