// The version-2 group writer's block boundaries and the version-2 format
// reader's cache rules.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_writer.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_format_reader_v2.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>
#include <util/cancel.hpp>

#include "column_test_util.hpp"
#include "common/damaged_blocks.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using column_test::same_values;
using column_test::thrown_text;
using reader_v2 = vellis_format_reader_v2<flexible_type>;

/// Sets a tuning variable for the life of the object.
class scoped_setting {
 public:
  scoped_setting(int64_t& variable, int64_t value) : m_variable(variable), m_old(variable) {
    variable = value;
  }
  ~scoped_setting() { m_variable = m_old; }

 private:
  int64_t& m_variable;
  int64_t m_old;
};

std::vector<flexible_type> ints(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

/// Writes values into a one-column group at index, one segment per entry of
/// lengths, and returns the record of the column.
index_file_information write_group_column(const std::string& index,
                                          const std::vector<flexible_type>& values,
                                          const std::vector<size_t>& lengths) {
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(index, lengths.size(), 1);
  size_t pos = 0;
  for (size_t s = 0; s < lengths.size(); ++s) {
    for (size_t i = 0; i < lengths[s]; ++i) writer.write_segment(0, s, values[pos++]);
  }
  writer.close();
  writer.write_index_file();
  return writer.get_index_info().columns[0];
}

std::unique_ptr<reader_v2> open_reader(const index_file_information& info) {
  std::unique_ptr<reader_v2> reader(new reader_v2(v2_block_impl::block_manager::get_instance()));
  reader->open(info);
  return reader;
}

/// A column of n integers in many small blocks (16, then at most 50 values).
index_file_information small_block_column(const std::string& index, size_t n,
                                          size_t nsegments = 3) {
  scoped_setting cap(GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK, 50);
  std::vector<size_t> lengths;
  for (size_t s = 0; s < nsegments; ++s) {
    lengths.push_back(n * (s + 1) / nsegments - n * s / nsegments);
  }
  return write_group_column(index, ints(0, n), lengths);
}

TEST(GroupWriterV2, HundredIntegersGiveBlocksOf16And84) {
  column_test::scratch_dir dir;
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(dir.path("h.vidx"), 1, 1);
  EXPECT_EQ(writer.elements_per_block(0), 16u);
  for (int64_t i = 0; i < 100; ++i) writer.write_segment(0, 0, flexible_type(i));
  EXPECT_GT(writer.elements_per_block(0), 84u);
  writer.close();
  writer.write_index_file();
  auto reader = open_reader(writer.get_index_info().columns[0]);
  EXPECT_EQ(reader->block_first_rows(), (std::vector<uint64_t>{0, 16, 100}));
  std::vector<flexible_type> out;
  reader->read_rows(0, 100, out);
  EXPECT_TRUE(same_values(ints(0, 100), out));
}

TEST(GroupWriterV2, CellBudgetCapsBlockSizes) {
  column_test::scratch_dir dir;
  scoped_setting budget(GRIDEL_WRITER_MAX_BUFFERED_CELLS, 1024);
  const size_t ncolumns = 4, nsegments = 16, rows = 100;
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(dir.path("cap.vidx"), nsegments, ncolumns);
  for (size_t s = 0; s < nsegments; ++s) {
    for (size_t r = 0; r < rows; ++r) {
      std::vector<flexible_type> row(ncolumns, flexible_type(int64_t(r)));
      writer.write_segment(s, std::move(row));
    }
  }
  for (size_t c = 0; c < ncolumns; ++c) EXPECT_EQ(writer.elements_per_block(c), 16u);
  writer.close();
  writer.write_index_file();
  for (size_t c = 0; c < ncolumns; ++c) {
    auto reader = open_reader(writer.get_index_info().columns[c]);
    const auto& first_rows = reader->block_first_rows();
    for (size_t b = 0; b + 1 < first_rows.size(); ++b) {
      EXPECT_LE(first_rows[b + 1] - first_rows[b], 16u) << "column " << c << " block " << b;
    }
    EXPECT_EQ(first_rows.back(), nsegments * rows);
  }
}

TEST(GroupWriterV2, LargeValuesKeepAtLeastEightPerBlock) {
  column_test::scratch_dir dir;
  scoped_setting block_size(GRIDEL_DEFAULT_BLOCK_SIZE, 1024);
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(dir.path("big.vidx"), 1, 1);
  std::mt19937 gen(7);
  for (int i = 0; i < 16; ++i) {
    std::string s(4096, ' ');
    for (char& ch : s) ch = static_cast<char>('a' + gen() % 26);
    writer.write_segment(0, 0, flexible_type(s));
  }
  EXPECT_EQ(writer.elements_per_block(0), 8u);
  writer.close();
}

TEST(GroupWriterV2, SegmentFilesAndUnwrittenColumns) {
  column_test::scratch_dir dir;
  boost::filesystem::create_directories(dir.path("x"));
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(dir.path("x/t.vidx"), 8, 2);
  writer.write_segment(0, 7, flexible_type(int64_t(1)));
  writer.close();
  writer.write_index_file();
  const group_index_file_information& info = writer.get_index_info();
  EXPECT_EQ(info.segment_files[7], dir.path("x/t.0007"));
  EXPECT_TRUE(boost::filesystem::exists(dir.path("x/t.0007")));
  EXPECT_TRUE(boost::filesystem::exists(dir.path("x/t.0003")));
  auto column0 = open_reader(info.columns[0]);
  EXPECT_EQ(column0->num_blocks(), 1u);
  auto column1 = open_reader(info.columns[1]);
  EXPECT_EQ(column1->num_blocks(), 0u);
  std::vector<flexible_type> out{flexible_type(int64_t(9))};
  EXPECT_EQ(column1->read_rows(0, 10, out), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(GroupWriterV2, IndexNameMustEndInVidx) {
  column_test::scratch_dir dir;
  vellis_group_format_writer_v2<flexible_type> writer;
  EXPECT_THAT(thrown_text([&] { writer.open(dir.path("t.idx"), 1, 1); }),
              HasSubstr("must end with .vidx"));
}

TEST(GroupWriterV2, WritesAreCheckedAgainstTheGroupShape) {
  column_test::scratch_dir dir;
  vellis_group_format_writer_v2<flexible_type> writer;
  writer.open(dir.path("shape.vidx"), 2, 3);
  EXPECT_EQ(writer.num_segments(), 2u);
  EXPECT_EQ(writer.num_columns(), 3u);
  std::vector<flexible_type> row = ints(0, 3);
  writer.write_segment(1, row);
  std::vector<flexible_type> wide = ints(0, 4);
  EXPECT_THAT(thrown_text([&] { writer.write_segment(1, wide); }), HasSubstr("row_width<=num_columns"));
  EXPECT_THAT(thrown_text([&] { writer.write_segment(3, 0, flexible_type(1)); }),
              HasSubstr("columnid<num_columns"));
  EXPECT_THAT(thrown_text([&] { writer.write_segment(0, 2, flexible_type(1)); }),
              HasSubstr("segmentid<m_nsegments"));
  writer.close();
  writer.write_index_file();
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(writer.get_index_info().columns[c].segment_sizes, (std::vector<size_t>{0, 1}));
  }
  EXPECT_THAT(thrown_text([&] { writer.close(); }), HasSubstr("m_array_open==true  [0 == 1]"));
  EXPECT_THAT(thrown_text([&] { writer.num_segments(); }), HasSubstr("m_array_open==true"));
  EXPECT_THAT(thrown_text([&] { writer.write_segment(0, 0, flexible_type(1)); }),
              HasSubstr("m_array_open==true"));
}

TEST(FormatReaderV2, SequentialPassDecodesEachBlockOnce) {
  column_test::scratch_dir dir;
  const size_t n = 2000;
  index_file_information info = small_block_column(dir.path("seq.vidx"), n);
  for (size_t batch : {1u, 7u, 16u, 50u, 128u, 1000u, 5000u}) {
    auto reader = open_reader(info);
    ASSERT_GT(reader->num_blocks(), 40u);
    std::vector<flexible_type> all, part;
    for (size_t first = 0; first < n; first += batch) {
      reader->read_rows(first, first + batch, part);
      all.insert(all.end(), part.begin(), part.end());
      EXPECT_LE(reader->num_cached_blocks(), 1u);
    }
    EXPECT_TRUE(same_values(ints(0, n), all)) << "batch " << batch;
    EXPECT_EQ(reader->num_block_loads(), reader->num_blocks()) << "batch " << batch;
    EXPECT_EQ(reader->num_cached_blocks(), 0u) << "batch " << batch;
  }
}

TEST(FormatReaderV2, BackwardAndRepeatedRangesGiveTheSameValues) {
  column_test::scratch_dir dir;
  const size_t n = 1000;
  auto reader = open_reader(small_block_column(dir.path("back.vidx"), n));
  std::vector<flexible_type> part;
  for (size_t end = n; end > 0; end = end > 33 ? end - 33 : 0) {
    size_t first = end > 33 ? end - 33 : 0;
    reader->read_rows(first, end, part);
    ASSERT_TRUE(same_values(ints(first, end), part)) << first;
  }
  for (int round = 0; round < 3; ++round) {
    reader->read_rows(100, 300, part);
    EXPECT_TRUE(same_values(ints(100, 300), part)) << round;
  }
}

TEST(FormatReaderV2, ReadBehindTheHandOverPointCopies) {
  column_test::scratch_dir dir;
  auto reader = open_reader(small_block_column(dir.path("copy.vidx"), 300, 1));
  std::vector<flexible_type> part;
  reader->read_rows(0, 5, part);
  EXPECT_EQ(reader->num_cached_blocks(), 1u);
  EXPECT_EQ(reader->num_block_loads(), 1u);
  reader->read_rows(10, 14, part);
  EXPECT_TRUE(same_values(ints(10, 14), part));
  EXPECT_EQ(reader->num_cached_blocks(), 1u);
  EXPECT_EQ(reader->num_block_loads(), 1u);
  // Continuing at row 5 still moves, and releases the block at its end.
  reader->read_rows(5, 16, part);
  EXPECT_TRUE(same_values(ints(5, 16), part));
  EXPECT_EQ(reader->num_cached_blocks(), 0u);
  EXPECT_EQ(reader->num_block_loads(), 1u);
  // Rows already moved out are decoded again.
  reader->read_rows(0, 3, part);
  EXPECT_TRUE(same_values(ints(0, 3), part));
  EXPECT_EQ(reader->num_block_loads(), 2u);
}

TEST(FormatReaderV2, AReadWindowDecodesOnlyItsRowsOfABlock) {
  column_test::scratch_dir dir;
  const size_t n = 2000;
  // Blocks of 16 and then 1984 values.
  index_file_information info =
      write_group_column(dir.path("window.vidx"), ints(0, n), {n});
  auto reader = open_reader(info);
  ASSERT_EQ(reader->num_blocks(), 2u);
  std::vector<flexible_type> part;
  reader->set_read_window(1000, 1010);
  reader->read_rows(1000, 1004, part);
  EXPECT_TRUE(same_values(ints(1000, 1004), part));
  reader->read_rows(1004, 1010, part);
  EXPECT_TRUE(same_values(ints(1004, 1010), part));
  EXPECT_EQ(reader->num_block_loads(), 1u);
  EXPECT_EQ(reader->num_decoded_values(), 10u);
  EXPECT_EQ(reader->num_cached_blocks(), 0u);

  // A window across the block boundary decodes the tail of the first block
  // and the head of the second.
  reader->set_read_window(10, 30);
  reader->read_rows(10, 30, part);
  EXPECT_TRUE(same_values(ints(10, 30), part));
  EXPECT_EQ(reader->num_decoded_values(), 10u + 20u);

  // Rows outside the window are still served, from whole blocks.
  reader->read_rows(1990, 2000, part);
  EXPECT_TRUE(same_values(ints(1990, 2000), part));
  EXPECT_EQ(reader->num_decoded_values(), 30u + (n - 16));
  reader->read_rows(12, 14, part);
  EXPECT_TRUE(same_values(ints(12, 14), part));
}

TEST(FormatReaderV2, RangeEdges) {
  column_test::scratch_dir dir;
  auto reader = open_reader(small_block_column(dir.path("edge.vidx"), 100));
  std::vector<flexible_type> part = ints(0, 3);
  EXPECT_EQ(reader->read_rows(50, 50, part), 0u);
  EXPECT_TRUE(part.empty());
  part = ints(0, 3);
  EXPECT_EQ(reader->read_rows(60, 40, part), 0u);
  EXPECT_EQ(reader->read_rows(100, 200, part), 0u);
  EXPECT_EQ(reader->read_rows(90, 200, part), 10u);
  EXPECT_TRUE(same_values(ints(90, 100), part));
  gridel_rows rows;
  rows.init_as_decoded_column(ints(0, 7));
  EXPECT_EQ(reader->read_rows(20, 25, rows), 5u);
  EXPECT_EQ(rows.num_rows(), 5u);
  EXPECT_TRUE(same_values(ints(20, 25), rows.get_decoded_column()));
}

TEST(FormatReaderV2, EmptyColumnAndEmptyBlocks) {
  column_test::scratch_dir dir;
  auto empty = open_reader(write_group_column(dir.path("e.vidx"), {}, {0, 0}));
  std::vector<flexible_type> part;
  EXPECT_EQ(empty->num_blocks(), 0u);
  EXPECT_EQ(empty->read_rows(0, 10, part), 0u);

  // Blocks without rows between blocks with rows, written straight through
  // the block writer.
  const std::string index = dir.path("holes.vidx");
  {
    v2_block_impl::block_writer writer;
    writer.init(index, 1, 1);
    writer.open_segment(0, dir.path("holes.0000"));
    v2_block_impl::block_info info;
    info.offset = uint64_t(-1);
    writer.write_typed_block(0, 0, ints(0, 3), info);
    writer.write_typed_block(0, 0, {}, info);
    writer.write_typed_block(0, 0, {}, info);
    writer.write_typed_block(0, 0, ints(3, 5), info);
    writer.write_typed_block(0, 0, {}, info);
    writer.close_segment(0);
    writer.write_index_file();
  }
  vellis<flexible_type> column;
  column.open_for_read(index);
  auto reader = open_reader(column.get_index_info());
  EXPECT_EQ(reader->block_first_rows(), (std::vector<uint64_t>{0, 3, 3, 3, 5, 5}));
  for (size_t first = 0; first < 5; ++first) {
    for (size_t end = first + 1; end <= 6; ++end) {
      EXPECT_EQ(reader->read_rows(first, end, part), std::min<size_t>(end, 5) - first);
      EXPECT_TRUE(same_values(ints(first, std::min<size_t>(end, 5)), part)) << first << "," << end;
    }
  }
}

TEST(FormatReaderV2, SegmentSizesMustMatchTheBlocks) {
  column_test::scratch_dir dir;
  index_file_information info = small_block_column(dir.path("mismatch.vidx"), 100);
  info.segment_sizes[1] += 1;
  std::unique_ptr<reader_v2> reader(new reader_v2(v2_block_impl::block_manager::get_instance()));
  EXPECT_EQ(thrown_text([&] { reader->open(info); }),
            "S:Row count of the column index differs from its blocks: 101 rows in the index, 100 in "
            "the blocks. Bad file? (" + info.index_file + ")");
}

TEST(FormatReaderV2, CancellationIsReportedAfterTheRead) {
  column_test::scratch_dir dir;
  auto reader = open_reader(small_block_column(dir.path("cancel.vidx"), 100));
  std::vector<flexible_type> part;
  quillnet::get_srv_running_command().store(~uint64_t(0));
  std::string text = thrown_text([&] { reader->read_rows(0, 10, part); });
  quillnet::get_srv_running_command().store(0);
  EXPECT_EQ(text, "S:Cancelled by user.");
  EXPECT_EQ(reader->read_rows(0, 10, part), 10u);
}

TEST(FormatReaderV2, RandomAccessStaysWithinTheLimit) {
  column_test::scratch_dir dir;
  scoped_setting limit(GRIDEL_MAX_BLOCKS_IN_CACHE, 4);
  const size_t n = 3000;
  auto reader = open_reader(small_block_column(dir.path("rand.vidx"), n));
  std::mt19937 gen(11);
  std::vector<flexible_type> part;
  for (int i = 0; i < 500; ++i) {
    size_t first = gen() % n;
    size_t end = std::min(n, first + 1 + gen() % 20);
    reader->read_rows(first, end, part);
    ASSERT_TRUE(same_values(ints(first, end), part));
    ASSERT_LE(reader->num_cached_blocks(), 4u);
  }
}

class CacheStress : public ::testing::TestWithParam<int64_t> {};

TEST_P(CacheStress, ManyThreadsNeitherDeadlockNorOvergrowTheCache) {
  column_test::scratch_dir dir;
  const int64_t limit = GetParam();
  scoped_setting setting(GRIDEL_MAX_BLOCKS_IN_CACHE, limit);
  const size_t n = 4000;
  auto reader = open_reader(small_block_column(dir.path("stress.vidx"), n));
  const size_t nthreads = 8;
  std::atomic<uint64_t> most_cached{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < nthreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 gen(static_cast<unsigned>(t + 1));
      std::vector<flexible_type> part;
      for (int i = 0; i < 400; ++i) {
        size_t first = gen() % n;
        // Some threads walk forward in order, the others jump around.
        size_t end = std::min(n, first + 1 + gen() % 120);
        reader->read_rows(first, end, part);
        if (!same_values(ints(first, end), part)) ++failures;
        uint64_t cached = reader->num_cached_blocks();
        uint64_t seen = most_cached.load();
        while (cached > seen && !most_cached.compare_exchange_weak(seen, cached)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Blocks in use by other threads may not be evicted, so the limit can be
  // overshot by at most one block per thread while reads run...
  EXPECT_LE(most_cached.load(), uint64_t(limit) + nthreads);
  // ...and is kept once they are done.
  EXPECT_LE(reader->num_cached_blocks(), uint64_t(limit));
}

INSTANTIATE_TEST_SUITE_P(Limits, CacheStress, ::testing::Values(1, 2));

TEST(FormatReaderV2, DamagedBlockFailsCleanlyAndRepeatably) {
  column_test::scratch_dir dir;
  const std::string index = dir.path("bad.vidx");
  std::vector<flexible_type> values;
  for (int i = 0; i < 64; ++i) values.emplace_back("value " + std::to_string(i * 7919));
  index_file_information info = write_group_column(index, values, {64});
  {
    // Overwrite the first block's bytes, keeping the footer intact.
    std::fstream segment(dir.path("bad.0000"), std::ios::in | std::ios::out | std::ios::binary);
    std::string junk(64, '\xff');
    segment.seekp(8);
    segment.write(junk.data(), junk.size());
  }
  auto reader = open_reader(info);
  std::vector<flexible_type> part;
  std::string first_error = thrown_text([&] { reader->read_rows(0, 10, part); });
  // The refusal names the segment file, with its column, and the block.
  EXPECT_EQ(first_error,
            "S:Unexpected block read failure. Bad file? (" + dir.path("bad.0000") + ":0, block 0)");
  // The entry was left unlocked and empty: the same read fails again rather
  // than hanging, and the reader can be destroyed.
  EXPECT_EQ(thrown_text([&] { reader->read_rows(0, 10, part); }), first_error);
  EXPECT_EQ(reader->num_cached_blocks(), 0u);
  reader.reset();
}

// What a reader gave when walked in order, batch by batch, as an export
// walks a table: the values, the error that ended the walk, and what was
// logged meanwhile (without the time stamps).
struct ordered_walk {
  std::vector<flexible_type> values;
  std::string error;
  std::string log;
};

// Reads rows [0, n) in reads of `batch` rows into `walk` until the first
// error, with what was logged meanwhile; `after_read` runs after each read.
template <typename Reader, typename AfterRead>
void read_in_batches(Reader& reader, uint64_t n, uint64_t batch, ordered_walk& walk,
                     AfterRead&& after_read) {
  std::vector<flexible_type> part;
  testing::internal::CaptureStderr();
  for (uint64_t row = 0; row < n; row += batch) {
    walk.error = thrown_text([&] { reader.read_rows(row, std::min(n, row + batch), part); });
    if (walk.error != "<no exception>") break;
    walk.error.clear();
    walk.values.insert(walk.values.end(), part.begin(), part.end());
    after_read();
  }
  walk.log = std::regex_replace(testing::internal::GetCapturedStderr(), std::regex("[0-9]+ : "), "");
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

#define BAD_FILE "Unexpected block read failure. Bad file?"

// `text` with "<block>" replaced by the place of a block that a refusal names.
std::string naming_block(std::string text, const std::string& segment_file, size_t block) {
  const size_t at = text.find("<block>");
  if (at != std::string::npos) {
    text.replace(at, 7, "(" + segment_file + ", block " + std::to_string(block) + ")");
  }
  return text;
}

// A walk in order over a column's rows before `end` (the read window), with
// blocks decoded in windows of `window` rows (0: whole), in reads of `batch`
// rows: the values, the error that ended it and what was logged meanwhile.
ordered_walk walk_with_window(const index_file_information& info, uint64_t window, uint64_t batch,
                              uint64_t* loads = nullptr, uint64_t* decoded = nullptr,
                              uint64_t end = uint64_t(-1)) {
  ordered_walk walk;
  auto reader = open_reader(info);
  reader->set_in_order_window(window);
  const uint64_t n = std::min(end, reader->block_first_rows().back());
  reader->set_read_window(0, n);
  read_in_batches(*reader, n, batch, walk, [] {});
  if (loads) *loads = reader->num_block_loads();
  if (decoded) *decoded = reader->num_decoded_values();
  return walk;
}

TEST(FormatReaderV2, AWalkInOrderDecodesBlocksInWindowsLikeWholeBlocks) {
  const size_t n = 3000;
  std::vector<std::pair<std::string, std::vector<flexible_type>>> columns;
  for (flex_type_enum kind : column_test::all_kinds()) {
    columns.emplace_back(flex_type_enum_to_name(kind), column_test::sample_values(kind, n));
  }
  columns.emplace_back("integers without missing", ints(0, n));
  std::vector<flexible_type> plain, dictionary;
  for (size_t i = 0; i < n; ++i) {
    plain.emplace_back("plain " + std::to_string(i * 31));
    dictionary.emplace_back("d" + std::to_string(i % 10));
  }
  columns.emplace_back("plain strings without missing", plain);
  columns.emplace_back("dictionary strings without missing", dictionary);
  for (const auto& c : columns) {
    SCOPED_TRACE(c.first);
    column_test::scratch_dir dir;
    const index_file_information info = write_group_column(dir.path("w.vidx"), c.second, {1000, 2000});
    const uint64_t nblocks = open_reader(info)->num_blocks();
    for (uint64_t window : {0u, 1u, 5u, 100u, 128u, 1000u}) {
      for (uint64_t batch : {1u, 7u, 128u, 1000u}) {
        SCOPED_TRACE("window " + std::to_string(window) + ", batch " + std::to_string(batch));
        uint64_t loads = 0, decoded = 0;
        const ordered_walk walk = walk_with_window(info, window, batch, &loads, &decoded);
        EXPECT_EQ(walk.error, "");
        EXPECT_TRUE(same_values(c.second, walk.values));
        // Each block is loaded once and each value decoded once.
        EXPECT_EQ(loads, nblocks);
        EXPECT_EQ(decoded, n);
      }
    }
  }
}

TEST(FormatReaderV2, AWalkInOrderHoldsTheValuesOfAWindowNotOfABlock) {
  column_test::scratch_dir dir;
  const size_t n = 20000;
  const index_file_information info = write_group_column(dir.path("held.vidx"), ints(0, n), {n});
  const uint64_t window = 256, batch = 100;
  // Vectors other tests left in the process-wide pool keep their capacity:
  // held here, they leave the walks fresh ones.
  std::vector<std::shared_ptr<std::vector<flexible_type>>> pooled;
  for (int i = 0; i < 256; ++i) pooled.push_back(reader_v2::value_buffer_pool().get_new_buffer());
  auto held_during_walk = [&](uint64_t w) {
    auto reader = open_reader(info);
    reader->set_in_order_window(w);
    uint64_t most = 0;
    std::vector<flexible_type> part;
    for (uint64_t row = 0; row < n; row += batch) {
      reader->read_rows(row, std::min<uint64_t>(n, row + batch), part);
      EXPECT_TRUE(same_values(ints(int64_t(row), int64_t(std::min<uint64_t>(n, row + batch))), part));
      most = std::max(most, reader->held_value_slots());
    }
    return most;
  };
  const std::vector<uint64_t> firsts = open_reader(info)->block_first_rows();
  uint64_t largest_block = 0;
  for (size_t b = 0; b + 1 < firsts.size(); ++b) largest_block = std::max(largest_block, firsts[b + 1] - firsts[b]);
  ASSERT_GT(largest_block, 8 * (window + batch));
  EXPECT_LE(held_during_walk(window), 4 * (window + batch));
  // Decoded whole, a block's values are held at once.
  EXPECT_GE(held_during_walk(0), largest_block);
}

/// A column of 1500 lists of one random string of 200 bytes, written to
/// `index`: too random to compress, so the blocks are stored as they are and
/// each row's bytes are known (the last row's element, kind byte, length word
/// and bytes, takes a block's last 209 bytes).
struct list_column {
  std::vector<flexible_type> values;
  index_file_information info;
  std::vector<uint64_t> firsts;  // the first row of every block
};

list_column write_incompressible_lists(const std::string& index) {
  std::mt19937 gen(11);
  list_column c;
  for (size_t i = 0; i < 1500; ++i) {
    std::string text(200, ' ');
    for (char& ch : text) ch = char(gen());
    c.values.emplace_back(flex_list{flexible_type(text)});
  }
  c.info = write_group_column(index, c.values, {1500});
  c.firsts = open_reader(c.info)->block_first_rows();
  return c;
}

// A log without the places its lines were written from.
std::string without_places(const std::string& log) {
  return std::regex_replace(log, std::regex("\\([a-z_]+:[0-9]+\\)"), "()");
}

// A walk window by window over a block damaged in the table's row
// `damaged_row`: refused with the error and the report of the walk that
// decodes blocks whole, after handing over rows before the damage (never the
// damaged row itself), as they were stored.
void expect_refused_where_windows_reach(const ordered_walk& walk, const ordered_walk& whole,
                                        const std::vector<flexible_type>& values, size_t damaged_row) {
  EXPECT_EQ(walk.error, whole.error);
  EXPECT_EQ(without_places(walk.log), without_places(whole.log));
  EXPECT_GE(walk.values.size(), whole.values.size());
  ASSERT_LE(walk.values.size(), damaged_row);
  EXPECT_TRUE(same_values(std::vector<flexible_type>(values.begin(), values.begin() + walk.values.size()),
                          walk.values));
}

// A block damaged in its last row is refused with one report whichever way
// it is decoded: decoded whole, none of its rows is handed over; decoded
// window by window, its rows are checked as their windows are decoded, and
// the rows of the windows before the damage are handed over as stored.
TEST(FormatReaderV2, ABlockDamagedNearItsEndIsRefusedWhereItsWindowsReachTheDamage) {
  column_test::scratch_dir dir;
  const auto [values, info, firsts] = write_incompressible_lists(dir.path("late.vidx"));
  ASSERT_GE(firsts.size(), 4u);
  const size_t damaged = 2;
  ASSERT_GT(firsts[damaged + 1] - firsts[damaged], 200u);
  // The last row's element: kind byte, length word, 200 bytes.
  const v2_block_impl::block_info record = damaged_blocks::damage_block(info.segment_files[0], damaged, 0, 0);
  ASSERT_FALSE(record.flags & v2_block_impl::FLAG_LZ4);
  damaged_blocks::damage_block(info.segment_files[0], damaged, record.block_size - 209, 1);
  const ordered_walk whole = walk_with_window(info, 0, 7);
  EXPECT_EQ(whole.error, naming_block("S:" BAD_FILE " <block>", info.segment_files[0], damaged));
  EXPECT_EQ(count_of(whole.log, "Corrupt typed block: unknown kind in serialised value"), 1u) << whole.log;
  // Only the rows of the batches before the one that reaches the block.
  EXPECT_TRUE(same_values(std::vector<flexible_type>(values.begin(), values.begin() + firsts[damaged] / 7 * 7),
                          whole.values));
  const size_t damaged_row = firsts[damaged + 1] - 1;
  for (uint64_t window : {1u, 5u, 100u}) {
    SCOPED_TRACE(window);
    const ordered_walk walk = walk_with_window(info, window, 7);
    expect_refused_where_windows_reach(walk, whole, values, damaged_row);
    EXPECT_GT(walk.values.size(), whole.values.size());
  }
}

// A read window that ends inside a block decodes that block's rows in
// windows up to its end only, and refuses or accepts the block as a ranged
// read does: damage after the window's end is never read.
TEST(FormatReaderV2, AReadWindowEndingInsideABlockIsDecodedInWindowsUpToItsEnd) {
  column_test::scratch_dir dir;
  const auto [values, info, firsts] = write_incompressible_lists(dir.path("ranged.vidx"));
  const size_t cut = 2;  // the block the read window ends in
  ASSERT_GT(firsts[cut + 1] - firsts[cut], 200u);
  const uint64_t end = firsts[cut] + 150;
  const std::vector<flexible_type> expected(values.begin(), values.begin() + end);
  for (uint64_t window : {0u, 1u, 5u, 100u}) {
    SCOPED_TRACE(window);
    uint64_t decoded = 0;
    const ordered_walk walk = walk_with_window(info, window, 7, nullptr, &decoded, end);
    EXPECT_EQ(walk.error, "");
    EXPECT_TRUE(same_values(expected, walk.values));
    EXPECT_EQ(decoded, end);
  }
  // Damage after the window's end is not read; damage inside it is refused
  // as the whole block's decoding refuses it, when a window reaches it.
  const v2_block_impl::block_info record = damaged_blocks::damage_block(info.segment_files[0], cut, 0, 0);
  ASSERT_FALSE(record.flags & v2_block_impl::FLAG_LZ4);
  damaged_blocks::damage_block(info.segment_files[0], cut, record.block_size - 209, 1);
  for (uint64_t window : {0u, 5u, 100u}) {
    SCOPED_TRACE(window);
    const ordered_walk walk = walk_with_window(info, window, 7, nullptr, nullptr, end);
    EXPECT_EQ(walk.error, "");
    EXPECT_EQ(walk.log, "");
    EXPECT_TRUE(same_values(expected, walk.values));
  }
  // Row 100 of the block: after its count word, its element's kind byte.
  damaged_blocks::damage_block(info.segment_files[0], cut, 2 + 100 * 217 + 8, 1);
  const ordered_walk whole = walk_with_window(info, 0, 7, nullptr, nullptr, end);
  EXPECT_EQ(whole.error, naming_block("S:" BAD_FILE " <block>", info.segment_files[0], cut));
  EXPECT_EQ(count_of(whole.log, "Corrupt typed block: unknown kind in serialised value"), 1u) << whole.log;
  for (uint64_t window : {5u, 100u}) {
    SCOPED_TRACE(window);
    const ordered_walk walk = walk_with_window(info, window, 7, nullptr, nullptr, end);
    expect_refused_where_windows_reach(walk, whole, values, firsts[cut] + 100);
  }
}


// Threads that each walk their own share of a column in order, as a
// parallel iteration does (shares start inside blocks), while others read
// rows anywhere, get the column's values: windows of a block and copies of
// its rows, reloads and evictions by other threads, in any order.
TEST(FormatReaderV2, ThreadsWalkingSharesInOrderAmongRandomReadersGetTheirRows) {
  column_test::scratch_dir dir;
  const size_t n = 30000;
  std::vector<flexible_type> values;
  for (size_t i = 0; i < n; ++i) values.emplace_back("row " + std::to_string(i % 997) + "/" + std::to_string(i));
  const index_file_information info = write_group_column(dir.path("shares.vidx"), values, {12000, 18000});
  scoped_setting limit(GRIDEL_MAX_BLOCKS_IN_CACHE, 2);
  auto reader = open_reader(info);
  reader->set_in_order_window(64);
  ASSERT_LT(reader->num_blocks(), n / 200);  // blocks of many windows
  const size_t walkers = 4, jumpers = 2;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < walkers; ++t) {
    threads.emplace_back([&, t] {
      const size_t first = n * t / walkers + 37 * t, end = n * (t + 1) / walkers + 37 * (t + 1);
      std::vector<flexible_type> part;
      for (size_t row = first; row < std::min(end, n); row += 7 + t * 40) {
        const size_t last = std::min({end, n, row + 7 + t * 40});
        reader->read_rows(row, last, part);
        if (!same_values(std::vector<flexible_type>(values.begin() + row, values.begin() + last), part)) ++failures;
      }
    });
  }
  for (size_t t = 0; t < jumpers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 gen(static_cast<unsigned>(t + 5));
      std::vector<flexible_type> part;
      for (int i = 0; i < 150; ++i) {
        const size_t first = gen() % n, last = std::min(n, first + 1 + gen() % 300);
        reader->read_rows(first, last, part);
        if (!same_values(std::vector<flexible_type>(values.begin() + first, values.begin() + last), part)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(reader->num_cached_blocks(), 2u);
}

#undef BAD_FILE

}  // namespace
}  // namespace orvane
