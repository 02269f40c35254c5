/*
 * Reads and writes version-1 segment files, where each block is a 24-byte header followed by its
 * stored bytes (LZ4-compressed when flagged), and the file ends with a footer repeating every
 * header, then the footer's byte length as one little-endian 64-bit word. block_reader lays out
 * row ranges in init and parses a segment's footer on first use, under that segment's lock. It
 * then maps rows to (segment, block) ids by binary search over block start rows. read_blocks seeks
 * to each block, reads it under the segment's io lock and the global iolock, and decompresses it
 * when flagged. block_writer needs set_num_segments, then open_segment, then any number of
 * write_block calls, then close_segment, which writes the footer from the headers it kept.
 */
#include <gridel/blocks/v1_block_impl.hpp>

#include <lz4.h>

#include <algorithm>
#include <istream>
#include <ostream>

#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace v1_block_impl {

// Shared by every reader in the process; it is held only around the read itself, never around
// decompression.
std::mutex iolock;

namespace {

constexpr size_t HEADER_SIZE = sizeof(block_header);

// Little-endian whatever the machine order: bytes 01 02 followed by six zeros give 513.
uint64_t load_u64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t((unsigned char)p[i]) << (8 * i);
  return v;
}

// Word order num_elem, length, flags matches the offsets 0, 8 and 16 that the reader loads.
void store_header(char* out, const block_header& h) {
  const uint64_t words[3] = {h.num_elem, h.length, h.flags};
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 8; ++i) out[8 * w + i] = (char)(unsigned char)(words[w] >> (8 * i));
  }
}

const block_id NO_BLOCK(size_t(-1), size_t(-1));

}  // namespace

// ---------------------------------------------------------------------------
// Reader

block_reader::block_reader() = default;
block_reader::~block_reader() = default;

// Segments beyond segment_sizes get zero rows. Sizes {3, 5} give the ranges [0,3) and [3,8).
void block_reader::init(index_file_information info) {
  index_info = std::move(info);
  const size_t n = index_info.nsegments;
  segments.reset(new segment_info[n]);
  io_data.reset(new segment_io_data[n]);
  size_t row = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t rows = i < index_info.segment_sizes.size() ? index_info.segment_sizes[i] : 0;
    segments[i].start_row = row;
    segments[i].num_rows = rows;
    segments[i].end_row = row + rows;
    row += rows;
  }
}

// Block offsets are not stored; they are rebuilt by summing header and body sizes from byte 0, and
// start rows by summing num_elem from the segment's first row. A segment with no file name ends up
// loaded with no blocks.
void block_reader::load_segment_block_info(size_t segmentid) {
  CHECK_LT(segmentid, index_info.nsegments);
  segment_info& seg = segments[segmentid];
  std::lock_guard<std::mutex> guard(seg.lock);
  if (seg.loaded) return;
  const std::string filename =
      segmentid < index_info.segment_files.size() ? index_info.segment_files[segmentid] : "";
  if (!filename.empty()) {
    bool read_failed = false;
    try {
      general_ifstream fin(filename, false);
      const uint64_t file_size = fin.file_size();
      // A size of all ones means the size could not be measured.
      if (fin.fail() || file_size == uint64_t(-1) || file_size < 8) {
        throw std::string("segment file too short");
      }
      char buf[HEADER_SIZE];
      fin.seekg((std::streamoff)(file_size - 8), std::ios_base::beg);
      fin.read(buf, 8);
      if (fin.bad()) read_failed = true;
      fail_if_read_failed(fin);
      if (fin.gcount() != 8) throw std::string("footer size cannot be read");
      const uint64_t footer_size = load_u64(buf);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
      CHECK_EQ(footer_size % sizeof(block_header), 0);
#pragma GCC diagnostic pop
      if (footer_size > file_size - 8) throw std::string("footer size out of range");
      const uint64_t data_end = file_size - 8 - footer_size;
      // Clears any state left by the footer-length read before seeking back to where the footer
      // starts.
      fin.clear();
      fin.seekg((std::streamoff)data_end, std::ios_base::beg);
      uint64_t offset = 0;
      uint64_t row = seg.start_row;
      for (uint64_t i = 0; i < footer_size / HEADER_SIZE; ++i) {
        fin.read(buf, HEADER_SIZE);
        if (fin.bad()) read_failed = true;
        fail_if_read_failed(fin);
        // A short read ends parsing quietly and keeps the blocks already read.
        if (fin.fail() || fin.gcount() != (std::streamsize)HEADER_SIZE) break;
        block_info b;
        b.offset = offset;
        b.length = load_u64(buf + 8);
        b.start_row = row;
        b.num_elem = load_u64(buf);
        b.flags = load_u64(buf + 16);
        // Every block must lie inside the data part of the file.
        if (b.offset > data_end || HEADER_SIZE > data_end - b.offset ||
            b.length > data_end - b.offset - HEADER_SIZE) {
          // With data_end 100 and offset 50, the largest accepted length is 26. Each subtraction
          // is guarded by the comparison before it, so none can wrap.
          throw std::string("block outside the data part");
        }
        seg.blocks.push_back(b);
        // The next block's header follows this block's body directly.
        offset += HEADER_SIZE + b.length;
        row += b.num_elem;
      }
    } catch (...) {
      // A malformed file keeps the blocks read so far; a failed read is no
      // shorter file and ends the reader.
      if (read_failed) throw;
      LOG_STREAM(LOG_ERROR) << "Fail loading segment block info on segment " << segmentid
                            << std::endl;
    }
  }
  // Set even after a malformed footer, so the file is not parsed again and later calls see only
  // the blocks accepted so far.
  seg.loaded = true;
}

// Linear scan over the segments. A segment with zero rows has an empty range and never matches.
int64_t block_reader::segment_containing_row(size_t row) {
  for (size_t i = 0; i < index_info.nsegments; ++i) {
    if (segments[i].start_row <= row && row < segments[i].end_row) return (int64_t)i;
  }
  return -1;
}

block_id block_reader::block_containing_row(size_t row) {
  const int64_t s = segment_containing_row(row);
  if (s < 0) return NO_BLOCK;
  const size_t segmentid = (size_t)s;
  load_segment_block_info(segmentid);
  const auto& blocks = segments[segmentid].blocks;
  if (blocks.empty()) return NO_BLOCK;
  // The block whose first row is the greatest not above the row (the last of
  // several that start there, so empty blocks never hide their successor).
  auto it = std::upper_bound(blocks.begin(), blocks.end(), row,
                             [](size_t r, const block_info& b) { return r < b.start_row; });
  // No block starts at or before the row.
  if (it == blocks.begin()) return NO_BLOCK;
  const size_t blockid = (it - blocks.begin()) - 1;
  const block_info& b = blocks[blockid];
  // Catches rows past the last block's elements, e.g. a block starting at row 10 with 5 elements
  // does not hold row 15, since 15 - 10 = 5.
  if (row - b.start_row >= b.num_elem) return NO_BLOCK;
  return block_id(segmentid, blockid);
}

// The segment number is checked inside load_segment_block_info; the block number is checked here.
size_t block_reader::first_row_of_block(block_id block) {
  const size_t segmentid = block.first;
  const size_t blockid = block.second;
  load_segment_block_info(segmentid);
  CHECK_LT(blockid, segments[segmentid].blocks.size());
  return segments[segmentid].blocks[blockid].start_row;
}

size_t block_reader::num_elem_in_block(block_id block) {
  const size_t segmentid = block.first;
  const size_t blockid = block.second;
  load_segment_block_info(segmentid);
  CHECK_LT(blockid, segments[segmentid].blocks.size());
  return segments[segmentid].blocks[blockid].num_elem;
}

size_t block_reader::num_blocks_in_segment(size_t segmentid) {
  load_segment_block_info(segmentid);
  return segments[segmentid].blocks.size();
}

// Results start at -1, and ids naming no parsed block keep it. Locks are always taken in the same
// order, segment io lock before iolock.
std::vector<int64_t> block_reader::read_blocks(const std::vector<block_id>& blocks,
                                               std::vector<std::vector<char>>& out) {
  std::vector<int64_t> ret(blocks.size(), -1);
  out.resize(blocks.size());
  std::unique_lock<std::mutex> io_guard;
  size_t held_segment = size_t(-1);
  for (size_t r = 0; r < blocks.size(); ++r) {
    const size_t segmentid = blocks[r].first;
    const size_t blockid = blocks[r].second;
    load_segment_block_info(segmentid);
    if (blockid >= segments[segmentid].blocks.size()) continue;
    if (segmentid != held_segment) {
      // Release the previous segment's io lock before taking the next one, so
      // that two calls walking segments in opposite orders cannot deadlock.
      // The lock held last is released on every exit by the unique_lock.
      if (io_guard.owns_lock()) io_guard.unlock();
      io_guard = std::unique_lock<std::mutex>(io_data[segmentid].lock);
      held_segment = segmentid;
    }
    segment_io_data& io = io_data[segmentid];
    const block_info& b = segments[segmentid].blocks[blockid];
    // Opened on first use and kept in io_data for later calls on the same segment.
    if (!io.fin) io.fin = std::make_shared<general_ifstream>(index_info.segment_files[segmentid], false);
    general_ifstream& fin = *io.fin;
    if (!fin.good()) continue;  // a stream that failed once stays failed
    fin.seekg((std::streamoff)(b.offset + HEADER_SIZE), std::ios_base::beg);
    std::vector<char>& dest = out[r];
    if (b.flags & FLAG_LZ4) {
      {
        std::lock_guard<std::mutex> global_io(iolock);
        io.compressed.resize(b.length);
        fin.read(io.compressed.data(), (std::streamsize)b.length);
        fail_if_read_failed(fin);
      }
      if (fin.fail() || (uint64_t)fin.gcount() != b.length || b.length > (uint64_t)LZ4_MAX_INPUT_SIZE) {
        continue;
      }
      // The block decompresses to at most the column's block size, and LZ4
      // expands at most about 255 times.
      uint64_t capacity = std::min<uint64_t>(index_info.block_size, b.length * 256 + 64);
      capacity = std::min<uint64_t>(capacity, (uint64_t)INT32_MAX);
      dest.resize(capacity);
      const int n = LZ4_decompress_safe(io.compressed.data(), dest.data(), (int)b.length,
                                        (int)capacity);
      // A negative count means the input is malformed or does not fit the capacity.
      if (n < 0) {
        dest.clear();
        continue;
      }
      dest.resize(n);
      ret[r] = n;
    } else {
      {
        std::lock_guard<std::mutex> global_io(iolock);
        dest.resize(b.length);
        fin.read(dest.data(), (std::streamsize)b.length);
        fail_if_read_failed(fin);
      }
      if (fin.fail() || (uint64_t)fin.gcount() != b.length) {
        dest.clear();
        continue;
      }
      ret[r] = (int64_t)b.length;
    }
  }
  return ret;
}

// Swapping in and out lets the caller's vector keep its capacity with no copy.
int64_t block_reader::read_block(block_id block, std::vector<char>& out) {
  std::vector<std::vector<char>> outs(1);
  outs[0].swap(out);
  std::vector<int64_t> ret = read_blocks({block}, outs);
  out.swap(outs[0]);
  return ret[0];
}

// ---------------------------------------------------------------------------
// Writer

block_writer::block_writer() = default;
block_writer::~block_writer() = default;

// Must come before open_segment, whose check compares the segment number with these sizes.
void block_writer::set_num_segments(size_t nsegments) {
  m_buffers.resize(nsegments);
  m_output_files.resize(nsegments);
  m_headers.resize(nsegments);
}

// Reopening a segment drops the earlier stream and its kept headers, so the footer describes only
// the new file. On failure the entry stays null and later writes fail their check.
void block_writer::open_segment(size_t segmentid, std::string filename) {
  CHECK_LT(segmentid, m_output_files.size());
  m_output_files[segmentid].reset();
  m_headers[segmentid].clear();
  m_output_files[segmentid].reset(new general_ofstream(filename, false));
  if (m_output_files[segmentid]->fail()) {
    m_output_files[segmentid].reset();
    THROW_LOGGED(std::string("Unable to open segment data file ") + sanitize_url(filename));
  }
}

// The header goes out before its body. The header kept for the footer carries the final length and
// flags, so the footer always matches the bytes stored.
size_t block_writer::write_block(size_t segmentid, const char* data, size_t len, size_t num_elem,
                                 uint64_t flags) {
  CHECK_LT(segmentid, m_output_files.size());
  CHECK_TRUE(m_output_files[segmentid] != NULL);
  block_header header;
  header.num_elem = num_elem;
  header.flags = flags;
  const char* stored = data;
  header.length = len;
  if (flags & FLAG_LZ4) {
    std::vector<char>& buf = m_buffers[segmentid];
    // A bound of 0 marks input too large for LZ4, which sends the block down the uncompressed
    // path.
    const int bound = len <= (size_t)LZ4_MAX_INPUT_SIZE ? LZ4_compressBound((int)len) : 0;
    int c = 0;
    if (bound > 0) {
      buf.resize(bound);
      c = LZ4_compress_default(data, buf.data(), (int)len, bound);
    }
    if (c > 0) {
      stored = buf.data();
      header.length = (uint64_t)c;
    } else {
      // Too large for LZ4 (or it failed): store the bytes as they are.
      header.flags &= ~uint64_t(FLAG_LZ4);
    }
  }
  char head[HEADER_SIZE];
  store_header(head, header);
  general_ofstream& fout = *m_output_files[segmentid];
  fout.write(head, HEADER_SIZE);
  fout.write(stored, (std::streamsize)header.length);
  m_headers[segmentid].push_back(header);
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  return header.length;
}

// Three blocks give 72 bytes of headers followed by the value 72 as the length word, which is what
// the reader's footer check expects.
void block_writer::emit_footer(size_t segmentid) {
  CHECK_LT(segmentid, m_output_files.size());
  CHECK_TRUE(m_output_files[segmentid] != NULL);
  general_ofstream& fout = *m_output_files[segmentid];
  char head[HEADER_SIZE];
  for (const auto& h : m_headers[segmentid]) {
    store_header(head, h);
    fout.write(head, HEADER_SIZE);
  }
  const uint64_t footer_size = HEADER_SIZE * m_headers[segmentid].size();
  char len[8];
  for (int i = 0; i < 8; ++i) len[i] = (char)(unsigned char)(footer_size >> (8 * i));
  fout.write(len, 8);
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

// Moving the stream out leaves the entry null, so a later write_block on this segment fails its
// check until the segment is opened again.
void block_writer::close_segment(size_t segmentid) {
  emit_footer(segmentid);
  std::unique_ptr<general_ofstream> fout = std::move(m_output_files[segmentid]);
  fout->close();
  if (fout->fail()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

}  // namespace v1_block_impl
}  // namespace orvane
