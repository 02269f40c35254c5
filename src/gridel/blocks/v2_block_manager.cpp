#include <gridel/blocks/v2_block_manager.hpp>

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/v2_block_manager_buffer.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace v2_block_impl {
namespace {

constexpr size_t NUM_IO_LOCKS = 16;

uint64_t load_u64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t((unsigned char)p[i]) << (8 * i);
  return v;
}

/// Decompressed bytes that likely hold a block's rows up to row_end: the
/// rows' share of the block, with room for what the encoding keeps before
/// the values (missing-value bitmap, lengths, dictionary).
uint64_t window_prefix_guess(const block_info& info, uint64_t row_end) {
  if (info.num_elem == 0 || row_end >= info.num_elem) return info.block_size;
  const uint64_t share = uint64_t((unsigned __int128)info.block_size * row_end / info.num_elem);
  return std::min<uint64_t>(info.block_size, share + info.block_size / 8 + 4096);
}

bool read_exact(general_ifstream& fin, uint64_t offset, char* out, size_t n) {
  fin.clear();
  fin.seekg((std::streamoff)offset, std::ios_base::beg);
  if (fin.fail()) return false;
  fin.read(out, (std::streamsize)n);
  fail_if_read_failed(fin);
  return !fin.fail() && (size_t)fin.gcount() == n;
}

/// Reads the footer from its file in bounded pieces, so that what is held in
/// memory grows only with records already read and checked.
class footer_source {
 public:
  footer_source(general_ifstream& fin, uint64_t start, uint64_t length)
      : fin(fin), next_file_pos(start), unread_in_file(length), left(length) {}

  /// Footer bytes not yet taken.
  uint64_t remaining() const { return left; }

  /// The next n bytes (n at most PIECE) of the footer.
  const char* take(size_t n) {
    if (left < n) throw std::string("footer ends early");
    if (buffer.size() - used < n) refill();
    const char* p = buffer.data() + used;
    used += n;
    left -= n;
    return p;
  }

  static constexpr size_t PIECE = 64 * 1024;

 private:
  void refill() {
    buffer.erase(buffer.begin(), buffer.begin() + used);
    used = 0;
    const size_t n = size_t(std::min<uint64_t>(PIECE, unread_in_file));
    const size_t kept = buffer.size();
    buffer.resize(kept + n);
    if (!read_exact(fin, next_file_pos, buffer.data() + kept, n)) {
      throw std::string("footer cannot be read");
    }
    next_file_pos += n;
    unread_in_file -= n;
  }

  general_ifstream& fin;
  uint64_t next_file_pos;
  uint64_t unread_in_file;
  uint64_t left;
  std::vector<char> buffer;
  size_t used = 0;
};

/// Parses and validates a footer; every record must lie inside the data part
/// [0, data_end) at an offset the format aligns to 4096 bytes. Counts are
/// checked against the bytes still left before anything is sized by them.
/// Throws a reason on failure.
std::vector<std::vector<block_info>> parse_footer(footer_source& footer, uint64_t data_end) {
  auto take_u64 = [&]() { return load_u64(footer.take(8)); };
  const uint64_t ncolumns = take_u64();
  if (ncolumns > footer.remaining() / 8) throw std::string("column count does not fit the footer");
  std::vector<std::vector<block_info>> blocks;
  for (uint64_t c = 0; c < ncolumns; ++c) {
    // Every column still to come needs at least its count.
    const uint64_t nblocks = take_u64();
    const uint64_t later_counts = (ncolumns - c - 1) * 8;
    if (footer.remaining() < later_counts ||
        nblocks > (footer.remaining() - later_counts) / sizeof(block_info)) {
      throw std::string("block count does not fit the footer");
    }
    blocks.emplace_back();
    std::vector<block_info>& column = blocks.back();
    for (uint64_t i = 0; i < nblocks; ++i) {
      const char* record = footer.take(sizeof(block_info));
      block_info b;
      b.offset = load_u64(record);
      b.length = load_u64(record + 8);
      b.block_size = load_u64(record + 16);
      b.num_elem = load_u64(record + 24);
      b.flags = load_u64(record + 32);
      b.reserved = load_u64(record + 40);
      if (b.offset > data_end || b.length > data_end - b.offset) {
        throw std::string("block record outside the data part");
      }
      if (b.offset % BLOCK_ALIGNMENT != 0) throw std::string("block record not aligned");
      if (!(b.flags & FLAG_LZ4) && b.length != b.block_size) {
        throw std::string("uncompressed block sizes differ");
      }
      if (b.flags & FLAG_LZ4) {
        // LZ4 expands at most about 255 times; a larger claimed size is bogus.
        if (b.length > (uint64_t)LZ4_MAX_INPUT_SIZE || b.block_size > (uint64_t)INT32_MAX ||
            b.block_size > b.length * 256 + 64) {
          throw std::string("compressed block sizes out of range");
        }
      }
      column.push_back(b);
    }
  }
  if (footer.remaining() != 0) throw std::string("footer length does not match its contents");
  return blocks;
}

}  // namespace

unfair_lock* get_io_locks() {
  // Never destroyed: reads may still run on other threads while the process exits.
  static unfair_lock* locks = new unfair_lock[NUM_IO_LOCKS];
  return locks;
}

block_manager& block_manager::get_instance() {
  static block_manager instance;
  return instance;
}

block_manager::block_manager() : m_buffer_pool(GRIDEL_BLOCK_MANAGER_BLOCK_BUFFER_COUNT) {}

block_manager::~block_manager() = default;

column_locator block_manager::open_column(std::string column_file) {
  auto parsed = parse_v2_segment_filename(column_file);
  const std::string& filename = parsed.first;
  const size_t column_id = parsed.second == size_t(-1) ? 0 : parsed.second;

  std::lock_guard<std::mutex> guard(m_global_lock);
  size_t segment_id;
  auto found = m_file_to_segments.find(filename);
  if (found != m_file_to_segments.end()) {
    segment_id = found->second;
  } else {
    segment_id = m_next_segment_id++;
    auto seg = std::make_shared<segment>();
    seg->filename = filename;
    const int64_t io_id = fileio::get_io_parallelism_id(filename);
    seg->io_id = io_id == -1 ? -1 : io_id % (int64_t)NUM_IO_LOCKS;
    m_segments[segment_id] = seg;
    m_file_to_segments[filename] = segment_id;
    try {
      init_segment(seg);
    } catch (...) {
      // Leave no half-initialised entry behind.
      m_segments.erase(segment_id);
      m_file_to_segments.erase(filename);
      throw;
    }
  }
  auto it = find_open_segment(segment_id);
  it->second->open_columns.fetch_add(1);
  return column_locator(segment_id, column_id);
}

block_manager::segment_map::iterator block_manager::find_open_segment(size_t segment_id) {
  auto it = m_segments.find(segment_id);
  if (it == m_segments.end()) {
    try {
      CHECK_TRUE(m_segments[segment_id] != NULL);
    } catch (...) {
      m_segments.erase(segment_id);
      throw;
    }
  }
  return it;
}

void block_manager::close_column(column_locator loc) {
  const size_t segment_id = loc.first;
  std::lock_guard<std::mutex> guard(m_global_lock);
  auto it = find_open_segment(segment_id);
  std::shared_ptr<segment> seg = it->second;
  bool forget = false;
  {
    std::lock_guard<std::mutex> seg_guard(seg->lock);
    if (seg->open_columns.fetch_sub(1) == 1) {
      forget = true;
      LOG_STREAM(LOG_DEBUG) << "Closing " << sanitize_url(seg->filename) << std::endl;
      for (auto f = m_file_to_segments.begin(); f != m_file_to_segments.end();) {
        if (f->first == seg->filename) {
          f = m_file_to_segments.erase(f);
        } else {
          ++f;
        }
      }
      std::lock_guard<std::mutex> handle_guard(m_handle_lock);
      if (auto handle = seg->handle.lock()) handle->close();
    }
  }
  if (forget) m_segments.erase(segment_id);
}

size_t block_manager::num_columns_in_segment(column_locator loc) {
  return get_segment(loc.first)->blocks.size();
}

size_t block_manager::num_blocks_in_column(column_locator loc) {
  std::shared_ptr<segment> seg = get_segment(loc.first);
  const size_t column_id = loc.second;
  CHECK_LT(column_id, seg->blocks.size());
  return seg->blocks[column_id].size();
}

block_info* block_manager::get_block_info(block_locator loc) {
  std::shared_ptr<segment> seg = get_segment(std::get<0>(loc));
  const size_t column_id = std::get<1>(loc);
  const size_t block_id = std::get<2>(loc);
  CHECK_LT(column_id, seg->blocks.size());
  CHECK_LT(block_id, seg->blocks[column_id].size());
  return &seg->blocks[column_id][block_id];
}

std::shared_ptr<std::vector<char>> block_manager::read_block(block_locator loc,
                                                             block_info** ret_info) {
  block_info* info = nullptr;
  std::shared_ptr<std::vector<char>> buffer = read_stored_bytes(loc, &info);
  if (ret_info) *ret_info = info;
  if (!buffer) return nullptr;
  if (info->flags & FLAG_LZ4) {
    std::shared_ptr<std::vector<char>> decompressed = m_buffer_pool.get_new_buffer();
    decompressed->resize(info->block_size);
    const bool ok = decompress(*info, *buffer, decompressed->data());
    recycle_buffer(std::move(buffer));
    if (!ok) {
      recycle_buffer(std::move(decompressed));
      return nullptr;
    }
    return decompressed;
  }
  return buffer;
}

bool block_manager::decompress(const block_info& info, const std::vector<char>& stored,
                               char* out) {
  const int n = LZ4_decompress_safe(stored.data(), out, (int)info.length, (int)info.block_size);
  // Anything but exactly the recorded size is a failed read.
  return n >= 0 && (uint64_t)n == info.block_size;
}

std::shared_ptr<std::vector<char>> block_manager::read_stored_bytes(block_locator loc,
                                                                    block_info** ret_info) {
  std::shared_ptr<segment> seg = get_segment(std::get<0>(loc));
  const size_t column_id = std::get<1>(loc);
  const size_t block_id = std::get<2>(loc);
  if (column_id >= seg->blocks.size() || block_id >= seg->blocks[column_id].size()) {
    return nullptr;
  }
  block_info& info = seg->blocks[column_id][block_id];
  if (ret_info) *ret_info = &info;

  std::shared_ptr<std::vector<char>> buffer = m_buffer_pool.get_new_buffer();
  buffer->resize(info.length);
  bool ok;
  {
    std::lock_guard<std::mutex> seg_guard(seg->lock);
    std::shared_ptr<general_ifstream> fin = get_segment_file_handle(seg);
    const bool use_io_lock = GRIDEL_IO_READ_LOCK != 0 &&
                             seg->file_size > GRIDEL_IO_LOCK_FILE_SIZE_THRESHOLD &&
                             seg->io_id != -1;
    if (use_io_lock) {
      std::lock_guard<unfair_lock> io_guard(get_io_locks()[seg->io_id]);
      ok = read_exact(*fin, info.offset, buffer->data(), info.length);
    } else {
      ok = read_exact(*fin, info.offset, buffer->data(), info.length);
    }
  }
  if (!ok) {
    recycle_buffer(std::move(buffer));
    return nullptr;
  }
  return buffer;
}

bool block_manager::read_typed_block(block_locator loc, std::vector<flexible_type>& ret,
                                     block_info** ret_info, flex_type_enum* kind) {
  return read_and_decode(loc, 0, uint64_t(-1), ret, ret_info, kind);
}

bool block_manager::read_block_into(block_locator loc, decompression_scratch& scratch,
                                    const char*& bytes, size_t& length, block_info*& info) {
  info = nullptr;
  std::shared_ptr<std::vector<char>> stored = read_stored_bytes(loc, &info);
  if (!stored) return false;
  char* out;
  bool ok = true;
  if (info->flags & FLAG_LZ4) {
    out = scratch.reserve(info->block_size);
    ok = decompress(*info, *stored, out);
    length = info->block_size;
  } else {
    out = scratch.reserve(stored->size());
    if (!stored->empty()) std::memcpy(out, stored->data(), stored->size());
    length = stored->size();
  }
  recycle_buffer(std::move(stored));
  bytes = out;
  return ok;
}

bool block_manager::read_block_prefix_into(block_locator loc, uint64_t row_end,
                                           decompression_scratch& scratch, const char*& bytes,
                                           size_t& length, block_info*& info) {
  info = nullptr;
  std::shared_ptr<std::vector<char>> stored = read_stored_bytes(loc, &info);
  if (!stored) return false;
  char* out;
  bool ok = true;
  const uint64_t guess = (info->flags & FLAG_LZ4) ? window_prefix_guess(*info, row_end) : 0;
  // Decompression that may stop early runs slower per byte: a prefix of
  // most of the block costs more than the whole.
  if (!(info->flags & FLAG_LZ4)) {
    out = scratch.reserve(stored->size());
    if (!stored->empty()) std::memcpy(out, stored->data(), stored->size());
    length = stored->size();
  } else if (guess < info->block_size / 2) {
    out = scratch.reserve(info->block_size);
    const int n = LZ4_decompress_safe_partial(stored->data(), out, (int)info->length, (int)guess,
                                              (int)info->block_size);
    ok = n > 0;
    length = ok ? size_t(n) : 0;
  } else {
    out = scratch.reserve(info->block_size);
    ok = decompress(*info, *stored, out);
    length = info->block_size;
  }
  recycle_buffer(std::move(stored));
  bytes = out;
  return ok;
}

bool block_manager::read_typed_block_rows(block_locator loc, uint64_t row_begin,
                                          uint64_t row_end, std::vector<flexible_type>& ret,
                                          flex_type_enum* kind) {
  block_info* info = nullptr;
  std::shared_ptr<std::vector<char>> stored = read_stored_bytes(loc, &info);
  if (!stored) return false;
  struct give_back {
    block_manager& manager;
    std::shared_ptr<std::vector<char>>& buffer;
    ~give_back() { manager.recycle_buffer(std::move(buffer)); }
  } stored_back{*this, stored};
  if (!(info->flags & FLAG_LZ4)) {
    return typed_decode_window(*info, stored->data(), stored->size(), row_begin, row_end, ret, kind) ||
           typed_decode_rows(*info, stored->data(), stored->size(), row_begin, row_end, ret, kind);
  }
  decompression_buffer decompressed(info->block_size);
  // Rows early in a block need only the start of it: decompression stops
  // at a guess of where the window ends, and goes on to the whole block
  // only when that was too short. (Decompression that may stop early runs
  // slower per byte: a prefix of most of the block costs more than the
  // whole.)
  const uint64_t guess = window_prefix_guess(*info, row_end);
  if (guess < info->block_size / 2) {
    const int n = LZ4_decompress_safe_partial(stored->data(), decompressed.data(), (int)info->length,
                                              (int)guess, (int)info->block_size);
    if (n > 0 &&
        typed_decode_window(*info, decompressed.data(), size_t(n), row_begin, row_end, ret, kind)) {
      return true;
    }
  }
  if (!decompress(*info, *stored, decompressed.data())) return false;
  // The whole block's verdict, and its message, come from the walk of the
  // whole block when the window cannot be read from it.
  return typed_decode_window(*info, decompressed.data(), info->block_size, row_begin, row_end, ret,
                             kind) ||
         typed_decode_rows(*info, decompressed.data(), info->block_size, row_begin, row_end, ret,
                           kind);
}

bool block_manager::read_and_decode(block_locator loc, uint64_t row_begin, uint64_t row_end,
                                    std::vector<flexible_type>& ret, block_info** ret_info,
                                    flex_type_enum* kind) {
  block_info* info = nullptr;
  std::shared_ptr<std::vector<char>> buffer = read_stored_bytes(loc, &info);
  if (ret_info) *ret_info = info;
  if (!buffer) return false;
  // A decompressed block lives only while it is decoded: it goes to storage
  // that is not zero-filled first, since decompression writes every byte.
  // (Whole-table reads go through here block after block, and the heap hands
  // the same pages back; a ranged read maps its own, see
  // read_typed_block_rows.)
  std::unique_ptr<char[]> decompressed;
  const char* bytes = buffer->data();
  size_t length = buffer->size();
  if (info->flags & FLAG_LZ4) {
    decompressed.reset(new char[info->block_size]);
    char* out = decompressed.get();
    const bool decompressed_ok = decompress(*info, *buffer, out);
    recycle_buffer(std::move(buffer));
    if (!decompressed_ok) return false;
    bytes = out;
    length = info->block_size;
  }
  bool ok;
  try {
    ok = typed_decode_rows(*info, bytes, length, row_begin, row_end, ret, kind);
  } catch (...) {
    if (buffer) recycle_buffer(std::move(buffer));
    throw;
  }
  if (buffer) recycle_buffer(std::move(buffer));
  return ok;
}

void block_manager::release_buffer(std::shared_ptr<std::vector<char>>&& buf) {
  recycle_buffer(std::move(buf));
}

void block_manager::recycle_buffer(std::shared_ptr<std::vector<char>>&& buf) {
  // Blocks are usually far smaller than this, but a column of highly
  // compressible values can hold hundreds of thousands of cells in one block,
  // megabytes once decompressed. Kept in the pool, such a buffer would stay
  // allocated, idle, for as long as the process runs; it is freed instead.
  if (buf && buf->capacity() > MAX_POOLED_BUFFER_BYTES) std::vector<char>().swap(*buf);
  m_buffer_pool.release_buffer(std::move(buf));
}

size_t block_manager::pooled_buffer_bytes() { return m_buffer_pool.held_capacity(); }

size_t block_manager::num_open_segments() {
  std::lock_guard<std::mutex> guard(m_global_lock);
  return m_segments.size();
}

size_t block_manager::num_pooled_handles() {
  std::lock_guard<std::mutex> guard(m_handle_lock);
  return m_file_handle_pool.size();
}

size_t block_manager::open_column_count(size_t segment_id) {
  std::lock_guard<std::mutex> guard(m_global_lock);
  auto it = m_segments.find(segment_id);
  return it == m_segments.end() ? 0 : it->second->open_columns.load();
}

std::shared_ptr<block_manager::segment> block_manager::get_segment(size_t segment_id) {
  std::lock_guard<std::mutex> guard(m_global_lock);
  auto it = m_segments.find(segment_id);
  if (it == m_segments.end()) {
    THROW_LOGGED(std::string("Segment is not open: ") + std::to_string(segment_id));
  }
  return it->second;
}

void block_manager::init_segment(const std::shared_ptr<segment>& seg) {
  if (seg->inited) return;
  std::lock_guard<std::mutex> seg_guard(seg->lock);
  if (seg->inited) return;
  const std::string shown = sanitize_url(seg->filename);
  auto fail = [&](const std::string& why) {
    THROW_LOGGED(std::string("Malformed segment file ") + shown + ": " + why);
  };
  std::shared_ptr<general_ifstream> fin = get_segment_file_handle(seg);
  const uint64_t file_size = fin->file_size();
  if (file_size == uint64_t(-1)) fail("size cannot be measured");
  if (file_size < 8) fail("file too short");
  char len_bytes[8];
  if (!read_exact(*fin, file_size - 8, len_bytes, 8)) fail("footer length cannot be read");
  const uint64_t footer_len = load_u64(len_bytes);
  if (footer_len < 8 || footer_len > file_size - 8) fail("footer length out of range");
  try {
    footer_source footer(*fin, file_size - 8 - footer_len, footer_len);
    seg->blocks = parse_footer(footer, file_size - 8 - footer_len);
  } catch (std::string& why) {
    fin->clear();
    fail(why);
  }
  fin->clear();
  seg->file_size = file_size;
  seg->inited = true;
}

std::shared_ptr<general_ifstream> block_manager::get_segment_file_handle(
    const std::shared_ptr<segment>& seg) {
  std::shared_ptr<general_ifstream> fin = seg->handle.lock();
  if (!fin) {
    fin = get_new_file_handle(seg->filename);
    seg->handle = fin;
  }
  fin->clear();
  return fin;
}

std::shared_ptr<general_ifstream> block_manager::get_new_file_handle(const std::string& filename) {
  std::lock_guard<std::mutex> guard(m_handle_lock);
  LOG_STREAM(LOG_DEBUG) << "Opening " << sanitize_url(filename) << std::endl;
  auto fin = std::make_shared<general_ifstream>(filename, false);
  // A bound lowered at run time takes effect at once: drop the oldest streams
  // until the pool holds no more than the bound, then add the new one.
  while (!m_file_handle_pool.empty() &&
         (int64_t)m_file_handle_pool.size() > GRIDEL_FILE_HANDLE_POOL_SIZE) {
    m_file_handle_pool.pop_front();
  }
  m_file_handle_pool.push_back(fin);
  return fin;
}

}  // namespace v2_block_impl
}  // namespace orvane
