/*
 * Reads columns in the version-1 format. read_rows bounds the range by the summed segment sizes;
 * cache_rows then loads in one batch every block the range touches that is not cached yet, and
 * add_rows_from_block decodes each block's share in turn, starting from the nearest remembered
 * byte position. block_cache is shared between threads under cache_lock, while each block's
 * bookmarks sit under that block's own lock. open must come before any read, and close empties the
 * cache so that a reopened reader starts clean.
 */
#include <gridel/columns/vellis_format_reader_v1.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include <lz4.h>

#include <gridel/columns/column_type_check.hpp>
#include <gridel/columns/damaged_column_messages.hpp>
#include <logger/assertions.hpp>
#include <serialization/iarchive.hpp>
#include <util/cancel.hpp>

namespace orvane {

using reader_v1 = vellis_format_reader_v1<flexible_type>;

namespace {
// add_rows_from_block returns this when no block holds the row, and read_rows turns it into an
// error.
constexpr uint64_t NO_ROWS = std::numeric_limits<uint64_t>::max();
// is_block treats a block address whose first part equals this as no block.
constexpr size_t NO_BLOCK = std::numeric_limits<size_t>::max();

bool is_block(const v1_block_impl::block_id& b) { return b.first != NO_BLOCK; }

std::string block_text(const v1_block_impl::block_id& b) {
  return std::to_string(b.first) + ":" + std::to_string(b.second);
}
}  // namespace

reader_v1::vellis_format_reader_v1() : cache_timer(std::chrono::steady_clock::now()) {}

reader_v1::~vellis_format_reader_v1() {
  close();
  std::lock_guard<std::mutex> guard(cache_lock);
  block_cache.clear();
}

// Stamps for last_access; the steady clock never runs backwards, so older stamps always compare
// smaller.
double reader_v1::seconds_since_start() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - cache_timer).count();
}

void reader_v1::open_record(index_file_information index) {
  // Blocks are decompressed into buffers of their recorded size; a size
  // beyond what LZ4 handles cannot come from a valid column.
  if (index.block_size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    THROW_LOGGED(std::string("Invalid vellis block size ") + std::to_string(index.block_size));
  }
  column_kind = indexed_column_kind(index);
  index_info = std::move(index);
  reader.init(index_info);
  array_open = true;
}

void reader_v1::open(index_file_information index) {
  // A column opened from a record has no index file name, so get_index_file returns an empty
  // string.
  opened_index_file.clear();
  CHECK_MESSAGE(!array_open, "vellis already open");
  open_record(std::move(index));
}

void reader_v1::open(std::string index_file) {
  opened_index_file = index_file;
  CHECK_MESSAGE(!array_open, "vellis already open");
  open_record(read_index_file(index_file));
}

void reader_v1::close() {
  if (!array_open) return;
  index_info = index_file_information();
  array_open = false;
  // A reader opened again must never serve blocks of the previous column.
  std::lock_guard<std::mutex> guard(cache_lock);
  block_cache.clear();
}

uint64_t reader_v1::num_segments() const {
  CHECK_MESSAGE(array_open, "vellis not open");
  return index_info.nsegments;
}

uint64_t reader_v1::segment_size(uint64_t segmentid) const {
  CHECK_MESSAGE(array_open, "vellis not open");
  CHECK_COMPARE(segmentid, <, index_info.nsegments);
  return index_info.segment_sizes[segmentid];
}

std::string reader_v1::get_index_file() const { return opened_index_file; }

const index_file_information& reader_v1::get_index_info() const { return index_info; }

size_t reader_v1::num_cached_blocks() {
  std::lock_guard<std::mutex> guard(cache_lock);
  return block_cache.size();
}

uint64_t reader_v1::read_rows(uint64_t row_start, uint64_t row_end,
                              std::vector<flexible_type>& out) {
  out.clear();
  uint64_t num_rows = 0;
  if (array_open) {
    for (size_t size : index_info.segment_sizes) num_rows += size;
  }
  // Example: segment sizes {3, 4} give 7 rows, so read_rows(5, 100) reads rows 5 and 6 and returns
  // 2. A closed reader counts 0 rows and reads nothing.
  row_end = std::min(row_end, num_rows);
  // An empty range, also one at or past the end, reads nothing.
  if (row_start >= row_end) return 0;
  // Every missing block is fetched in one read_blocks call, not one call per block in the loop
  // below.
  cache_rows(row_start, row_end);
  uint64_t row = row_start;
  while (row < row_end) {
    uint64_t added = add_rows_from_block(row, row_end, out);
    // A row inside the column that no block holds is a damaged column, not
    // a shorter result.
    if (added == NO_ROWS || added == 0) {
      THROW_LOGGED(std::string("Unable to read row at ") + std::to_string(row));
    }
    row += added;
    // Cancellation is checked once per block, after its rows are added.
    if (quillnet::must_cancel()) throw std::string("Cancelled by user.");
  }
  return out.size();
}

void reader_v1::cache_rows(uint64_t row_start, uint64_t row_end) {
  // The range's first row must lie in a block before anything is loaded.
  if (!is_block(reader.block_containing_row(row_start))) {
    THROW_LOGGED(std::string("Unable to read row at ") + std::to_string(row_start));
  }
  std::vector<block_address> missing;
  uint64_t row = row_start;
  while (row < row_end) {
    block_address b = reader.block_containing_row(row);
    if (!is_block(b)) return;
    uint64_t block_end = reader.first_row_of_block(b) + reader.num_elem_in_block(b);
    // No block holds this row; the reads below report it.
    if (block_end <= row) return;
    {
      std::lock_guard<std::mutex> guard(cache_lock);
      // Only presence is checked here; if another thread caches the same block meanwhile,
      // cache_blocks overwrites that entry.
      if (block_cache.count(b) == 0) missing.push_back(b);
    }
    // Example: a block holding rows 0..99 and range [50, 250) move row to 100, the first row of
    // the next block.
    row = std::min(row_end, block_end);
  }
  cache_blocks(missing);
}

std::vector<std::shared_ptr<reader_v1::block_cache_data>> reader_v1::cache_blocks(
    const std::vector<block_address>& blocks) {
  std::vector<std::shared_ptr<block_cache_data>> ret;
  if (blocks.empty()) return ret;
  std::vector<std::vector<char>> buffers(blocks.size());
  // Each length is the byte count read into its buffer. A missing, negative or oversized length
  // means that block failed.
  std::vector<int64_t> lengths = reader.read_blocks(blocks, buffers);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i >= lengths.size() || lengths[i] < 0 ||
        static_cast<uint64_t>(lengths[i]) > buffers[i].size()) {
      throw std::string("Failed to fetch block ") + block_text(blocks[i]);
    }
    auto data = std::make_shared<block_cache_data>();
    data->buffer = std::move(buffers[i]);
    data->buffer.resize(static_cast<size_t>(lengths[i]));
    uint64_t first_row = reader.first_row_of_block(blocks[i]);
    // Two bookmarks: the first row at byte 0, and one past the last row at the buffer's end.
    // Example: first row 200, 50 values, 1000 bytes give {200:0, 250:1000}.
    data->row_to_offset[first_row] = 0;
    data->row_to_offset[first_row + reader.num_elem_in_block(blocks[i])] = data->buffer.size();
    data->last_access = seconds_since_start();
    {
      std::lock_guard<std::mutex> guard(cache_lock);
      block_cache[blocks[i]] = data;
    }
    ret.push_back(std::move(data));
  }
  return ret;
}

std::shared_ptr<reader_v1::block_cache_data> reader_v1::fetch_block(block_address block) {
  {
    std::lock_guard<std::mutex> guard(cache_lock);
    // The oldest stamp is found by a linear scan. A reader still holding an evicted block's
    // shared_ptr keeps its bytes alive.
    while (block_cache.size() > MAX_CACHED_BLOCKS) {
      auto oldest = block_cache.begin();
      for (auto it = block_cache.begin(); it != block_cache.end(); ++it) {
        if (it->second->last_access < oldest->second->last_access) oldest = it;
      }
      block_cache.erase(oldest);
    }
    auto found = block_cache.find(block);
    if (found != block_cache.end()) {
      found->second->last_access = seconds_since_start();
      return found->second;
    }
  }
  // A block that is not cached is loaded alone, outside cache_lock.
  return cache_blocks({block})[0];
}

uint64_t reader_v1::add_rows_from_block(uint64_t row, uint64_t row_end,
                                        std::vector<flexible_type>& out) {
  block_address b = reader.block_containing_row(row);
  if (!is_block(b)) return NO_ROWS;
  const uint64_t block_end = reader.first_row_of_block(b) + reader.num_elem_in_block(b);
  if (block_end <= row) return NO_ROWS;
  std::shared_ptr<block_cache_data> block = fetch_block(b);

  uint64_t start_row;
  size_t start_offset;
  {
    std::lock_guard<std::mutex> guard(block->lock);
    // The bookmark with the greatest row not above the requested one.
    auto iter = block->row_to_offset.upper_bound(row);
    if (iter == block->row_to_offset.begin()) {
      iter = block->row_to_offset.end();
    } else {
      --iter;
    }
    CHECK_TRUE(iter != block->row_to_offset.end());
    start_row = iter->first;
    start_offset = iter->second;
  }
  if (start_offset > block->buffer.size()) {
    throw std::string("Failed to fetch block ") + block_text(b);
  }

  // Decoding reads only the block's bytes; a value running past them fails.
  iarchive iarc(block->buffer.data() + start_offset, block->buffer.size() - start_offset);
  flexible_type skipped;
  // Rows between the bookmark and the requested row are decoded and thrown away; 10 values in the
  // example above.
  for (uint64_t r = start_row; r < row; ++r) skipped.load(iarc);
  const uint64_t last = std::min(row_end, block_end);
  for (uint64_t r = row; r < last; ++r) {
    out.emplace_back();
    out.back().load(iarc);
    const flex_type_enum held = out.back().get_type();
    // Every value is checked against the column's kind.
    if (!kind_fits_column(column_kind, held)) {
      THROW_LOGGED(value_type_mismatch(index_info, column_kind, held, r));
    }
  }

  if (row_end < block_end) {
    std::lock_guard<std::mutex> guard(block->lock);
    // Records where the decoding stopped, so that a later read starting at row last skips nothing.
    block->row_to_offset[last] = start_offset + iarc.offset;
  } else {
    // Read to its end: the block is done with; its memory goes with the
    // last reader still holding it.
    std::lock_guard<std::mutex> guard(cache_lock);
    auto found = block_cache.find(b);
    // The entry is erased only if it is still this data and not one reloaded by another thread.
    if (found != block_cache.end() && found->second == block) block_cache.erase(found);
  }
  // At least 1, since row is below both row_end and block_end.
  return last - row;
}

}  // namespace orvane
