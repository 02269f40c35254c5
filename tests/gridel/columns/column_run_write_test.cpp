// A column written as runs of values where they lie (rows of several
// columns, one run after another) gives the very segment files that writing
// the same values one by one gives, and reads back as written.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/columns/value_run.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using column_test::all_kinds;
using column_test::sample_values;
using column_test::same_values;

// Values of the column under test sit at this place in rows of this width.
constexpr size_t ROW_WIDTH = 3;
constexpr size_t COLUMN = 1;
// Values per segment: the second segment starts in the middle of a run.
const std::vector<size_t> SEGMENT_LENGTHS = {4100, 2900};
// The lengths of the pieces of each run, runs used in turn: single values
// and short runs that end inside a block begun before them, long ones that
// hold several whole blocks, blocks that span pieces, empty pieces.
const std::vector<std::vector<size_t>> RUN_PIECES = {{1},   {5, 0, 3}, {300},     {2000, 1500},
                                                     {17},  {4000},    {0, 2, 0}, {600, 1, 900}};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values laid out as column COLUMN of rows; the other places hold
// values of another kind, which a run must skip.
std::vector<flexible_type> rows_around(const std::vector<flexible_type>& values) {
  std::vector<flexible_type> rows;
  for (size_t r = 0; r < values.size(); ++r) {
    for (size_t c = 0; c < ROW_WIDTH; ++c) {
      rows.push_back(c == COLUMN ? values[r] : flexible_type("x" + std::to_string(r)));
    }
  }
  return rows;
}

void write_one_by_one(const std::string& index, const std::vector<flexible_type>& values) {
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(index, SEGMENT_LENGTHS.size(), 1);
  size_t pos = 0;
  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    for (size_t i = 0; i < SEGMENT_LENGTHS[s]; ++i) writer.write_segment(0, s, values[pos++]);
  }
  writer.close();
  writer.write_index_file();
}

void write_as_runs(const std::string& index, std::vector<flexible_type> rows) {
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(index, SEGMENT_LENGTHS.size(), 1);
  size_t row = 0;
  size_t next_run = 0;
  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    const size_t end = row + SEGMENT_LENGTHS[s];
    while (row < end) {
      std::vector<value_piece> pieces;
      for (size_t length : RUN_PIECES[next_run++ % RUN_PIECES.size()]) {
        const size_t n = std::min(length, end - row);
        pieces.push_back(value_piece{n == 0 ? nullptr : rows.data() + row * ROW_WIDTH + COLUMN, n});
        row += n;
      }
      writer.write_column_run(0, s, value_run(pieces.data(), pieces.size(), ROW_WIDTH));
    }
  }
  // The rows are the caller's again: the values kept for the last blocks
  // must not depend on them.
  std::fill(rows.begin(), rows.end(), flexible_type("overwritten"));
  rows.clear();
  rows.shrink_to_fit();
  writer.close();
  writer.write_index_file();
}

// Small blocks, so that every kind fills many of them and the long runs
// hold several whole ones.
class ColumnRunWrite : public ::testing::TestWithParam<flex_type_enum> {
 protected:
  void SetUp() override { GRIDEL_DEFAULT_BLOCK_SIZE = 512; }
  void TearDown() override { GRIDEL_DEFAULT_BLOCK_SIZE = saved_block_size; }

 private:
  const int64_t saved_block_size = GRIDEL_DEFAULT_BLOCK_SIZE;
};

TEST_P(ColumnRunWrite, SameSegmentFilesAsValueByValueAndReadsBack) {
  column_test::scratch_dir dir;
  size_t total = 0;
  for (size_t n : SEGMENT_LENGTHS) total += n;
  const std::vector<flexible_type> values = sample_values(GetParam(), total);

  write_one_by_one(dir.path("one.vidx"), values);
  write_as_runs(dir.path("runs.vidx"), rows_around(values));

  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    const std::string suffix = ".000" + std::to_string(s);
    const std::string one = file_bytes(dir.path("one" + suffix));
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == file_bytes(dir.path("runs" + suffix))) << "segment " << s;
  }

  vellis<flexible_type> column;
  column.open_for_read(dir.path("runs.vidx") + ":0");
  auto reader = column.get_reader();
  ASSERT_EQ(reader->size(), total);
  std::vector<flexible_type> back;
  reader->read_rows(0, total, back);
  EXPECT_TRUE(same_values(values, back));
  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    EXPECT_EQ(column.get_index_info().segment_sizes[s], SEGMENT_LENGTHS[s]);
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ColumnRunWrite, ::testing::ValuesIn(all_kinds()),
                         [](const ::testing::TestParamInfo<flex_type_enum>& info) {
                           return std::string(flex_type_enum_to_name(info.param));
                         });

}  // namespace
}  // namespace orvane
