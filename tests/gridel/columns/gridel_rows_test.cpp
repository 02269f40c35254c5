// The row block and its cursor.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_rows.hpp>

namespace orvane {
namespace {

// Builds the flexible_type integers of the half-open range [first, end), so ints(10, 14) gives 10,
// 11, 12, 13 and ints(3, 3) gives nothing.
std::vector<flexible_type> ints(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

// Collects every row the cursor yields: the cursor starts on its first row, and
// fetch_next_value(0) moves one row on, returning false once past the end.
std::vector<std::vector<flexible_type>> walk(gridel_rows& rows) {
  std::vector<std::vector<flexible_type>> out;
  gridel_rows_range range = rows.get_range();
  if (range.index() < 0) return out;
  // num_rows() is unsigned, so it is cast before comparing; a cursor of an empty block starts at
  // or past num_rows, and this guard keeps row() from being read there.
  if (range.index() < static_cast<int32_t>(rows.num_rows())) {
    do {
      out.push_back(range.row());
    } while (range.fetch_next_value(0));
  }
  return out;
}

TEST(GridelRows, SingleColumn) {
  gridel_rows rows;
  rows.init_as_decoded_column(ints(0, 5));
  EXPECT_EQ(rows.contents(), gridel_rows::DECODED_COLUMN);
  EXPECT_EQ(rows.num_rows(), 5u);
  EXPECT_EQ(rows.num_columns(), 1u);
  auto seen = walk(rows);
  ASSERT_EQ(seen.size(), 5u);
  for (int64_t i = 0; i < 5; ++i) {
    ASSERT_EQ(seen[i].size(), 1u);
    EXPECT_EQ(seen[i][0].get<flex_int>(), i);
  }
}

TEST(GridelRows, ColumnsAndRowsLayouts) {
  gridel_rows columns;
  columns.init_as_decoded_columns({ints(0, 4), ints(10, 14), ints(20, 24)});
  EXPECT_EQ(columns.num_rows(), 4u);
  EXPECT_EQ(columns.num_columns(), 3u);
  auto seen = walk(columns);
  ASSERT_EQ(seen.size(), 4u);
  for (int64_t r = 0; r < 4; ++r) {
    // Columns are turned into rows: row r, column c holds c * 10 + r, e.g. row 2, column 1 holds
    // 12.
    for (int64_t c = 0; c < 3; ++c) EXPECT_EQ(seen[r][c].get<flex_int>(), c * 10 + r);
  }
  gridel_rows rows;
  // Three rows of two values; the last row is {4, 5}, hence seen[2][1] == 5.
  rows.init_as_decoded_rows({ints(0, 2), ints(2, 4), ints(4, 6)});
  EXPECT_EQ(rows.num_rows(), 3u);
  EXPECT_EQ(rows.num_columns(), 2u);
  seen = walk(rows);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2][1].get<flex_int>(), 5);
}

TEST(GridelRows, SkipAndExhaustion) {
  gridel_rows rows;
  rows.init_as_decoded_column(ints(0, 5));
  gridel_rows_range range = rows.get_range();
  EXPECT_EQ(range.index(), 0);
  // A skip of 2 passes over rows 1 and 2 and lands on the next one: 0 + 2 + 1 = 3.
  EXPECT_TRUE(range.fetch_next_value(2));
  EXPECT_EQ(range.index(), 3);
  EXPECT_EQ(range.row()[0].get<flex_int>(), 3);
  // From row 3, skipping 5 would reach row 9, past the 5 rows; once exhausted, the cursor stays so
  // for a zero or a maximal skip.
  EXPECT_FALSE(range.fetch_next_value(5));
  EXPECT_FALSE(range.fetch_next_value(0));
  EXPECT_FALSE(range.fetch_next_value(uint64_t(-1)));
  gridel_rows_range huge_skip = rows.get_range();
  // From row 0, a skip of uint64_t(-1) plus one step must not wrap back into range.
  EXPECT_FALSE(huge_skip.fetch_next_value(uint64_t(-1)));
}

TEST(GridelRows, EmptyBlocksStartExhausted) {
  gridel_rows columns;
  columns.init_as_decoded_columns({});
  EXPECT_EQ(columns.num_rows(), 0u);
  EXPECT_EQ(columns.num_columns(), 0u);
  EXPECT_TRUE(walk(columns).empty());
  gridel_rows rows;
  rows.init_as_decoded_rows({});
  // An empty row layout reports uint64_t(-1) columns, while an empty column layout reports 0.
  EXPECT_EQ(rows.num_columns(), uint64_t(-1));
  gridel_rows_range range = rows.get_range();
  EXPECT_FALSE(range.fetch_next_value(0));
}

TEST(GridelRows, ResetAndInitializeKeepCountsInStep) {
  gridel_rows rows;
  rows.init_as_decoded_column(ints(0, 5));
  rows.reset();
  EXPECT_EQ(rows.contents(), gridel_rows::NONE);
  EXPECT_EQ(rows.num_rows(), 0u);
  EXPECT_TRUE(walk(rows).empty());
  rows.init_as_decoded_columns({ints(0, 3)});
  // Switching contents leaves the decoded column empty, so the row count and the walk agree on
  // zero rows.
  rows.initialize(gridel_rows::DECODED_COLUMN);
  EXPECT_EQ(rows.contents(), gridel_rows::DECODED_COLUMN);
  EXPECT_TRUE(rows.get_decoded_column().empty());
  EXPECT_TRUE(walk(rows).empty());
  try {
    // A contents value cast from 9 is expected to throw the C string "assertion failure".
    rows.initialize(static_cast<gridel_rows::block_contents>(9));
    FAIL() << "no error";
  } catch (const char* s) {
    EXPECT_STREQ(s, "assertion failure");
  }
}

TEST(GridelRows, StorageMovesInAndOutWithoutCopies) {
  gridel_rows rows;
  std::vector<flexible_type> column = ints(0, 100);
  // The buffer address is kept so the test can show the column is moved in and out, not copied.
  const flexible_type* storage = column.data();
  rows.init_as_decoded_column(std::move(column));
  EXPECT_EQ(rows.get_decoded_column().data(), storage);
  std::vector<flexible_type> back = std::move(rows.get_decoded_column());
  // Shrinking with resize keeps the same allocation, so the re-initialized block still points at
  // it, now with 3 rows.
  back.resize(3);
  rows.init_as_decoded_column(std::move(back));
  EXPECT_EQ(rows.get_decoded_column().data(), storage);
  EXPECT_EQ(rows.num_rows(), 3u);
}

}  // namespace
}  // namespace orvane
