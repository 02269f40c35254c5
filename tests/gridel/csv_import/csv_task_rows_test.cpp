#include <gridel/csv/csv_task_rows.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <util/huge_page_bytes.hpp>

using namespace orvane;

namespace {

// Row storage below, at and far above the size that is mapped on its own:
// the values survive growth, moves and release, and mapped storage starts on
// a huge page boundary so that its whole 2 MiB pages can be huge pages.
TEST(CsvTaskRows, StorageOfEverySizeHoldsItsValues) {
  const size_t at_threshold = csv_rows_storage::MAPPED_FROM / sizeof(flexible_type);
  for (size_t count : {size_t(10), at_threshold - 1, at_threshold, 5 * at_threshold + 3}) {
    SCOPED_TRACE(count);
    csv_task_rows rows;
    for (size_t i = 0; i < count; ++i) {
      if (i % 3 == 0) {
        rows.emplace_back("s" + std::to_string(i));
      } else {
        rows.emplace_back(static_cast<flex_int>(i));
      }
    }
    if (rows.capacity() * sizeof(flexible_type) >= csv_rows_storage::MAPPED_FROM) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rows.data()) % HUGE_PAGE_SIZE, 0u);
    }
    csv_task_rows moved = std::move(rows);
    moved.reserve(moved.size() * 2);
    for (size_t i = 0; i < count; i += count / 7 + 1) {
      if (i % 3 == 0) {
        ASSERT_EQ(moved[i].get<flex_string>(), "s" + std::to_string(i));
      } else {
        ASSERT_EQ(moved[i].get<flex_int>(), static_cast<flex_int>(i));
      }
    }
    // The last value sits at the very end of its storage's pages.
    moved.resize(moved.capacity());
    moved.back() = flexible_type("last");
    EXPECT_EQ(moved.back().get<flex_string>(), "last");
  }
}

}  // namespace
