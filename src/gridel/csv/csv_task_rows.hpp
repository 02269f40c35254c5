#ifndef ORVANE_GRIDEL_CSV_TASK_ROWS_HPP
#define ORVANE_GRIDEL_CSV_TASK_ROWS_HPP

// The rows one parse task of the CSV import fills in a pass: the values of
// row r are those from r * (number of columns) on. One vector for all of
// them keeps the first passes from allocating every row on its own.
//
// The vectors are written once from end to end in the first passes and then
// refilled pass after pass; filled in pages of 4 KiB, the first fill costs
// more than the parse. A large one is mapped on its own and asks for huge
// pages wherever whole ones fit inside it: the rest of its last 2 MiB stays in
// small pages, so no memory beyond the vector's own is made resident, however
// many tasks hold a vector of a few megabytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <util/huge_page_bytes.hpp>

namespace orvane {

namespace csv_rows_storage {
// Storage of at least this many bytes is mapped on its own.
constexpr size_t MAPPED_FROM = size_t(1) << 20;
}  // namespace csv_rows_storage

template <typename T>
struct csv_rows_allocator {
  using value_type = T;

  csv_rows_allocator() noexcept = default;
  template <typename U>
  csv_rows_allocator(const csv_rows_allocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes >= csv_rows_storage::MAPPED_FROM) return static_cast<T*>(map_huge_page_aligned(bytes));
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= csv_rows_storage::MAPPED_FROM) {
      unmap_huge_page_aligned(p, bytes);
    } else {
      std::free(p);
    }
  }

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
