// Version-1 columns written with the block layer's version-1 writer and read
// back through the column, its reader and the version-1 format reader.

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v1_block_impl.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_format_reader_v1.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <serialization/oarchive.hpp>
#include <util/cancel.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using column_test::sample_values;
using column_test::same_values;
using column_test::thrown_text;
using reader_v1 = vellis_format_reader_v1<flexible_type>;

// Builds the integers first through end-1 as values, so ints(250, 300) holds 50 values, and an end
// at or below first gives an empty vector.
std::vector<flexible_type> ints(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

// Values are taken in order, block after block, so the counts of all segments add up to the number
// of values written; for example 40+0+25+100, an empty segment, then 1+333 gives 499.
struct v1_layout {
  /// Per segment, the element count of each block (0 makes a block without rows).
  std::vector<std::vector<size_t>> blocks;
  /// Compress every block whose number (within its segment) is odd.
  bool compress_odd_blocks = true;
};

// The stored pairs let a test find one block's payload in its segment file and overwrite it.
struct v1_written {
  std::string index;
  /// Per segment file: the stored offset and length of each block's bytes.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> stored;
};

/// Writes values as a version-1 column at dir/name.vidx.
v1_written write_v1_column(const column_test::scratch_dir& dir, const std::string& name,
                           const std::vector<flexible_type>& values, const v1_layout& layout) {
  // Each block is serialised with an oarchive and handed to the block writer, which returns its
  // stored length. The running offset adds a header plus that length, so a block's payload starts
  // one header past the offset: the first at the header size, the second at two headers plus the
  // first stored length.
  v1_written out;
  out.index = dir.path(name + ".vidx");
  index_file_information info;
  info.version = 1;
  info.nsegments = layout.blocks.size();
  info.index_file = out.index;
  v1_block_impl::block_writer writer;
  writer.set_num_segments(layout.blocks.size());
  size_t pos = 0;
  size_t largest = 0;
  for (size_t s = 0; s < layout.blocks.size(); ++s) {
    // Segment files are named with a four-digit, zero-padded number, so segment 2 of "kind"
    // becomes kind.0002.
    char number[16];
    snprintf(number, sizeof(number), "%04zu", s);
    const std::string file = dir.path(name + "." + number);
    writer.open_segment(s, file);
    out.stored.emplace_back();
    uint64_t offset = 0;
    size_t rows = 0;
    for (size_t b = 0; b < layout.blocks[s].size(); ++b) {
      std::vector<char> bytes;
      oarchive oarc(bytes);
      const size_t count = layout.blocks[s][b];
      for (size_t i = 0; i < count; ++i) values[pos + i].save(oarc);
      // With compress_odd_blocks, blocks 1 and 3 of a segment get LZ4 while blocks 0 and 2 stay
      // uncompressed, so one column mixes both kinds of block.
      const uint64_t flags = (layout.compress_odd_blocks && b % 2) ? v1_block_impl::FLAG_LZ4 : 0;
      size_t stored = writer.write_block(s, oarc.get_buffer(), oarc.get_buffer_len(), count, flags);
      out.stored.back().emplace_back(offset + sizeof(v1_block_impl::block_header), stored);
      offset += sizeof(v1_block_impl::block_header) + stored;
      // The largest uncompressed block size becomes the index's block size.
      largest = std::max(largest, oarc.get_buffer_len());
      pos += count;
      rows += count;
    }
    writer.close_segment(s);
    // A segment's row count is the sum of its block counts; zero-count blocks add nothing, and an
    // empty segment records 0.
    info.segment_sizes.push_back(rows);
    info.segment_files.push_back(file);
  }
  // The block size is kept at 1 or more even when every block is empty.
  info.block_size = std::max<size_t>(largest, 1);
  // The index stores the first value's kind as its decimal enum number, or UNDEFINED for an empty
  // column; one test below rewrites this entry.
  info.metadata["__type__"] = std::to_string(int(values.empty() ? flex_type_enum::UNDEFINED
                                                                : values[0].get_type()));
  write_index_file(out.index, info);
  return out;
}

class V1RoundTrip : public ::testing::TestWithParam<flex_type_enum> {};

TEST_P(V1RoundTrip, EveryKindReadsBack) {
  column_test::scratch_dir dir;
  // The layout holds an empty block, an empty segment and a one-element block, and it totals the
  // 499 sample values.
  const v1_layout layout{{{40, 0, 25, 100}, {}, {1, 333}}, true};
  const std::vector<flexible_type> values = sample_values(GetParam(), 499);
  const v1_written written = write_v1_column(dir, "kind", values, layout);

  vellis<flexible_type> column;
  column.open_for_read(written.index);
  ASSERT_EQ(column.get_index_info().version, 1);
  EXPECT_EQ(column.size(), values.size());
  auto reader = column.get_reader();
  std::vector<flexible_type> all;
  EXPECT_EQ(reader->read_rows(0, values.size(), all), values.size());
  EXPECT_TRUE(same_values(values, all));

  // A step of 1 reads one row at a time. A step of 39 makes reads cross block ends, such as [39,
  // 78) over the end of the first block at 40. A step of 1000 asks for more rows than exist.
  for (size_t step : {1u, 39u, 1000u}) {
    std::vector<flexible_type> pieced, part;
    for (size_t first = 0; first < values.size(); first += step) {
      reader->read_rows(first, first + step, part);
      pieced.insert(pieced.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(same_values(values, pieced)) << "step " << step;
  }
  std::vector<flexible_type> iterated;
  // Iterating segment by segment must give the same rows; the empty segment 1 yields none.
  for (uint64_t s = 0; s < reader->num_segments(); ++s) {
    for (auto it = reader->begin(s), end = reader->end(s); it != end; ++it) iterated.push_back(*it);
  }
  EXPECT_TRUE(same_values(values, iterated));
}

// Each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(AllKinds, V1RoundTrip, ::testing::ValuesIn(column_test::all_kinds()),
                         [](const ::testing::TestParamInfo<flex_type_enum>& info) {
                           return std::string(flex_type_enum_to_name(info.param));
                         });

TEST(FormatReaderV1, RangesAndEdges) {
  column_test::scratch_dir dir;
  const size_t n = 300;
  // Segment 0 has two blocks of 100, the second compressed, and segment 1 has one block of 100.
  const v1_written written = write_v1_column(dir, "edges", ints(0, n), {{{100, 100}, {100}}, true});
  reader_v1 reader;
  reader.open(written.index);
  EXPECT_EQ(reader.get_index_file(), written.index);
  EXPECT_EQ(reader.num_segments(), 2u);
  EXPECT_EQ(reader.segment_size(1), 100u);
  // The output starts with values in it, to show that a read replaces them instead of appending.
  std::vector<flexible_type> part = ints(0, 2);
  // Empty reads, also at and past the end, give nothing.
  EXPECT_EQ(reader.read_rows(n, n, part), 0u);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(reader.read_rows(17, 17, part), 0u);
  EXPECT_EQ(reader.read_rows(n + 5, n + 9, part), 0u);
  // A range that runs past the end is clamped: [250, 350) gives the 50 rows up to 300.
  EXPECT_EQ(reader.read_rows(250, n + 50, part), 50u);
  EXPECT_TRUE(same_values(ints(250, n), part));
  // Resuming inside a block, then going back before the bookmark.
  for (auto range : std::vector<std::pair<size_t, size_t>>{
           {10, 20}, {5, 8}, {8, 10}, {20, 150}, {150, 151}, {90, 210}, {0, n}}) {
    reader.read_rows(range.first, range.second, part);
    EXPECT_TRUE(same_values(ints(range.first, range.second), part))
        << range.first << "," << range.second;
  }
  // The same read also fills a gridel_rows as a decoded column.
  gridel_rows rows;
  EXPECT_EQ(reader.read_rows(3, 6, rows), 3u);
  EXPECT_TRUE(same_values(ints(3, 6), rows.get_decoded_column()));
}

TEST(FormatReaderV1, OpenAndSegmentChecks) {
  column_test::scratch_dir dir;
  const v1_written written = write_v1_column(dir, "checks", ints(0, 10), {{{10}}, false});
  reader_v1 reader;
  // Before open, a query ends in an assertion failure.
  EXPECT_EQ(thrown_text([&] { reader.num_segments(); }), "C:assertion failure");
  // Opened from an index record instead of a path, the reader reports an empty index file name.
  reader.open(read_index_file(written.index));
  EXPECT_EQ(reader.get_index_file(), "");
  // Opening again without close is refused.
  EXPECT_EQ(thrown_text([&] { reader.open(written.index); }), "C:assertion failure");
  // The column has one segment, so segment 1 is out of range.
  EXPECT_THAT(thrown_text([&] { reader.segment_size(1); }),
              HasSubstr("segmentid<index_info.nsegments  [1 < 1]"));
  index_file_information huge = read_index_file(written.index);
  // A block size of 2^40 is refused when the record is opened.
  huge.block_size = size_t(1) << 40;
  reader_v1 other;
  EXPECT_THAT(thrown_text([&] { other.open(huge); }), HasSubstr("Invalid vellis block size"));
}

TEST(FormatReaderV1, RowsTheBlocksDoNotHoldAreReported) {
  column_test::scratch_dir dir;
  const v1_written written = write_v1_column(dir, "short", ints(0, 10), {{{10}}, false});
  // The index claims more rows than the blocks hold.
  index_file_information info = read_index_file(written.index);
  // The index claims 20 rows where the blocks hold 10. A read reaching past the tenth row names
  // the first row it cannot give: 10 for [0, 20) and 15 for [15, 20). Rows the blocks do hold
  // still read back.
  info.segment_sizes[0] = 20;
  reader_v1 reader;
  reader.open(info);
  std::vector<flexible_type> part;
  EXPECT_EQ(thrown_text([&] { reader.read_rows(0, 20, part); }), "S:Unable to read row at 10");
  EXPECT_EQ(thrown_text([&] { reader.read_rows(15, 20, part); }), "S:Unable to read row at 15");
  EXPECT_EQ(reader.read_rows(2, 6, part), 4u);
  EXPECT_TRUE(same_values(ints(2, 6), part));
}

// Version-1 blocks record no kind: the first value that does not fit the
// kind the index names ends the read, naming the index; missing values fit.
TEST(FormatReaderV1, AValueOfAnotherKindThanTheIndexNamesIsRefused) {
  column_test::scratch_dir dir;
  std::vector<flexible_type> values = ints(0, 30);
  // Rows 0 and 1 are missing, so the first integer is row 2.
  values[0] = FLEX_UNDEFINED;
  values[1] = FLEX_UNDEFINED;
  const v1_written written = write_v1_column(dir, "kinds", values, {{{12, 18}}, true});
  index_file_information info = read_index_file(written.index);
  // Under the stored kinds "0" and "7", all 30 rows read back.
  for (const char* stored : {"0", "7"}) {
    info.metadata["__type__"] = stored;
    write_index_file(written.index, info);
    vellis<flexible_type> column;
    column.open_for_read(written.index);
    std::vector<flexible_type> all;
    EXPECT_EQ(column.get_reader()->read_rows(0, 30, all), 30u) << stored;
    EXPECT_TRUE(same_values(values, all)) << stored;
  }
  // The index now names kind 1. From row 0, the refusal names row 2, the first integer after the
  // missing values; from row 20 it names row 20.
  info.metadata["__type__"] = "1";
  write_index_file(written.index, info);
  for (uint64_t first : {0, 20}) {
    vellis<flexible_type> column;
    column.open_for_read(written.index);
    std::vector<flexible_type> part;
    EXPECT_EQ(thrown_text([&] { column.get_reader()->read_rows(first, 30, part); }),
              "S:Column type of the column index differs from its values: float (1) in the index, "
              "integer (0) in row " + std::to_string(first == 0 ? 2 : first) +
                  ". Bad file? (" + written.index + ")");
  }
}

TEST(FormatReaderV1, CancellationIsReported) {
  column_test::scratch_dir dir;
  const v1_written written = write_v1_column(dir, "cancel", ints(0, 10), {{{10}}, false});
  reader_v1 reader;
  reader.open(written.index);
  std::vector<flexible_type> part;
  // All bits set in the running-command value make the read throw a cancellation. The value is
  // reset to 0 before the check, so a failing expectation cannot leave it set for later tests.
  quillnet::get_srv_running_command().store(~uint64_t(0));
  std::string text = thrown_text([&] { reader.read_rows(0, 10, part); });
  quillnet::get_srv_running_command().store(0);
  EXPECT_EQ(text, "S:Cancelled by user.");
}

TEST(FormatReaderV1, CloseForgetsTheCachedBlocks) {
  column_test::scratch_dir dir;
  const v1_written a = write_v1_column(dir, "a", ints(0, 50), {{{50}}, false});
  const v1_written b = write_v1_column(dir, "b", ints(1000, 1050), {{{50}}, false});
  reader_v1 reader;
  reader.open(a.index);
  std::vector<flexible_type> part;
  reader.read_rows(0, 5, part);
  // A read that stops inside a block keeps that block cached, and close empties the cache.
  EXPECT_EQ(reader.num_cached_blocks(), 1u);
  reader.close();
  EXPECT_EQ(reader.num_cached_blocks(), 0u);
  // After reopening on a different column, reads give b's values and none of a's.
  reader.open(b.index);
  reader.read_rows(5, 10, part);
  EXPECT_TRUE(same_values(ints(1005, 1010), part));
}

TEST(FormatReaderV1, BlocksLeaveTheCacheAtTheirEndAndTheCacheIsBounded) {
  column_test::scratch_dir dir;
  const size_t nblocks = 600;
  const v1_written written =
      write_v1_column(dir, "many", ints(0, nblocks * 10), {{std::vector<size_t>(nblocks, 10)}, false});
  reader_v1 reader;
  reader.open(written.index);
  std::vector<flexible_type> part;
  // A full pass ends at each block's end, so no block stays cached.
  reader.read_rows(0, nblocks * 10, part);
  EXPECT_EQ(reader.num_cached_blocks(), 0u);
  // Reads that stop inside their block keep it, up to the bound.
  for (size_t b = 0; b < nblocks; ++b) {
    // Each read stops inside its block. The cache ends at the bound or one above it.
    reader.read_rows(b * 10 + 2, b * 10 + 3, part);
    ASSERT_TRUE(same_values(ints(b * 10 + 2, b * 10 + 3), part));
  }
  EXPECT_GE(reader.num_cached_blocks(), reader_v1::MAX_CACHED_BLOCKS);
  EXPECT_LE(reader.num_cached_blocks(), reader_v1::MAX_CACHED_BLOCKS + 1);
  // Blocks still cached resume from their bookmarks; trimmed ones reload.
  for (size_t b = 0; b < nblocks; b += 7) {
    reader.read_rows(b * 10 + 3, b * 10 + 10, part);
    ASSERT_TRUE(same_values(ints(b * 10 + 3, b * 10 + 10), part));
  }
}

TEST(FormatReaderV1, DamagedCompressedBlockIsAFailedFetch) {
  column_test::scratch_dir dir;
  std::vector<flexible_type> values;
  // Strings of 50 repeated letters compress, so the odd block really is stored compressed.
  for (int i = 0; i < 40; ++i) values.emplace_back(std::string(50, 'a' + i % 3));
  const v1_written written = write_v1_column(dir, "bad", values, {{{20, 20}}, true});
  {
    // Block 1, the compressed one, has its payload overwritten with 0xff bytes across its recorded
    // offset and stored length.
    std::fstream segment(dir.path("bad.0000"), std::ios::in | std::ios::out | std::ios::binary);
    const auto& block = written.stored[0][1];
    std::string junk(block.second, '\xff');
    segment.seekp(block.first);
    segment.write(junk.data(), junk.size());
  }
  reader_v1 reader;
  reader.open(written.index);
  std::vector<flexible_type> part;
  // Block 0 is untouched and reads back. Any read reaching block 1 fails naming segment 0, block
  // 1, and it fails again on retry.
  EXPECT_EQ(reader.read_rows(0, 20, part), 20u);
  EXPECT_EQ(thrown_text([&] { reader.read_rows(15, 25, part); }), "S:Failed to fetch block 0:1");
  EXPECT_EQ(thrown_text([&] { reader.read_rows(30, 31, part); }), "S:Failed to fetch block 0:1");
}

TEST(FormatReaderV1, SeveralThreadsReadOneReader) {
  column_test::scratch_dir dir;
  const size_t n = 5000;
  // Fifty blocks of 100 rows, with every odd block compressed.
  const v1_written written =
      write_v1_column(dir, "threads", ints(0, n), {{std::vector<size_t>(50, 100)}, true});
  vellis<flexible_type> column;
  column.open_for_read(written.index);
  auto reader = column.get_reader();
  // The results are ints rather than a vector<bool>, whose packed bits would make separate threads
  // write the same word.
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      std::vector<flexible_type> part;
      // Thread t starts at row 13t, steps by 71 and reads 40+t rows, so the threads' ranges
      // overlap and cross blocks.
      for (size_t first = t * 13; first < n; first += 71) {
        size_t end = std::min(n, first + 40 + t);
        reader->read_rows(first, end, part);
        good = good && same_values(ints(first, end), part);
      }
      ok[t] = good;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
}  // namespace orvane
