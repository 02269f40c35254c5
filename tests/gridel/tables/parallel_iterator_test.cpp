// Partitioned row iteration: slice arithmetic, blocks, clamping and the
// guards against damaged tables.
#include <gridel/tables/parallel_gridel_iterator.hpp>

#include <thread>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_config.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flexible_type;
using orvane::gridel;
using orvane::parallel_gridel_iterator;
using orvane::parallel_gridel_iterator_initializer;
using namespace table_tests;

namespace {

// Holds the global read batch size at a test's value for one scope and puts the earlier value back
// on destruction. The member initializer of saved runs before the constructor body, so it captures
// the value before the body overwrites it.
struct batch_size_guard {
  int64_t saved = orvane::gridel_config::GRIDEL_READ_BATCH_SIZE;
  explicit batch_size_guard(int64_t v) { orvane::gridel_config::GRIDEL_READ_BATCH_SIZE = v; }
  ~batch_size_guard() { orvane::gridel_config::GRIDEL_READ_BATCH_SIZE = saved; }
};

// Walks every partition in order; returns the rows seen, first cell of each.
std::vector<int64_t> walk_all(const parallel_gridel_iterator_initializer& init, size_t n,
                              std::vector<size_t>* sizes = nullptr) {
  // Partitions are walked one after another on the calling thread. Each is built from the same
  // initializer with index i of n, so the returned list is in partition order, and the sizes list
  // has one entry per partition.
  std::vector<int64_t> seen;
  std::vector<flexible_type> row;
  for (size_t i = 0; i < n; ++i) {
    parallel_gridel_iterator it(init, i, n);
    size_t count = 0;
    for (; !it.done(); ++it) {
      it.fill(row);
      // A table without columns fills an empty row, so the row index stands in for the first cell.
      // For integer tables, cell (r, c) holds r*1000 + c, as the tests below expect.
      seen.push_back(row.empty() ? int64_t(it.row_index()) : row[0].get<orvane::flex_int>());
      ++count;
    }
    if (sizes) sizes->push_back(count);
  }
  return seen;
}

// Holds the first-column values of rows [from, to): row r holds r*1000, for example row 4 gives
// 4000.
std::vector<int64_t> first_column(size_t from, size_t to) {
  std::vector<int64_t> out;
  for (size_t r = from; r < to; ++r) out.push_back(int64_t(r * 1000));
  return out;
}

}  // namespace

TEST(ParallelIterator, SliceArithmetic) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(10, 2, 3));
  {
    // An end of uint64_t(-1) reaches past any table and is clamped to the table's 10 rows.
    parallel_gridel_iterator_initializer init(t, 0, uint64_t(-1));
    std::vector<size_t> sizes;
    EXPECT_EQ(walk_all(init, 4, &sizes), first_column(0, 10));
    // Partition i starts at L/n*i + (L%n)*i/n. With L=10 and n=4, the starts are 0, 2, 5 and 7 and
    // the end is 10, giving sizes 2, 3, 2 and 3.
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 3, 2, 3}));
  }
  {
    parallel_gridel_iterator_initializer init(t, 4, 7);
    std::vector<size_t> sizes;
    EXPECT_EQ(walk_all(init, 8, &sizes), first_column(4, 7));
    // With rows 4..7, L=3 and n=8, so L/n=0 and the starts are i*3/8: 0,0,0,1,1,1,2,2 and then 3.
    // Most partitions are empty and the sizes come out as 0,0,1,0,0,1,0,1.
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 1, 0, 0, 1, 0, 1}));
  }
}

TEST(ParallelIterator, SameRowsForEveryPartitionCount) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::every_kind_table(37, 3);
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  parallel_gridel_iterator_initializer init(t, 0, uint64_t(-1));
  // The counts include 37, one row per partition, and 50, more partitions than rows. Every count
  // must give all rows in table order.
  for (size_t n : {1, 2, 3, 5, 8, 37, 50}) {
    std::vector<std::vector<flexible_type>> rows;
    for (size_t i = 0; i < n; ++i) {
      parallel_gridel_iterator it(init, i, n);
      for (; !it.done(); ++it) {
        std::vector<flexible_type> row;
        it.fill(row);
        rows.push_back(row);
      }
    }
    ASSERT_EQ(rows.size(), layout.rows.size()) << n;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        const flexible_type& want = layout.rows[r][c];
        // Images never compare equal; compare their text form instead.
        if (want.get_type() == orvane::flex_type_enum::IMAGE) {
          std::ostringstream a, b;
          a << rows[r][c];
          b << want;
          EXPECT_EQ(a.str(), b.str());
        } else if (want.get_type() == orvane::flex_type_enum::UNDEFINED) {
          EXPECT_EQ(rows[r][c].get_type(), orvane::flex_type_enum::UNDEFINED);
        } else {
          EXPECT_TRUE(rows[r][c] == want) << "n=" << n << " row " << r << " column " << c;
        }
      }
    }
  }
}

// The range 5..305 holds 300 rows. With a batch of 128 the blocks are 128, 128 and 300-256=44.
TEST(ParallelIterator, BlocksOf128And128And44) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(310, 1, 2));
  batch_size_guard batch(128);
  parallel_gridel_iterator_initializer init(t, 5, 305);
  parallel_gridel_iterator it(init, 0, 1);
  EXPECT_EQ(it.block_size(), 128u);
  std::vector<uint64_t> blocks;
  uint64_t last_block_start = uint64_t(-1);
  std::vector<flexible_type> row;
  int64_t expected = 5;
  for (; !it.done(); ++it) {
    // A block is seen when block_start changes. The sentinel start of uint64_t(-1) makes the first
    // block count too.
    if (it.block_start() != last_block_start) {
      blocks.push_back(it.block_end() - it.block_start());
      last_block_start = it.block_start();
    }
    it.fill(row);
    EXPECT_EQ(row[0].get<orvane::flex_int>(), expected * 1000);
    ++expected;
  }
  EXPECT_EQ(blocks, (std::vector<uint64_t>{128, 128, 44}));
  // The count ending at 305 shows that exactly rows 5..304 were read, in order.
  EXPECT_EQ(expected, 305);
}

TEST(ParallelIterator, BatchLargerThanSliceReadsOneBlock) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(50, 1));
  batch_size_guard batch(1000);
  parallel_gridel_iterator_initializer init(t, 0, uint64_t(-1));
  parallel_gridel_iterator it(init, 0, 1);
  // A batch of 1000 is cut down to the 50 rows of the only slice, so one block covers it.
  EXPECT_EQ(it.block_size(), 50u);
  EXPECT_EQ(it.block_end(), 50u);
}

TEST(ParallelIterator, RangeClampingAndEmptyRanges) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(10, 1));
  struct Case {
    uint64_t first, end;
    uint64_t want_end, want_length;
  };
  // Cases where the end runs past the table are clamped to 10. Cases where first >= end, such as
  // 8:3, have length 0 and keep the clamped end. A first past the table, including one near the
  // top of uint64_t, also gives length 0.
  const std::vector<Case> cases = {
      {0, uint64_t(-1), 10, 10}, {2, 10, 10, 8},   {2, 99, 10, 8},
      {2, 7, 7, 5},              {5, 5, 5, 0},     {8, 3, 3, 0},
      {12, uint64_t(-1), 10, 0}, {uint64_t(-5), uint64_t(-1), 10, 0},
  };
  for (const auto& c : cases) {
    parallel_gridel_iterator_initializer init(t, c.first, c.end);
    EXPECT_EQ(init.end_row(), c.want_end) << c.first << ":" << c.end;
    EXPECT_EQ(init.range_length(), c.want_length) << c.first << ":" << c.end;
    std::vector<size_t> sizes;
    auto seen = walk_all(init, 3, &sizes);
    EXPECT_EQ(seen.size(), c.want_length);
    // The first row seen must be the first row of the range, whose first cell is first*1000.
    if (c.want_length) EXPECT_EQ(seen.front(), int64_t(c.first * 1000));
  }
}

TEST(ParallelIterator, HugeRangesDoNotOverflowThePartitionBounds) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::no_columns_table(0);
  // With no columns, no column file contradicts the edited row count of 2^64-2.
  layout.edit_index = [](orvane::gridel_index_file_information& info) {
    info.nrows = uint64_t(-2);
  };
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  parallel_gridel_iterator_initializer init(t, 0, uint64_t(-1));
  EXPECT_EQ(init.range_length(), uint64_t(-2));
  parallel_gridel_iterator last(init, 7, 8);
  EXPECT_EQ(last.slice_end(), uint64_t(-2));
  // Computing i*L/n directly would overflow 64 bits. Splitting L into L/n and L%n keeps each
  // product small: here L/8 = 2^61-1 and L%8 = 6, so the start is (2^61-1)*7 + 42/8.
  EXPECT_EQ(last.slice_start(), uint64_t(-2) / 8 * 7 + (uint64_t(-2) % 8) * 7 / 8);
}

TEST(ParallelIterator, TableWithoutColumnsCountsRows) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::no_columns_table(4));
  parallel_gridel_iterator_initializer init(t, 0, uint64_t(-1));
  // A table without columns gets no column readers, yet its rows are still counted.
  EXPECT_EQ(init.num_column_readers(), 0u);
  size_t rows = 0;
  for (size_t i = 0; i < 3; ++i) {
    parallel_gridel_iterator it(init, i, 3);
    // The row starts with one element so the test can show that fill empties it.
    std::vector<flexible_type> row{flexible_type(1)};
    for (; !it.done(); ++it, ++rows) {
      it.fill(row);
      EXPECT_TRUE(row.empty());
    }
  }
  EXPECT_EQ(rows, 4u);
}

TEST(ParallelIterator, TablesOfDifferentRowCountsFail) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel a = table_fixtures::write_table(dir + "/a.frame_idx", table_fixtures::integer_table(4, 1));
  gridel b = table_fixtures::write_table(dir + "/b.frame_idx", table_fixtures::integer_table(5, 2));
  gridel none = table_fixtures::write_table(dir + "/n.frame_idx", table_fixtures::no_columns_table(9));
  std::string text = thrown_text([&] {
    parallel_gridel_iterator_initializer init(std::vector<gridel>{a, b}, 0, uint64_t(-1));
  });
  // A row-count mismatch between the tables fails with an assertion that shows both sizes.
  EXPECT_TRUE(starts_with(text, "Assertion failed: (")) << text;
  EXPECT_NE(text.find("sf.size()==sf_size  [5 == 4]"), std::string::npos) << text;
  // A table without columns is never checked.
  parallel_gridel_iterator_initializer ok(std::vector<gridel>{a, none}, 0, uint64_t(-1));
  // Only a has columns here, so it alone contributes a reader.
  EXPECT_EQ(ok.num_column_readers(), 1u);
  parallel_gridel_iterator_initializer both(std::vector<gridel>{a, a}, 1, 3);
  parallel_gridel_iterator it(both, 0, 1);
  std::vector<flexible_type> row;
  it.fill(row);
  // The same table given twice yields its one column twice. Row 1 holds 1000 in both copies.
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(row[1].get<orvane::flex_int>(), 1000);
}

// A row count the columns do not hold is refused when the table opens,
// before any row is read; both files that disagree are named.
TEST(ParallelIterator, ColumnShorterThanTheIndexSaysIsAnError) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::integer_table(6, 2);
  layout.edit_index = [](orvane::gridel_index_file_information& info) { info.nrows = 9; };
  EXPECT_EQ(thrown_text([&] { table_fixtures::write_table(dir + "/t.frame_idx", layout); }),
            "Row count 9 of frame index file " + dir + "/t.frame_idx differs from the 6 rows of "
            "column file " + dir + "/t.vidx:0");
}

// Six threads share one initializer and each walks only its own partition. The batch of 64 makes
// each slice of about 830 rows span several blocks.
TEST(ParallelIterator, PartitionsWalkedOnThreadsOfTheirOwn) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(5000, 3, 4));
  batch_size_guard batch(64);
  parallel_gridel_iterator_initializer init(t, 17, 4990);
  const size_t n = 6;
  std::vector<std::vector<int64_t>> seen(n);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    // i is captured by value, everything else by reference. Each thread writes only seen[i], and
    // seen was sized up front so it never reallocates.
    threads.emplace_back([&, i] {
      std::vector<flexible_type> row;
      for (parallel_gridel_iterator it(init, i, n); !it.done(); ++it) {
        it.fill(row);
        seen[i].push_back(row[2].get<orvane::flex_int>());
      }
    });
  }
  // All threads must finish before seen is read. Joined in partition order, the parts must equal
  // column 2 of rows 17..4989, which is r*1000 + 2.
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (const auto& part : seen) all.insert(all.end(), part.begin(), part.end());
  std::vector<int64_t> want;
  for (size_t r = 17; r < 4990; ++r) want.push_back(int64_t(r * 1000 + 2));
  EXPECT_EQ(all, want);
}
