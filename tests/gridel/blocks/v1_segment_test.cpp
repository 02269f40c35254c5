/*
 * Tests for the v1 block writer and block_reader, run over segment files in scratch directories.
 * block_writer writes each block as a three-word header followed by its bytes, then closes a
 * segment with a copy of every header and the footer length. block_reader is built from an
 * index_file_information whose segment_sizes and segment_files describe the segments. From that it
 * maps rows to blocks, reads single blocks or lists of blocks, and turns missing or malformed
 * segments into zero blocks. Most tests share the two_segments fixture, whose row layout gives the
 * expected numbers below.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gridel/blocks/v1_block_impl.hpp>

#include "block_test_util.hpp"

using namespace orvane;
using namespace orvane::v1_block_impl;
using blocks_test::le64;
using blocks_test::read_file;
using blocks_test::scratch_dir;
using blocks_test::write_file;

namespace {

// The value block_containing_row returns for a row outside every block: both parts set to
// size_t(-1).
const block_id NO_BLOCK(size_t(-1), size_t(-1));

/// Segment 0: one block of 4 values; segment 1: blocks of 10, 20 and 5 values
/// with stored lengths 100, 0 and 7.
struct two_segments {
  // Declared first so the directory exists before the constructor writes files into it, and is
  // destroyed after the other members.
  scratch_dir dir{"v1"};
  index_file_information info;
  std::string s0, s1;
  std::string b0 = std::string(100, 'a'), b2 = "1234567";

  two_segments() {
    s0 = dir.file("c.0000");
    s1 = dir.file("c.0001");
    block_writer w;
    w.set_num_segments(2);
    w.open_segment(0, s0);
    w.write_block(0, "wxyz", 4, 4, 0);
    w.close_segment(0);
    w.open_segment(1, s1);
    // With flags 0, write_block returns the bytes it stored, which here equal the input length.
    EXPECT_EQ(w.write_block(1, b0.data(), b0.size(), 10, 0), 100u);
    // An empty block of 20 values stores no bytes but still takes up 20 rows.
    EXPECT_EQ(w.write_block(1, "", 0, 20, 0), 0u);
    EXPECT_EQ(w.write_block(1, b2.data(), b2.size(), 5, 0), 7u);
    w.close_segment(1);
    info.version = 1;
    info.nsegments = 2;
    info.block_size = 1000;
    // Each entry must equal the values written to that segment: 4 for segment 0, and 10 + 20 + 5 =
    // 35 for segment 1.
    info.segment_sizes = {4, 35};
    info.segment_files = {s0, s1};
  }
};

}  // namespace

TEST(V1Segment, LayoutOfThreeBlocks) {
  two_segments t;
  const std::string file = read_file(t.s1);
  // Each header is three little-endian words: the value count, the stored length and the flags
  // argument.
  const std::string h0 = le64(10) + le64(100) + le64(0);
  const std::string h1 = le64(20) + le64(0) + le64(0);
  const std::string h2 = le64(5) + le64(7) + le64(0);
  // Data follows each header, and the empty block adds only its header. The trailer repeats the
  // three headers, then stores their size, 72 = 3 × 24 bytes.
  EXPECT_EQ(file, h0 + t.b0 + h1 + h2 + t.b2 + h0 + h1 + h2 + le64(72));
}

TEST(V1Segment, BlockLookup) {
  two_segments t;
  block_reader r;
  r.init(t.info);
  EXPECT_EQ(r.num_blocks_in_segment(1), 3u);
  // Rows are counted across segments. Segment 0 holds rows 0–3, so {1,0} starts at 4, {1,1} at 4 +
  // 10 = 14 and {1,2} at 14 + 20 = 34. That makes 39 rows in all.
  EXPECT_EQ(r.first_row_of_block({1, 0}), 4u);
  EXPECT_EQ(r.first_row_of_block({1, 1}), 14u);
  EXPECT_EQ(r.first_row_of_block({1, 2}), 34u);
  EXPECT_EQ(r.num_elem_in_block({1, 1}), 20u);
  struct Case {
    size_t row;
    block_id expected;
  } cases[] = {
      {0, {0, 0}},  {3, {0, 0}},  {4, {1, 0}},  {13, {1, 0}},  {14, {1, 1}},
      {33, {1, 1}}, {34, {1, 2}}, {38, {1, 2}}, {39, NO_BLOCK}, {1000, NO_BLOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The edge rows of each range are checked. Row 39, the first past the last block, gives
    // NO_BLOCK.
    EXPECT_EQ(r.block_containing_row(c.row), c.expected);
  }
  EXPECT_EQ(r.segment_containing_row(39), -1);
  // A block index or segment out of range throws, unlike row lookups, which return a sentinel.
  EXPECT_ANY_THROW(r.first_row_of_block({1, 3}));
  EXPECT_ANY_THROW(r.num_blocks_in_segment(2));
}

TEST(V1Segment, ReadBlocks) {
  two_segments t;
  block_reader r;
  r.init(t.info);
  std::vector<std::vector<char>> out;
  // Sizes come back in request order, and out follows the same order. The missing block {1,7}
  // gives -1, and the empty block {1,1} gives 0.
  std::vector<int64_t> sizes = r.read_blocks({{1, 2}, {0, 0}, {1, 0}, {1, 1}, {1, 7}}, out);
  EXPECT_EQ(sizes, (std::vector<int64_t>{7, 4, 100, 0, -1}));
  EXPECT_EQ(std::string(out[0].begin(), out[0].end()), t.b2);
  EXPECT_EQ(std::string(out[1].begin(), out[1].end()), "wxyz");
  EXPECT_EQ(std::string(out[2].begin(), out[2].end()), t.b0);
}

TEST(V1Segment, CompressedBlocksDecompress) {
  scratch_dir dir("v1_lz4");
  const std::string data(5000, 'q');
  block_writer w;
  w.set_num_segments(1);
  w.open_segment(0, dir.file("z.0000"));
  // 5000 identical bytes compress to under 100. With FLAG_LZ4, the return value is the compressed
  // length, not 5000.
  const size_t stored = w.write_block(0, data.data(), data.size(), 50, FLAG_LZ4);
  EXPECT_LT(stored, 100u);
  w.close_segment(0);
  index_file_information info;
  info.version = 1;
  info.nsegments = 1;
  info.block_size = 8192;
  info.segment_sizes = {50};
  info.segment_files = {dir.file("z.0000")};
  block_reader r;
  r.init(info);
  std::vector<char> out;
  // read_block returns the decompressed size.
  EXPECT_EQ(r.read_block({0, 0}, out), 5000);
  EXPECT_EQ(std::string(out.begin(), out.end()), data);
  // A column block size too small for the block is a failed decompression.
  info.block_size = 100;
  block_reader small;
  small.init(info);
  EXPECT_EQ(small.read_block({0, 0}, out), -1);
}

TEST(V1Segment, SegmentsWithoutBlocks) {
  scratch_dir dir("v1_none");
  // The footer length 25 is not a whole number of 24-byte headers.
  write_file(dir.file("bad25.0000"), std::string(25, '\0') + le64(25));
  index_file_information info;
  info.version = 1;
  info.nsegments = 3;
  info.segment_sizes = {2, 2, 2};
  // An empty name, a file that does not exist and a malformed file. init does not throw for any of
  // them.
  info.segment_files = {"", dir.file("missing.0001"), dir.file("bad25.0000")};
  block_reader r;
  r.init(info);
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(r.num_blocks_in_segment(s), 0u);
    // Row 2 * s is the first row of segment s, because each segment claims 2 rows. It finds no
    // block, since no segment yields any.
    EXPECT_EQ(r.block_containing_row(2 * s), NO_BLOCK);
  }
}

TEST(V1Segment, FailedStreamStaysFailed) {
  two_segments t;
  block_reader r;
  r.init(t.info);
  EXPECT_EQ(r.num_blocks_in_segment(1), 3u);  // footer loaded
  std::vector<char> out;
  EXPECT_EQ(r.read_block({1, 0}, out), 100);
  // Overwriting the file leaves the reader with its earlier segment-1 metadata, but the bytes for
  // block {1,2} are gone, so the read fails with -1.
  write_file(t.s1, std::string(10, 'z'));  // the file shrinks under the reader
  EXPECT_EQ(r.read_block({1, 2}, out), -1);
  write_file(t.s1, read_file(t.s0));
  // Segment 0's bytes put back in place do not make block {1,0} readable again.
  EXPECT_EQ(r.read_block({1, 0}, out), -1);
}

TEST(V1Segment, WriterErrors) {
  scratch_dir dir("v1_werr");
  block_writer w;
  w.set_num_segments(1);
  // Opening in a directory that does not exist throws. So does writing to a segment that was never
  // opened, and opening segment 3 when only one was declared.
  EXPECT_ANY_THROW(w.open_segment(0, dir.file("no/dir/x.0000")));
  EXPECT_ANY_THROW(w.write_block(0, "a", 1, 1, 0));
  EXPECT_ANY_THROW(w.open_segment(3, dir.file("x.0000")));
}

TEST(V1Segment, ConcurrentReadsInOppositeSegmentOrders) {
  two_segments t;
  block_reader r;
  r.init(t.info);
  std::atomic<int> failures{0};
  // Each thread reads its list 200 times. Any negative size counts as a failure.
  auto reader = [&](std::vector<block_id> ids) {
    for (int i = 0; i < 200; ++i) {
      std::vector<std::vector<char>> out;
      for (int64_t n : r.read_blocks(ids, out)) {
        if (n < 0) ++failures;
      }
    }
  };
  // The two threads touch segments 0 and 1 in opposite orders. The test fails if they hang or if
  // any read fails.
  std::thread a(reader, std::vector<block_id>{{0, 0}, {1, 0}, {1, 2}});
  std::thread b(reader, std::vector<block_id>{{1, 2}, {1, 0}, {0, 0}});
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}
