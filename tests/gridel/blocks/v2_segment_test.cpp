/*
 * Tests for the v2 block writer and block_manager. block_writer places the blocks of several
 * columns in one segment file on a 4096-byte grid and keeps LZ4 output only when it saves enough.
 * It ends the file with a footer of per-column 48-byte block records followed by the footer
 * length. block_manager opens a column from a segment file name, with an optional ":column"
 * suffix, and checks the footer when it opens the file. It reads raw blocks, typed blocks or
 * windows of rows, and keeps a bounded pool of file handles and buffers. The local parse_footer
 * decodes the footer on its own, so the layout can be checked byte for byte.
 */
#include <gtest/gtest.h>

#include <lz4.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_writer.hpp>

#include "block_test_util.hpp"

using namespace orvane;
using namespace orvane::v2_block_impl;
using blocks_test::read_file;
using blocks_test::read_le64;
using blocks_test::scratch_dir;
using blocks_test::write_file;

namespace {

// The same seed always gives the same bytes. Random bytes barely compress, so blocks of them stay
// raw.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = (char)(rng() & 0xFF);
  return s;
}

// The record a test passes to write_block. The layout test's footer shows the writer setting
// offsets itself, starting at 0, so the all-ones offset here does not survive.
block_info raw_record(size_t size, size_t num_elem) {
  block_info b;
  b.offset = ~uint64_t(0);
  b.block_size = size;
  b.num_elem = num_elem;
  return b;
}

struct footer_view {
  std::vector<std::vector<block_info>> columns;
  uint64_t footer_start = 0;
};

// The last 8 bytes hold the footer length len, and the footer starts at size − 8 − len. The footer
// holds a column count, then for each column a block count and that many six-word records.
footer_view parse_footer(const std::string& file) {
  footer_view f;
  const uint64_t len = read_le64(file, file.size() - 8);
  size_t pos = file.size() - 8 - len;
  f.footer_start = pos;
  const uint64_t ncols = read_le64(file, pos);
  pos += 8;
  for (uint64_t c = 0; c < ncols; ++c) {
    const uint64_t n = read_le64(file, pos);
    pos += 8;
    std::vector<block_info> blocks(n);
    for (auto& b : blocks) {
      uint64_t* w = &b.offset;
      // Fills block_info through a pointer to offset. This relies on the six footer words being
      // consecutive uint64_t fields that start at offset.
      for (int i = 0; i < 6; ++i) w[i] = read_le64(file, pos + 8 * i);
      pos += 48;
    }
    f.columns.push_back(blocks);
  }
  // Parsing must end exactly at the length word, with no bytes left over in the footer.
  EXPECT_EQ(pos, file.size() - 8);
  return f;
}

}  // namespace

TEST(V2Segment, LayoutAlignmentAndColumnMajorFooter) {
  scratch_dir dir("v2_layout");
  block_writer w;
  // The arguments after the index path are the segment count and the column count. The
  // empty-footer test opens 2 segments and gets 3 column counts.
  w.init(dir.file("g.vidx"), 1, 2);
  const std::string seg = dir.file("g.0000");
  w.open_segment(0, seg);
  const std::string raw100 = random_bytes(100, 1);
  const std::string raw4096 = random_bytes(4096, 2);
  const std::string raw4097 = random_bytes(4097, 3);
  const std::string zeros(65536, '\0');
  // Interleave the two columns.
  EXPECT_EQ(w.write_block(0, 0, raw100.data(), raw_record(100, 10)), 100u);
  EXPECT_EQ(w.write_block(0, 1, raw4096.data(), raw_record(4096, 20)), 4096u);
  EXPECT_EQ(w.write_block(0, 0, "", raw_record(0, 0)), 0u);
  EXPECT_EQ(w.write_block(0, 1, raw4097.data(), raw_record(4097, 1)), 4097u);
  // 65536 zero bytes compress below 1000, so the LZ4 result is kept and its length is returned.
  const size_t compressed = w.write_block(0, 0, zeros.data(), raw_record(65536, 7));
  EXPECT_LT(compressed, 1000u);
  w.close_segment(0);

  const std::string file = read_file(seg);
  footer_view f = parse_footer(file);
  ASSERT_EQ(f.columns.size(), 2u);
  ASSERT_EQ(f.columns[0].size(), 3u);
  ASSERT_EQ(f.columns[1].size(), 2u);
  const block_info& a = f.columns[0][0];
  const block_info& b = f.columns[1][0];
  const block_info& z = f.columns[0][1];
  const block_info& c = f.columns[1][1];
  const block_info& d = f.columns[0][2];
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.length, 100u);
  EXPECT_EQ(a.flags, 0u);
  // Bytes from 100 up to 4096 are zero padding that brings the next block onto the grid.
  EXPECT_EQ(file.substr(100, 3996), std::string(3996, '\0'));
  EXPECT_EQ(b.offset, 4096u);  // 4096 raw bytes need no padding
  EXPECT_EQ(z.offset, 8192u);  // an empty block shares the next block's offset
  EXPECT_EQ(z.length, 0u);
  EXPECT_EQ(c.offset, 8192u);
  EXPECT_EQ(c.length, 4097u);
  // 4097 bytes starting at 8192 end at 12289. The next multiple of 4096 is 16384.
  EXPECT_EQ(d.offset, 8192u + 8192u);  // 4097 bytes are padded with 4095 zeros
  EXPECT_EQ(d.flags, uint64_t(FLAG_LZ4));
  EXPECT_EQ(d.length, compressed);
  EXPECT_EQ(d.block_size, 65536u);
  EXPECT_EQ(d.num_elem, 7u);
  EXPECT_EQ(d.reserved, 0u);
  // The compressed block, under 1000 bytes, is also padded to a whole 4096. That puts the footer
  // at 20480.
  EXPECT_EQ(f.footer_start, 16384u + 4096u);
  EXPECT_EQ(file.substr(a.offset, 100), raw100);
  EXPECT_EQ(file.substr(c.offset, 4097), raw4097);

  // Segment sizes add up the values written per column.
  EXPECT_EQ(w.get_index_info().columns[0].segment_sizes[0], 17u);
  EXPECT_EQ(w.get_index_info().columns[1].segment_sizes[0], 21u);
  // A column's file name is the segment file plus ":column". The index-level list holds the bare
  // file name.
  EXPECT_EQ(w.get_index_info().columns[1].segment_files[0], seg + ":1");
  EXPECT_EQ(w.get_index_info().segment_files[0], seg);
}

TEST(V2Segment, EmptySegmentFooter) {
  scratch_dir dir("v2_empty");
  block_writer w;
  w.init(dir.file("g.vidx"), 2, 3);
  w.open_segment(0, dir.file("g.0000"));
  w.open_segment(1, dir.file("g.0001"));
  w.close_segment(0);
  w.close_segment(1);
  const std::string file = read_file(dir.file("g.0000"));
  // Three columns with zero blocks each: the count 3, three zero block counts, then the footer
  // length 32 = 8 + 8 × 3.
  EXPECT_EQ(file, blocks_test::le64(3) + std::string(24, '\0') + blocks_test::le64(8 + 8 * 3));
}

TEST(V2Segment, CompressionThreshold) {
  // Blocks with a growing share of random bytes: the writer keeps LZ4 output
  // exactly when it is below 0.9 of the raw size, computed in single precision.
  scratch_dir dir("v2_threshold");
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  w.open_segment(0, dir.file("g.0000"));
  const size_t size = 65536;
  std::vector<bool> expect_lz4;
  size_t seen_both = 0;
  for (size_t random_part = 54000; random_part <= 62000; random_part += 250) {
    std::string data = random_bytes(random_part, (uint32_t)random_part) + std::string(size - random_part, 'x');
    std::vector<char> out(LZ4_compressBound((int)size));
    const int c = LZ4_compress_default(data.data(), out.data(), (int)size, (int)out.size());
    // Uses the same float comparison as the writer, so the expected choice matches at the
    // boundary.
    const bool lz4 = (float)c < (float)size * 0.9f;
    expect_lz4.push_back(lz4);
    seen_both |= lz4 ? 1 : 2;
    EXPECT_EQ(w.write_block(0, 0, data.data(), raw_record(size, 1)), lz4 ? (size_t)c : size);
  }
  EXPECT_EQ(seen_both, 3u);
  w.close_segment(0);
  footer_view f = parse_footer(read_file(dir.file("g.0000")));
  ASSERT_EQ(f.columns[0].size(), expect_lz4.size());
  for (size_t i = 0; i < expect_lz4.size(); ++i) {
    EXPECT_EQ(f.columns[0][i].flags & FLAG_LZ4, expect_lz4[i] ? 1u : 0u);
    if (!expect_lz4[i]) {
      // A raw block's stored length equals its raw size.
      EXPECT_EQ(f.columns[0][i].length, f.columns[0][i].block_size);
    }
  }
}

TEST(V2Segment, WriterErrors) {
  scratch_dir dir("v2_werr");
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  // Segment 1 does not exist in a one-segment writer.
  EXPECT_ANY_THROW(w.open_segment(1, dir.file("g.0001")));
  w.open_segment(0, dir.file("g.0000"));
  // Opening an already open segment throws.
  EXPECT_ANY_THROW(w.open_segment(0, dir.file("g.0000")));
  block_writer w2;
  w2.init(dir.file("h.vidx"), 1, 1);
  EXPECT_ANY_THROW(w2.open_segment(0, dir.file("no/such/dir/h.0000")));
  std::vector<flexible_type> mixed{1, 2.5};
  // A typed block holding both an integer and a float is refused.
  EXPECT_ANY_THROW(w.write_typed_block(0, 0, mixed, raw_record(0, 0)));
}

TEST(V2Segment, GroupWrittenAndReadThroughManager) {
  scratch_dir dir("v2_roundtrip");
  const std::string index = dir.file("g.vidx");
  block_writer w;
  w.init(index, 2, 2);
  w.open_segment(0, dir.file("g.0000"));
  w.open_segment(1, dir.file("g.0001"));
  std::vector<std::vector<flexible_type>> written;
  for (int i = 0; i < 6; ++i) {
    std::vector<flexible_type> ints, strs;
    for (int j = 0; j < 1000; ++j) {
      ints.emplace_back(i * 1000 + j);
      strs.emplace_back(std::string("value ") + std::to_string(j % 7));
    }
    // Round i writes to segment i % 2. written[2i] holds the ints and written[2i + 1] the strings,
    // so segment 0's strings are entries 1, 5 and 9, that is 4b + 1.
    w.write_typed_block(i % 2, 0, ints, raw_record(0, 0));
    w.write_typed_block(i % 2, 1, strs, raw_record(0, 0));
    written.push_back(ints);
    written.push_back(strs);
  }
  w.close_segment(0);
  w.close_segment(1);
  w.write_index_file();

  block_manager& bm = block_manager::get_instance();
  // Segment 0 of column 1 holds blocks 1, 5, 9 of `written`.
  column_locator c1 = bm.open_column(dir.file("g.0000") + ":1");
  column_locator c0 = bm.open_column(dir.file("g.0000"));
  EXPECT_EQ(c0.first, c1.first);
  EXPECT_EQ(c0.second, 0u);
  EXPECT_EQ(c1.second, 1u);
  // open_column_count counts the columns still open on a segment.
  EXPECT_EQ(bm.open_column_count(c0.first), 2u);
  ASSERT_EQ(bm.num_blocks_in_column(c1), 3u);
  for (size_t b = 0; b < 3; ++b) {
    std::vector<flexible_type> out;
    block_info* info = nullptr;
    ASSERT_TRUE(bm.read_typed_block(block_locator(c1.first, 1, b), out, &info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_elem, 1000u);
    EXPECT_EQ(bm.get_block_info(block_locator(c1.first, 1, b))->num_elem, 1000u);
    ASSERT_EQ(out.size(), 1000u);
    for (size_t j = 0; j < out.size(); ++j) ASSERT_TRUE(out[j] == written[4 * b + 1][j]);
    // Compressed blocks come back at their raw size, stored ones at their length.
    auto buf = bm.read_block(block_locator(c1.first, 1, b));
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->size(), info->flags & FLAG_LZ4 ? info->block_size : info->length);
  }
  // Column 2 does not exist, so asking for it throws.
  EXPECT_ANY_THROW(bm.num_blocks_in_column(column_locator(c0.first, 2)));
  const size_t first_id = c0.first;
  bm.close_column(c0);
  bm.close_column(c1);
  EXPECT_EQ(bm.open_column_count(first_id), 0u);
  // Ids are never reused: the file gets a new segment and its footer is read again.
  column_locator again = bm.open_column(dir.file("g.0000") + ":0");
  EXPECT_NE(again.first, first_id);
  bm.close_column(again);
  // Closing a column that is already closed throws.
  EXPECT_ANY_THROW(bm.close_column(again));
}

TEST(V2Segment, ManagerRefusesMissingAndMalformedFiles) {
  scratch_dir dir("v2_bad");
  block_manager& bm = block_manager::get_instance();
  const size_t open_before = bm.num_open_segments();
  try {
    bm.open_column(dir.file("missing.0000"));
    FAIL() << "no error";
  } catch (const std::ios_base::failure& e) {
    // The failure message joins the file name with the system error text.
    EXPECT_EQ(std::string(e.what()),
              "Cannot open " + dir.file("missing.0000") + ": No such file or directory");
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"7 bytes", std::string(7, '\0')},
      {"footer length 0", blocks_test::le64(0)},
      {"footer length past the file", blocks_test::le64(0) + blocks_test::le64(100)},
      {"column count too large", blocks_test::le64(5) + blocks_test::le64(8)},
      {"block past the data part",
       std::string(8, '\0') + blocks_test::le64(1) + blocks_test::le64(1) + blocks_test::le64(0) +
           blocks_test::le64(100) + blocks_test::le64(100) + blocks_test::le64(1) +
           blocks_test::le64(2) + blocks_test::le64(0) + blocks_test::le64(64)},
      {"footer longer than its contents", blocks_test::le64(0) + blocks_test::le64(0) + blocks_test::le64(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("bad.0000");
    write_file(name, c.bytes);
    EXPECT_ANY_THROW(bm.open_column(name));
    // A failed open must not leave a half-opened segment registered.
    EXPECT_EQ(bm.num_open_segments(), open_before);  // nothing left behind
  }
}

TEST(V2Segment, TruncatedFileReadsFail) {
  scratch_dir dir("v2_trunc");
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  const std::string seg = dir.file("g.0000");
  w.open_segment(0, seg);
  std::vector<flexible_type> values{1, 2, 3};
  w.write_typed_block(0, 0, values, raw_record(0, 0));
  w.close_segment(0);
  block_manager& bm = block_manager::get_instance();
  column_locator c = bm.open_column(seg);
  std::vector<flexible_type> out{flexible_type("keep")};
  ASSERT_TRUE(bm.read_typed_block(block_locator(c.first, 0, 0), out));
  EXPECT_EQ(out.size(), 3u);
  write_file(seg, "");  // the file loses its bytes under the open column
  out = {flexible_type("keep")};
  // On failure, read_typed_block returns false and leaves out as it was.
  EXPECT_FALSE(bm.read_typed_block(block_locator(c.first, 0, 0), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get<flex_string>(), "keep");
  EXPECT_FALSE(bm.read_block(block_locator(c.first, 0, 0)));
  // A missing block index gives an empty result, not a throw.
  EXPECT_FALSE(bm.read_block(block_locator(c.first, 0, 9)));
  bm.close_column(c);
}

TEST(V2Segment, HandlePoolKeepsBoundPlusOne) {
  scratch_dir dir("v2_handles");
  const int64_t saved = GRIDEL_FILE_HANDLE_POOL_SIZE;
  // The pool is sized through a global setting, saved at the start and put back at the end.
  GRIDEL_FILE_HANDLE_POOL_SIZE = 64;
  block_manager& bm = block_manager::get_instance();
  std::vector<column_locator> open;
  std::vector<std::string> names;
  for (int i = 0; i < 66; ++i) {
    names.push_back(dir.file("h" + std::to_string(i) + ".0000"));
    block_writer w;
    w.init(dir.file("h.vidx"), 1, 1);
    w.open_segment(0, names.back());
    std::vector<flexible_type> v{i};
    w.write_typed_block(0, 0, v, raw_record(0, 0));
    w.close_segment(0);
    open.push_back(bm.open_column(names.back()));
  }
  // After 66 opened segments, the pool holds 65 handles: the bound of 64 plus one.
  EXPECT_EQ(bm.num_pooled_handles(), 65u);
  // The first segment's stream was dropped: its next read opens the file again.
  std::vector<flexible_type> out;
  // Reading still works for a segment whose handle was dropped.
  ASSERT_TRUE(bm.read_typed_block(block_locator(open[0].first, 0, 0), out));
  EXPECT_EQ(out[0].get<flex_int>(), 0);
  for (auto& c : open) bm.close_column(c);
  GRIDEL_FILE_HANDLE_POOL_SIZE = saved;
}

TEST(V2Segment, IoReadLockSettingReadsLargeFiles) {
  scratch_dir dir("v2_iolock");
  const int64_t saved = GRIDEL_IO_READ_LOCK;
  // GRIDEL_IO_READ_LOCK is a global setting that is set and restored around a block of about 4.8
  // MB, made of 300000 random 16-byte strings.
  GRIDEL_IO_READ_LOCK = 1;
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  w.open_segment(0, dir.file("g.0000"));
  std::vector<flexible_type> v;
  const std::string pool = random_bytes(300000 * 16, 9);
  for (int i = 0; i < 300000; ++i) v.emplace_back(pool.substr(16 * i, 16));
  w.write_typed_block(0, 0, v, raw_record(0, 0));
  w.close_segment(0);
  block_manager& bm = block_manager::get_instance();
  column_locator c = bm.open_column(dir.file("g.0000"));
  std::vector<flexible_type> out;
  ASSERT_TRUE(bm.read_typed_block(block_locator(c.first, 0, 0), out));
  EXPECT_EQ(out.size(), v.size());
  EXPECT_TRUE(out.back() == v.back());
  bm.close_column(c);
  GRIDEL_IO_READ_LOCK = saved;
}

namespace {

// Returns the message of a thrown std::string, or what() prefixed with "std::exception: ", or "no
// error". A successful open is closed again at once.
std::string open_failure(const std::string& name) {
  block_manager& bm = block_manager::get_instance();
  try {
    column_locator c = bm.open_column(name);
    bm.close_column(c);
  } catch (const std::string& s) {
    return s;
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "no error";
}

}  // namespace

// Footer records that break what the format guarantees are refused when the
// segment is opened, before any block is read from the wrong place.
TEST(V2Segment, RecordsBreakingTheLayoutAreRefused) {
  scratch_dir dir("v2_records");
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  const std::string seg = dir.file("g.0000");
  w.open_segment(0, seg);
  // Two small typed blocks. The first is asserted to be stored raw, so changing its length field
  // tests the raw-size check.
  w.write_typed_block(0, 0, {1, 2, 3}, raw_record(0, 0));
  w.write_typed_block(0, 0, {4, 5}, raw_record(0, 0));
  w.close_segment(0);
  const std::string good = read_file(seg);
  ASSERT_EQ(open_failure(seg), "no error");
  const footer_view f = parse_footer(good);
  ASSERT_EQ(f.columns.at(0).size(), 2u);
  ASSERT_FALSE(f.columns[0][0].flags & FLAG_LZ4);
  // Word w of record r of the only column.
  auto word_at = [&](size_t r, size_t word) { return f.footer_start + 16 + 48 * r + 8 * word; };
  struct Case {
    const char* name;
    size_t pos;
    uint64_t value;
    const char* why;
  } cases[] = {
      {"offset off the 4096-byte grid", word_at(1, 0), 4096 + 8, "block record not aligned"},
      {"offset of another block's padding", word_at(0, 0), 1, "block record not aligned"},
      {"raw length past its encoded size", word_at(0, 1), f.columns[0][0].length + 1,
       "uncompressed block sizes differ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    // Each case overwrites one 8-byte footer word in a copy of the good file.
    bad.replace(c.pos, 8, blocks_test::le64(c.value));
    write_file(seg, bad);
    EXPECT_EQ(open_failure(seg), "Malformed segment file " + seg + ": " + c.why);
  }
}

// A footer length of gigabytes over a sparse file is refused from the first
// counts it holds, without reading (or making room for) the claimed bytes.
TEST(V2Segment, HugeFooterLengthIsRefusedWithoutReadingIt) {
  scratch_dir dir("v2_huge_footer");
  const std::string seg = dir.file("g.0000");
  // Claims of 2 GiB and 2 TiB. truncate makes a sparse file of the claimed size plus 8, and the
  // test is skipped where that fails.
  for (const uint64_t claimed : {uint64_t(2) << 30, uint64_t(2) << 40}) {
    SCOPED_TRACE(claimed);
    write_file(seg, "");
    const uint64_t size = claimed + 8;
    if (::truncate(seg.c_str(), off_t(size)) != 0) GTEST_SKIP() << "no sparse files here";
    {
      std::fstream out(seg, std::ios::in | std::ios::out | std::ios::binary);
      // Only the last 8 bytes get data, the claimed length. Every other byte reads as zero.
      out.seekp(std::streamoff(size - 8));
      out << blocks_test::le64(claimed);
    }
    EXPECT_EQ(open_failure(seg),
              "Malformed segment file " + seg + ": footer length does not match its contents");
  }
}

TEST(V2Segment, LargeDecompressedBuffersAreNotKeptIdle) {
  // Small dicts compress very well: one block of them is little on disk and
  // megabytes once decompressed, as in a table written with large blocks.
  scratch_dir dir("v2_large_block");
  block_writer w;
  w.init(dir.file("g.vidx"), 1, 1);
  w.open_segment(0, dir.file("g.0000"));
  std::vector<flexible_type> v;
  for (int i = 0; i < 60000; ++i) {
    v.emplace_back(flex_dict{{flexible_type("k"), flexible_type(i % 5)},
                             {flexible_type("v"), flexible_type(1.5)}});
  }
  w.write_typed_block(0, 0, v, raw_record(0, 0));
  w.close_segment(0);
  block_manager& bm = block_manager::get_instance();
  column_locator c = bm.open_column(dir.file("g.0000"));
  // Pooled bytes are measured before the read, so the checks allow only growth beyond what was
  // already held.
  const size_t held_before = bm.pooled_buffer_bytes();
  std::vector<flexible_type> out;
  block_info* info = nullptr;
  ASSERT_TRUE(bm.read_typed_block(block_locator(c.first, 0, 0), out, &info));
  EXPECT_EQ(out.size(), v.size());
  EXPECT_TRUE(out.back() == v.back());
  ASSERT_TRUE(info->flags & FLAG_LZ4);
  // The block must be stored compressed, below the pooling limit, and decompress to more than
  // twice that limit.
  ASSERT_GT(info->block_size, 2 * block_manager::MAX_POOLED_BUFFER_BYTES);
  ASSERT_LT(info->length, block_manager::MAX_POOLED_BUFFER_BYTES);
  // The pool may keep the buffer of the stored bytes, not the decompressed one.
  EXPECT_LE(bm.pooled_buffer_bytes(), held_before + block_manager::MAX_POOLED_BUFFER_BYTES);
  // A buffer handed out by read_block and given back is not kept either.
  std::shared_ptr<std::vector<char>> bytes = bm.read_block(block_locator(c.first, 0, 0));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), info->block_size);
  // A buffer given back through release_buffer is subject to the same limit.
  bm.release_buffer(std::move(bytes));
  EXPECT_LE(bm.pooled_buffer_bytes(), held_before + block_manager::MAX_POOLED_BUFFER_BYTES);
  bm.close_column(c);
}

// Blocks read for a window of rows give exactly those rows of the whole
// block, wherever the window ends: at the start (decompression stops early),
// in the middle, at the end, for blocks large enough to get a mapping of
// their own and for small ones, of several kinds.
TEST(V2Segment, RowWindowsReadLikeTheSameRowsOfTheWholeBlock) {
  scratch_dir dir("v2_windows");
  const size_t n = 60000;
  std::vector<std::vector<flexible_type>> columns(6);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = int64_t(i);
    columns[0].push_back(flex_list{flexible_type("a"), flexible_type(v % 10), flexible_type(v)});
    // Every fifth dict row and every seventh int row is undefined, so windows also cross missing
    // values.
    columns[1].push_back(i % 5 == 2 ? FLEX_UNDEFINED : flexible_type(flex_dict{{"k", v}, {"v", 1.5}}));
    columns[2].push_back(i % 7 == 3 ? FLEX_UNDEFINED : flexible_type(v * 31 % 1000));
    columns[3].push_back(flexible_type("s" + std::to_string(i)));
    columns[4].push_back(flexible_type(flex_vec(i % 4, double(i))));
    // Long lists first: rows past the middle lie much further into the
    // block than their share of the rows, past the first guess of how much
    // of it to decompress.
    columns[5].push_back(flex_list(i < n / 2 ? 40 : 1, flexible_type(v)));
  }
  block_writer w;
  w.init(dir.file("g.vidx"), 1, columns.size());
  const std::string seg = dir.file("g.0000");
  w.open_segment(0, seg);
  for (size_t c = 0; c < columns.size(); ++c) w.write_typed_block(0, c, columns[c], raw_record(0, 0));
  w.close_segment(0);
  block_manager& bm = block_manager::get_instance();
  column_locator loc = bm.open_column(seg);
  // The windows include an empty one (n/2, n/2), one that runs past the end (n − 1, n + 5) and the
  // whole block.
  const std::pair<uint64_t, uint64_t> windows[] = {{0, 1},        {0, 10},       {127, 130},
                                                   {30000, 30010}, {n - 10, n},   {n - 1, n + 5},
                                                   {0, n},         {n / 2, n / 2}};
  for (size_t c = 0; c < columns.size(); ++c) {
    SCOPED_TRACE(c);
    const block_locator block(loc.first, c, 0);
    if (c == 0) {
      EXPECT_TRUE(bm.get_block_info(block)->flags & FLAG_LZ4);
      // Column 0's block is LZ4 and at least 1 MiB raw.
      EXPECT_GE(bm.get_block_info(block)->block_size, size_t(1) << 20);
    }
    for (const auto& window : windows) {
      SCOPED_TRACE(std::to_string(window.first) + ":" + std::to_string(window.second));
      // Starting with a "stale" entry shows that the read replaces out rather than appending to
      // it.
      std::vector<flexible_type> part{flexible_type("stale")};
      ASSERT_TRUE(bm.read_typed_block_rows(block, window.first, window.second, part));
      // The expected window is clipped to the block. For example, (n − 1, n + 5) gives rows 59999
      // to 60000, one row.
      const size_t end = std::min<size_t>(window.second, n), first = std::min<size_t>(window.first, end);
      ASSERT_EQ(part.size(), end - first);
      for (size_t i = 0; i < part.size(); ++i) {
        const flexible_type& expected = columns[c][first + i];
        ASSERT_EQ(part[i].get_type(), expected.get_type()) << first + i;
        // Undefined values are compared by type only.
        if (expected.get_type() != flex_type_enum::UNDEFINED) {
          ASSERT_TRUE(part[i] == expected) << first + i;
        }
      }
    }
  }
  bm.close_column(loc);
}
