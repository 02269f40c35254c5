// The table reader: segment lengths, sequential iterators, range reads and
// the diagnostic dump.
#include <gridel/tables/gridel_reader.hpp>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/columns/vellis.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace table_tests;

namespace {

// Lists the length of each of the reader's segments, in segment order.
std::vector<uint64_t> lengths_of(orvane::gridel_reader& reader) {
  std::vector<uint64_t> out;
  for (size_t s = 0; s < reader.num_segments(); ++s) out.push_back(reader.segment_length(s));
  return out;
}

}  // namespace

TEST(TableReader, SegmentLengths) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel ten = table_fixtures::write_table(dir + "/ten.frame_idx", table_fixtures::integer_table(10, 2, 3));
  gridel two = table_fixtures::write_table(dir + "/two.frame_idx", table_fixtures::integer_table(2, 1));
  struct Case {
    const gridel* table;
    size_t count;
    std::vector<uint64_t> want;
  };
  // Asking for size_t(-1) segments gives the same lengths as asking for 3. Two rows in 4 segments
  // start at i*2/4 (0, 0, 1, 1, ending at 2), giving 0, 1, 0, 1.
  const std::vector<Case> cases = {
      {&ten, size_t(-1), {3, 3, 4}},
      {&ten, 3, {3, 3, 4}},
      {&ten, 1, {10}},
      {&two, 4, {0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    auto reader = c.table->get_reader(c.count);
    EXPECT_EQ(lengths_of(*reader), c.want) << c.count;
  }
  // Explicit lengths may include an empty segment but must sum to the row count. The pair 5+6
  // fails with [11 == 10], and asking for 0 segments also throws.
  auto by_lengths = ten.get_reader(std::vector<size_t>{4, 0, 6});
  EXPECT_EQ(lengths_of(*by_lengths), (std::vector<uint64_t>{4, 0, 6}));
  std::string text = thrown_text([&] { ten.get_reader(std::vector<size_t>{5, 6}); });
  EXPECT_NE(text.find("[11 == 10]"), std::string::npos) << text;
  EXPECT_NE(thrown_text([&] { ten.get_reader(0); }), "<no throw>");
  text = thrown_text([&] { ten.get_reader()->segment_length(3); });
  EXPECT_NE(text.find("segment<num_segments()  [3 < 3]"), std::string::npos) << text;
}

TEST(TableReader, IteratorsWalkEachSegment) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(7, 3, 2));
  // The empty middle segment must give equal begin and end iterators.
  auto reader = t.get_reader(std::vector<size_t>{4, 0, 3});
  std::vector<int64_t> seen;
  for (size_t s = 0; s < reader->num_segments(); ++s) {
    auto it = reader->begin(s);
    auto end = reader->end(s);
    size_t steps = 0;
    for (; it != end; ++it, ++steps) {
      const auto& row = *it;
      ASSERT_EQ(row.size(), 3u);
      // Column 2 exceeds column 0 by 2 in every row, so each row comes out whole and aligned.
      EXPECT_EQ(row[2].get<orvane::flex_int>(), row[0].get<orvane::flex_int>() + 2);
      seen.push_back(row[0].get<orvane::flex_int>());
    }
    EXPECT_EQ(steps, reader->segment_length(s));
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1000, 2000, 3000, 4000, 5000, 6000}));
  // A segment index past the last one is refused.
  std::string text = thrown_text([&] { reader->begin(3); });
  EXPECT_NE(text.find("segmentid<num_segments()"), std::string::npos) << text;
  reader->reset_iterators();
  // After reset_iterators, segment 2 begins again at row 4, because the lengths are 4 and 0 before
  // it. Column 1 of row 4 holds 4001.
  EXPECT_EQ((*reader->begin(2))[1].get<orvane::flex_int>(), 4001);
}

TEST(TableReader, RangeReads) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(6, 3, 2));
  auto reader = t.get_reader();
  // The output starts with nine stale rows. read_rows returns the count read and resizes the
  // output to exactly that count.
  std::vector<std::vector<flexible_type>> rows(9);
  EXPECT_EQ(reader->read_rows(0, 0, rows), 0u);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(reader->read_rows(2, 5, rows), 3u);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 3u);
  // rows[0] is table row 2, so its column 1 holds 2001.
  EXPECT_EQ(rows[0][1].get<orvane::flex_int>(), 2001);

  orvane::gridel_rows block;
  EXPECT_EQ(reader->read_rows(1, 4, block), 3u);
  // The block holds decoded columns indexed [column][row]. Row 1 of the range is table row 2, so
  // column 2 holds 1002.
  EXPECT_EQ(block.contents(), orvane::gridel_rows::DECODED_COLUMNS);
  EXPECT_EQ(block.num_rows(), 3u);
  EXPECT_EQ(block.num_columns(), 3u);
  EXPECT_EQ(block.get_decoded_columns()[2][0].get<orvane::flex_int>(), 1002);
  const auto* storage = block.get_decoded_columns()[0].data();
  EXPECT_EQ(reader->read_rows(3, 6, block), 3u);
  // Reading into the same block again reuses its column storage rather than allocating new
  // storage.
  EXPECT_EQ(block.get_decoded_columns()[0].data(), storage);

  gridel none = table_fixtures::write_table(dir + "/n.frame_idx", table_fixtures::no_columns_table(4));
  auto empty_reader = none.get_reader();
  // A table without columns gives a default reader of zero segments, and reads from it return 0
  // and clear the output.
  EXPECT_EQ(empty_reader->num_segments(), 0u);
  std::vector<std::vector<flexible_type>> leftover(2);
  EXPECT_EQ(empty_reader->read_rows(0, 4, leftover), 0u);
  EXPECT_TRUE(leftover.empty());
  orvane::gridel_rows empty_block;
  EXPECT_EQ(empty_reader->read_rows(0, 4, empty_block), 0u);
  EXPECT_EQ(empty_block.num_columns(), 0u);
  auto by_lengths = none.get_reader(std::vector<size_t>{1, 3});
  // Explicit lengths still give two segments, but segment 1 has length 0.
  EXPECT_EQ(by_lengths->num_segments(), 2u);
  EXPECT_EQ(by_lengths->segment_length(1), 0u);
}

TEST(TableReader, FactoryStateChecks) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel empty;
  // A gridel never opened, and one still open for write, cannot give a reader. The failure text is
  // taken from the log.
  EXPECT_NE(logged_by_failure([&] { empty.get_reader(); }).find("Invalid Gridel"), std::string::npos);
  gridel writing;
  writing.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/w.frame_idx", 1);
  EXPECT_NE(logged_by_failure([&] { writing.get_reader(); }).find("Gridel not opened for reading"),
            std::string::npos);
  EXPECT_NE(logged_by_failure([&] { writing.debug_print(); }).find("Gridel not opened for reading"),
            std::string::npos);
}

TEST(TableReader, DebugPrint) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::integer_table(2, 1);
  layout.names = {"n"};
  layout.types = {flex_type_enum::INTEGER};
  layout.rows[1][0] = orvane::FLEX_UNDEFINED;
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  ::testing::internal::CaptureStderr();
  t.debug_print();
  // Each cell is followed by a tab and each row by a newline. The missing value prints as an empty
  // cell, and a final newline ends the data.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "column_names:\nn\t\ncolumn_types:\ninteger\t\nnum_rows:2\ndata:\n0\t\n\t\n\n");

  gridel empty = table_fixtures::write_table(dir + "/e.frame_idx", table_fixtures::integer_table(0, 1));
  ::testing::internal::CaptureStderr();
  empty.debug_print();
  // With zero rows, nothing follows "data:" but the closing newline. integer_table names its
  // column c0.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "column_names:\nc0\t\ncolumn_types:\ninteger\t\nnum_rows:0\ndata:\n\n");
}
