/*
 * Writes version-2 segment files and the index metadata that names them. The expected order is
 * init, then open_segment for each segment, then any number of block writes, then close_segment,
 * then write_index_file. A block is LZ4-compressed outside all locks. Its bytes are then appended,
 * padded to a multiple of BLOCK_ALIGNMENT, under that segment's own mutex, which also records the
 * block's offset and its record. close_segment ends each file with a footer listing every column's
 * block records.
 */
#include <gridel/blocks/v2_block_writer.hpp>

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {
namespace v2_block_impl {
namespace {

// Zero bytes for padding; a block needs fewer than BLOCK_ALIGNMENT of them, so one array is always
// enough.
const char padding_bytes[BLOCK_ALIGNMENT] = {0};

// Little-endian on any host: 0x0102 becomes the bytes 02 01 followed by six zeros.
void append_u64(std::vector<char>& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = (char)(unsigned char)(v >> (8 * i));
  out.insert(out.end(), b, b + 8);
}

// Field order must match the 48-byte block_info record layout.
void append_block_info(std::vector<char>& out, const block_info& info) {
  append_u64(out, info.offset);
  append_u64(out, info.length);
  append_u64(out, info.block_size);
  append_u64(out, info.num_elem);
  append_u64(out, info.flags);
  append_u64(out, info.reserved);
}

}  // namespace

// init replaces this pool with one sized to the table, so writes belong after init.
block_writer::block_writer() : m_buffer_pool(new buffer_pool<std::vector<char>>(0)) {}

block_writer::~block_writer() = default;

void block_writer::init(std::string group_index_file, size_t nsegments, size_t ncolumns) {
  m_output_files.assign(nsegments, nullptr);
  m_output_file_locks.clear();
  for (size_t i = 0; i < nsegments; ++i) m_output_file_locks.emplace_back(new std::mutex);
  m_output_bytes_written.assign(nsegments, 0);
  m_blocks.assign(nsegments, std::vector<std::vector<block_info>>(ncolumns));
  // Two buffers (encoding, compression) for each column of each segment,
  // which may all be written at once. The pool only keeps what was in use
  // at one time, so a wide table written by few threads holds few buffers.
  m_buffer_pool.reset(new buffer_pool<std::vector<char>>(2 * nsegments * std::max<size_t>(ncolumns, 1)));

  m_index_info = group_index_file_information();
  m_index_info.group_index_file = group_index_file;
  m_index_info.version = 2;
  m_index_info.nsegments = nsegments;
  m_index_info.segment_files.assign(nsegments, std::string());
  m_index_info.columns.resize(ncolumns);
  for (size_t i = 0; i < ncolumns; ++i) {
    index_file_information& column = m_index_info.columns[i];
    // Column 2 is named group_index_file + ":2". Its segment_files hold only ":2" until
    // open_segment prefixes the segment file name, giving "f:2".
    const std::string suffix = ":" + std::to_string(i);
    column.index_file = group_index_file + suffix;
    column.version = 2;
    column.nsegments = nsegments;
    column.segment_files.assign(nsegments, suffix);
    column.segment_sizes.assign(nsegments, 0);
  }
}

void block_writer::open_segment(size_t segmentid, std::string filename) {
  CHECK_LT(segmentid, m_index_info.nsegments);
  CHECK_TRUE(m_output_files[segmentid] == NULL);
  m_output_files[segmentid] = std::make_shared<general_ofstream>(filename, false);
  m_index_info.segment_files[segmentid] = filename;
  for (size_t i = 0; i < m_index_info.columns.size(); ++i) {
    m_index_info.columns[i].segment_files[segmentid] = filename + ":" + std::to_string(i);
  }
  // On failure the slot is emptied again, so the CHECK above lets the segment be opened later.
  if (m_output_files[segmentid]->fail()) {
    m_output_files[segmentid].reset();
    THROW_LOGGED(std::string("Unable to open segment data file ") + sanitize_url(filename));
  }
}

size_t block_writer::write_block(size_t segment_id, size_t column_id, const char* data,
                                 block_info block) {
  CHECK_LT(segment_id, m_index_info.nsegments);
  CHECK_LT(column_id, m_index_info.columns.size());
  CHECK_TRUE(m_output_files[segment_id] != NULL);

  // Compress outside the segment's lock. Blocks LZ4 cannot take (too large)
  // or that fail to compress are stored raw.
  std::shared_ptr<std::vector<char>> buffer = m_buffer_pool->get_new_buffer();
  const char* stored = data;
  // The block starts out as raw bytes (length equals block_size, LZ4 flag cleared). Only a
  // compression that pays switches it over.
  block.length = block.block_size;
  block.flags &= ~uint64_t(FLAG_LZ4);
  if (block.block_size > 0 && block.block_size <= (uint64_t)LZ4_MAX_INPUT_SIZE) {
    const int bound = LZ4_compressBound((int)block.block_size);
    buffer->resize(bound);
    const int c = LZ4_compress_default(data, buffer->data(), (int)block.block_size, bound);
    // LZ4 returns 0 on failure. A result that is not small enough relative to block_size is
    // dropped in favour of raw storage.
    if (c > 0 && (float)c < (float)block.block_size * COMPRESSION_DISABLE_THRESHOLD) {
      stored = buffer->data();
      block.length = (uint64_t)c;
      block.flags |= FLAG_LZ4;
    }
  }
  // Rounds up to the alignment: a length of 5000 gives padded 8192 and padding 3192; a length of
  // 4096 gives padding 0.
  const size_t padded = (block.length + BLOCK_ALIGNMENT - 1) / BLOCK_ALIGNMENT * BLOCK_ALIGNMENT;
  const size_t padding = padded - block.length;
  bool good;
  {
    std::lock_guard<std::mutex> guard(*m_output_file_locks[segment_id]);
    general_ofstream& fout = *m_output_files[segment_id];
    // Taking the offset and advancing the counter under the lock gives concurrent writers
    // disjoint, aligned ranges. It also keeps each column's records in file order.
    block.offset = m_output_bytes_written[segment_id];
    m_output_bytes_written[segment_id] += padded;
    m_index_info.columns[column_id].segment_sizes[segment_id] += block.num_elem;
    fout.write(stored, block.length);
    if (padding) fout.write(padding_bytes, padding);
    m_blocks[segment_id][column_id].push_back(block);
    good = fout.good();
  }
  // The buffer goes back to the pool before any throw.
  m_buffer_pool->release_buffer(std::move(buffer));
  if (!good) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  // Returns the stored length (compressed or raw), not the padded size.
  return block.length;
}

size_t block_writer::write_typed_block(size_t segment_id, size_t column_id,
                                       const std::vector<flexible_type>& data, block_info block) {
  // The whole vector becomes one piece of a one-piece run.
  const value_piece all{data.data(), data.size()};
  return write_typed_run(segment_id, column_id, value_run(&all, 1, 1), block);
}

size_t block_writer::write_typed_run(size_t segment_id, size_t column_id, const value_run& data,
                                     block_info block) {
  std::shared_ptr<std::vector<char>> buffer = m_buffer_pool->get_new_buffer();
  size_t ret;
  {
    oarchive oarc(*buffer);
    typed_encode_run(data, block, oarc);
    ret = write_block(segment_id, column_id, buffer->data(), block);
  }
  m_buffer_pool->release_buffer(std::move(buffer));
  return ret;
}

// Footer layout: column count, then for each column its block count and 48-byte records. The
// footer's byte length follows it as the file's last 8 bytes. For one column with two blocks, that
// is 8 + 8 + 96 = 112, then 112 itself.
void block_writer::emit_footer(size_t segment_id) {
  std::vector<char> footer;
  const auto& columns = m_blocks[segment_id];
  append_u64(footer, columns.size());
  for (const auto& blocks : columns) {
    append_u64(footer, blocks.size());
    for (const auto& b : blocks) append_block_info(footer, b);
  }
  general_ofstream& fout = *m_output_files[segment_id];
  fout.write(footer.data(), footer.size());
  char len[8];
  for (int i = 0; i < 8; ++i) len[i] = (char)(unsigned char)((uint64_t)footer.size() >> (8 * i));
  fout.write(len, 8);
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

void block_writer::close_segment(size_t segment_id) {
  CHECK_LT(segment_id, m_index_info.nsegments);
  CHECK_TRUE(m_output_files[segment_id] != NULL);
  emit_footer(segment_id);
  // Emptying the slot makes later writes to this segment fail their CHECK.
  std::shared_ptr<general_ofstream> fout = std::move(m_output_files[segment_id]);
  m_output_files[segment_id].reset();
  // Close explicitly so that a failed flush, close or upload is raised here
  // instead of being lost in the destructor.
  fout->close();
  if (fout->fail()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

group_index_file_information& block_writer::get_index_info() { return m_index_info; }

void block_writer::write_index_file() {
  write_array_group_index_file(m_index_info.group_index_file, m_index_info);
}

}  // namespace v2_block_impl
}  // namespace orvane
