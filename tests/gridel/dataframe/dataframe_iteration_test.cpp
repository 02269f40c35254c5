// Walking a frame: the row iterator, the parallel walk, and the inserter.
#include <gridel/dataframe/dataframe_inserter.hpp>
#include <gridel/dataframe/dataframe_row_iterator.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>

#include "gridel/dataframe/dataframe_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using namespace dataframe_tests;
using orvane::dataframe_inserter;
using orvane::dataframe_row_iterator;
using orvane::dataframe_t;
using orvane::flexible_type_registry;
using table_tests::thrown_text;

namespace {

// Columns b (integers 10 * row) then a (strings "r<row>"), in that order.
dataframe_t two_columns(size_t rows) {
  // Setting b before a makes the column order b, a, the reverse of name order, so tests can tell
  // insertion order from sorted order.
  column b, a;
  for (size_t r = 0; r < rows; ++r) {
    b.push_back(flexible_type(10 * r));
    a.push_back(flexible_type("r" + std::to_string(r)));
  }
  dataframe_t f;
  f.set_column("b", std::move(b), flex_type_enum::INTEGER);
  f.set_column("a", std::move(a), flex_type_enum::STRING);
  return f;
}

}  // namespace

// The walk is row-major: every column of row 0, then row 1, and so on. Past the last cell, row
// equals the row count, column equals the column count and cell_index equals their product: 3, 2
// and 6 here.
TEST(DataframeRowIterator, WalksCellsInColumnOrderRowByRow) {
  dataframe_t f = two_columns(3);
  auto it = dataframe_row_iterator::begin(f);
  const auto end = dataframe_row_iterator::end(f);
  EXPECT_EQ(it.column_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(it.column_types(),
            (std::vector<flex_type_enum>{flex_type_enum::INTEGER, flex_type_enum::STRING}));
  EXPECT_EQ(it.num_rows(), 3u);
  std::vector<std::tuple<size_t, size_t, flexible_type>> cells;
  for (; it != end; ++it) cells.emplace_back(it.row(), it.column(), *it);
  const std::vector<std::tuple<size_t, size_t, flexible_type>> expected = {
      {0, 0, 0}, {0, 1, "r0"}, {1, 0, 10}, {1, 1, "r1"}, {2, 0, 20}, {2, 1, "r2"}};
  EXPECT_EQ(cells, expected);
  EXPECT_EQ(it.row(), 3u);
  EXPECT_EQ(it.column(), 2u);
  EXPECT_EQ(it.cell_index(), 6u);
}

// skip_rows moves by whole rows, lands on column 0 and clamps at the end. Skipping 99 of 5 rows,
// or 2 then 3, leaves the iterator equal to end with row 5. cell_index is the row times the 2
// columns.
TEST(DataframeRowIterator, SkipRows) {
  dataframe_t f = two_columns(5);
  const struct {
    size_t first_skip, second_skip;
    bool at_end;
    size_t row;
  } cases[] = {
      {0, 0, false, 0}, {2, 0, false, 2}, {2, 2, false, 4}, {4, 0, false, 4},
      {5, 0, true, 5},  {2, 3, true, 5},  {99, 0, true, 5}, {5, 1, true, 5},
  };
  const auto end = dataframe_row_iterator::end(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_skip) + "+" + std::to_string(c.second_skip));
    auto it = dataframe_row_iterator::begin(f);
    it.skip_rows(c.first_skip);
    it.skip_rows(c.second_skip);
    EXPECT_EQ(it == end, c.at_end);
    EXPECT_EQ(it.row(), c.row);
    if (!c.at_end) {
      EXPECT_EQ(it.column(), 0u);
      EXPECT_EQ(it.cell_index(), c.row * 2);
      EXPECT_EQ(*it, flexible_type(10 * c.row));
    }
  }
}

// Frames with no columns or no rows begin at their end. begin validates the frame: a name without
// a type throws std::out_of_range, and columns of unequal length throw a message naming both
// columns and their sizes.
TEST(DataframeRowIterator, EmptyFramesAndBrokenFrames) {
  dataframe_t none;
  EXPECT_TRUE(dataframe_row_iterator::begin(none) == dataframe_row_iterator::end(none));
  dataframe_t no_rows;
  no_rows.set_column("a", column{}, flex_type_enum::INTEGER);
  EXPECT_TRUE(dataframe_row_iterator::begin(no_rows) == dataframe_row_iterator::end(no_rows));

  dataframe_t missing = two_columns(2);
  missing.types.erase("a");
  EXPECT_THROW(dataframe_row_iterator::begin(missing), std::out_of_range);
  dataframe_t ragged = two_columns(2);
  ragged.values["a"].pop_back();
  EXPECT_EQ(thrown_text([&] { dataframe_row_iterator::begin(ragged); }),
            "Dataframe column a has 1 values but column b has 2.");
}

namespace {

// Records each share's first and last row under a mutex, since the callback may run on several
// pool threads at once. The list is sorted so the result does not depend on which share finished
// first.
std::vector<std::pair<size_t, size_t>> ranges_seen(const dataframe_t& f, size_t workers) {
  pool_size_scope pool(workers);
  std::mutex lock;
  std::vector<std::pair<size_t, size_t>> ranges;
  orvane::parallel_dataframe_iterate(f, [&](dataframe_row_iterator& it, size_t first,
                                            size_t last) {
    // The iterator stands at the first row of the share.
    if (first < last) {
      EXPECT_EQ(it.row(), first);
      EXPECT_EQ(*it, flexible_type(10 * first));
    }
    std::lock_guard<std::mutex> guard(lock);
    ranges.emplace_back(first, last);
  });
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

using ranges_t = std::vector<std::pair<size_t, size_t>>;

}  // namespace

// Each worker gets one share of rows / workers rows, and the last share also takes the remainder,
// so 10 rows on 4 workers give 2, 2, 2 and 4. With fewer rows than workers, every share but the
// last is empty, and an empty frame still gets one empty share per worker.
TEST(DataframeParallelIterate, SharesRowsAmongWorkers) {
  const struct {
    size_t rows, workers;
    ranges_t expected;
  } cases[] = {
      {10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
      {8, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
      {3, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {10, 1, {{0, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.workers) + " workers");
    EXPECT_EQ(ranges_seen(two_columns(c.rows), c.workers), c.expected);
  }
  EXPECT_EQ(ranges_seen(dataframe_t(), 3), (ranges_t{{0, 0}, {0, 0}, {0, 0}}));
}

// The share starting at row 4 throws, and parallel_dataframe_iterate rethrows that exception in
// the calling thread, even though it is a plain std::string.
TEST(DataframeParallelIterate, FirstErrorReachesTheCaller) {
  pool_size_scope pool(4);
  dataframe_t f = two_columns(8);
  EXPECT_EQ(thrown_text([&] {
              orvane::parallel_dataframe_iterate(f, [](dataframe_row_iterator&, size_t first,
                                                       size_t) {
                if (first == 4) throw std::string("bad share");
              });
            }),
            "bad share");
}

// The inserter maps registry field ids to columns by name. A row may list fields in any order, and
// a field left out becomes undefined. num_rows starts from the rows already in the frame.
TEST(DataframeInserter, AppendsRowsByFieldId) {
  flexible_type_registry registry;
  const auto id_b = registry.register_field("b", flex_type_enum::INTEGER);
  const auto id_a = registry.register_field("a", flex_type_enum::STRING);
  const auto id_other = registry.register_field("other", flex_type_enum::STRING);
  dataframe_t f = two_columns(2);
  dataframe_inserter inserter(f, registry);
  EXPECT_EQ(inserter.num_rows(), 2u);

  inserter.insert({{id_a, "new"}, {id_b, 99}});
  inserter.insert({{id_b, 100}});  // a missing field is undefined
  EXPECT_EQ(inserter.num_rows(), 4u);
  expect_column(f, "b", flex_type_enum::INTEGER, {0, 10, 99, 100});
  expect_column(f, "a", flex_type_enum::STRING, {"r0", "r1", "new", orvane::FLEX_UNDEFINED});

  // Refused rows change nothing.
  EXPECT_EQ(thrown_text([&] { inserter.insert({{id_b, 1}, {id_other, "x"}}); }),
            "Field 2 (other) is not a column of the dataframe");
  EXPECT_EQ(thrown_text([&] { inserter.insert({{id_b, 1}, {id_b, 2}}); }),
            "Field 0 (b) is given twice in one row");
  // Both columns still hold four values, so each refused row was checked before either column
  // grew.
  EXPECT_EQ(inserter.num_rows(), 4u);
  EXPECT_EQ(f.values.at("a").size(), 4u);
  EXPECT_EQ(f.values.at("b").size(), 4u);
}

// Building the inserter checks the frame's columns against the registry. Column a has no field, so
// the constructor throws; the test only looks for the texts fid and != in the message.
TEST(DataframeInserter, RefusesColumnsThatAreNotFields) {
  flexible_type_registry registry;
  registry.register_field("b", flex_type_enum::INTEGER);
  dataframe_t f = two_columns(1);
  const std::string err = thrown_text([&] { dataframe_inserter inserter(f, registry); });
  EXPECT_NE(err.find("fid"), std::string::npos) << err;
  EXPECT_NE(err.find("!="), std::string::npos) << err;
}
