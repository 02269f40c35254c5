#include <gridel/columns/vellis_format_reader_v2.hpp>

#include <algorithm>
#include <utility>

#include <gridel/columns/column_type_check.hpp>
#include <gridel/columns/damaged_column_messages.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <logger/assertions.hpp>
#include <random/random.hpp>
#include <util/cancel.hpp>

namespace orvane {

using reader_v2 = vellis_format_reader_v2<flexible_type>;

namespace {
// Vectors a column keeps for its next blocks.
constexpr size_t MAX_SPARE_VECTORS = 2;
// Storage of windowed blocks a column keeps for its next ones.
constexpr size_t MAX_SPARE_STREAMS = 2;

// Values that differ take at least a bit each, and so does a row's bit in
// the missing-value bitmap: a block of more than eight rows per byte holds
// them as runs of one value or of missing values, whose bytes can describe
// any count. Blocks of few rows are decoded whole all the same.
bool holds_runs(const v2_block_impl::block_info& info) {
  return info.num_elem > reader_v2::DEFAULT_IN_ORDER_WINDOW && info.num_elem / 8 > info.block_size;
}
}  // namespace

buffer_pool<std::vector<flexible_type>>& reader_v2::value_buffer_pool() {
  static buffer_pool<std::vector<flexible_type>> pool(128);
  return pool;
}

reader_v2::vellis_format_reader_v2(v2_block_impl::block_manager& block_manager)
    : m_block_manager(block_manager) {}

reader_v2::~vellis_format_reader_v2() {
  try {
    close();
  } catch (...) {
    // The block manager's own checks cannot be reported from a destructor.
  }
}

void reader_v2::reset_cache(uint64_t nblocks) {
  m_cache.reset(nblocks ? new cache_entry[nblocks] : nullptr);
  m_cached_words = (nblocks + 63) / 64;
  m_cached_blocks.reset(m_cached_words ? new std::atomic<uint64_t>[m_cached_words] : nullptr);
  for (uint64_t i = 0; i < m_cached_words; ++i) m_cached_blocks[i].store(0);
  m_num_cached_blocks.store(0);
}

void reader_v2::open(index_file_information index) {
  close();
  m_index_info = std::move(index);
  m_column_kind = flex_type_enum::UNDEFINED;
  m_num_rows = 0;
  m_block_first_rows.clear();
  m_block_locators.clear();
  m_run_blocks.clear();
  m_segment_columns.clear();
  m_num_block_loads.store(0);
  m_num_decoded_values.store(0);
  // Counts are summed saturating: a sum past 64 bits must not wrap round to
  // the count the index gives.
  auto add = [](uint64_t& sum, uint64_t n) {
    if (__builtin_add_overflow(sum, n, &sum)) sum = UINT64_MAX;
  };
  uint64_t row_count = 0;
  std::vector<uint64_t> segment_rows;
  for (const std::string& segment_file : m_index_info.segment_files) {
    column_locator loc = m_block_manager.open_column(segment_file);
    m_segment_columns.push_back(loc);
    check_group_column_count(m_index_info, m_block_manager.num_columns_in_segment(loc));
    const size_t nblocks = m_block_manager.num_blocks_in_column(loc);
    segment_rows.push_back(0);
    for (size_t b = 0; b < nblocks; ++b) {
      block_locator block(loc.first, loc.second, b);
      const v2_block_impl::block_info& info = *m_block_manager.get_block_info(block);
      m_block_first_rows.push_back(row_count);
      add(row_count, info.num_elem);
      add(segment_rows.back(), info.num_elem);
      m_run_blocks.push_back(holds_runs(info));
      m_block_locators.push_back(block);
    }
  }
  for (size_t size : m_index_info.segment_sizes) add(m_num_rows, size);
  // Each block's kind is compared with it as the block is decoded.
  m_column_kind = indexed_column_kind(m_index_info);
  reset_cache(m_block_locators.size());
  m_block_first_rows.push_back(m_num_rows);
  if (m_num_rows != row_count || row_count == UINT64_MAX) {
    THROW_LOGGED(row_count_mismatch(m_index_info, m_num_rows, row_count));
  }
  // Rows that one segment's blocks hold and another's lack would put every
  // row between them out of place, though the totals agree.
  for (size_t k = 0; k < segment_rows.size() && k < m_index_info.segment_sizes.size(); ++k) {
    if (segment_rows[k] != m_index_info.segment_sizes[k]) {
      THROW_LOGGED(segment_row_count_mismatch(m_index_info, k, m_index_info.segment_sizes[k],
                                              segment_rows[k]));
    }
  }
}

void reader_v2::open(std::string index_file) { open(read_index_file(index_file)); }

void reader_v2::close() {
  for (const column_locator& loc : m_segment_columns) m_block_manager.close_column(loc);
  m_segment_columns.clear();
  const uint64_t nblocks = m_block_locators.size();
  for (uint64_t i = 0; m_cache && i < nblocks; ++i) {
    if (m_cache[i].values) value_buffer_pool().release_buffer(std::move(m_cache[i].values));
  }
  // The block tables describe files this reader no longer holds open: a read
  // after close sees an empty column.
  m_block_locators.clear();
  m_block_first_rows.clear();
  m_run_blocks.clear();
  m_num_rows = 0;
  reset_cache(0);
  std::lock_guard<mutex> guard(m_spare_lock);
  for (auto& values : m_spare_values) value_buffer_pool().release_buffer(std::move(values));
  m_spare_values.clear();
  m_spare_streams.clear();
}

uint64_t reader_v2::num_segments() const { return m_index_info.nsegments; }

uint64_t reader_v2::segment_size(uint64_t segmentid) const {
  return m_index_info.segment_sizes[segmentid];
}

std::string reader_v2::get_index_file() const { return m_index_info.index_file; }

const index_file_information& reader_v2::get_index_info() const { return m_index_info; }

uint64_t reader_v2::read_rows(uint64_t row_start, uint64_t row_end,
                              std::vector<flexible_type>& out) {
  row_end = std::min(row_end, m_num_rows);
  if (row_start >= row_end) {
    out.clear();
    return 0;
  }
  out.resize(row_end - row_start);
  fetch_rows_from_cache(row_start, row_end, out);
  if (quillnet::must_cancel()) throw std::string("Cancelled by user.");
  return out.size();
}

uint64_t reader_v2::block_offset_containing_row(uint64_t row) const {
  // The last block whose first row is not above the row: blocks without rows
  // that start at the same row come before it, so the row's own block is
  // found even at their boundary.
  const uint64_t nblocks = m_block_locators.size();
  auto first = m_block_first_rows.begin();
  auto it = std::upper_bound(first, first + nblocks, row);
  const uint64_t k = static_cast<uint64_t>(it - first);
  return k == 0 ? 0 : k - 1;
}

bool reader_v2::cached_bit(uint64_t block_number) const {
  return (m_cached_blocks[block_number / 64].load() >> (block_number % 64)) & 1;
}

void reader_v2::set_cached_bit(uint64_t block_number) {
  m_cached_blocks[block_number / 64].fetch_or(uint64_t(1) << (block_number % 64));
}

void reader_v2::clear_cached_bit(uint64_t block_number) {
  m_cached_blocks[block_number / 64].fetch_and(~(uint64_t(1) << (block_number % 64)));
}

void reader_v2::drop_entry(cache_entry& entry) {
  give_back_values_buffer(std::move(entry.values));
  entry.values.reset();
  give_back_stream(std::move(entry.stream));
}

void reader_v2::release_cache(uint64_t block_number) {
  cache_entry& entry = m_cache[block_number];
  if (!entry.values) return;
  clear_cached_bit(block_number);
  m_num_cached_blocks.fetch_sub(1);
  drop_entry(entry);
}

void reader_v2::set_read_window(uint64_t first, uint64_t end) {
  m_window_first = first;
  m_window_end = end;
}

void reader_v2::fetch_cache_from_file(uint64_t block_number, cache_entry& entry,
                                      uint64_t row_start, uint64_t row_end) {
  const uint64_t block_first = m_block_first_rows[block_number];
  const uint64_t block_end = m_block_first_rows[block_number + 1];
  uint64_t first = std::max(block_first, m_window_first);
  uint64_t end = std::min(block_end, m_window_end);
  if (row_start < first || row_end > end) {
    first = block_first;
    end = block_end;
  }
  // A read that enters the rows to load at their first is taken for a walk
  // in order, decoded window by window; rows that are only part of the
  // block are decoded without the others, from a prefix of the block where
  // that is enough.
  const bool in_order = row_start == first && m_window_rows > 0 && end - first > m_window_rows;
  bool ok;
  flex_type_enum kind = flex_type_enum::UNDEFINED;
  if (in_order || m_run_blocks[block_number]) {
    // A block of runs, whose bytes bound none of its rows, is walked so
    // from wherever a read enters it.
    ok = load_windows(block_number, entry, row_start, end, row_end, kind);
  } else if (first != block_first || end != block_end) {
    give_back_stream(std::move(entry.stream));
    if (!entry.values) entry.values = take_values_buffer(end - first);
    ok = m_block_manager.read_typed_block_rows(m_block_locators[block_number], first - block_first,
                                               end - block_first, *entry.values, &kind) &&
         entry.values->size() == end - first;
    if (ok) note_loaded(block_number, entry, first, end, end);
  } else {
    give_back_stream(std::move(entry.stream));
    if (!entry.values) entry.values = take_values_buffer(end - first);
    // A block that decodes to another count than its record says would put
    // rows out of place; it is as bad as an unreadable one.
    ok = m_block_manager.read_typed_block(m_block_locators[block_number], *entry.values, nullptr,
                                          &kind) &&
         entry.values->size() == end - first;
    if (ok) note_loaded(block_number, entry, first, end, end);
  }
  // One report for every road, so that a bad block reads the same whichever
  // decoded it.
  if (!ok) {
    THROW_LOGGED(block_read_failure(m_index_info, m_segment_columns, m_block_locators[block_number]));
  }
  // The block's header proves the kind of all its values: one comparison a
  // block, before any of them leaves the reader.
  if (!kind_fits_column(m_column_kind, kind)) {
    THROW_LOGGED(column_type_mismatch(m_index_info, m_column_kind, kind));
  }
}

bool reader_v2::load_windows(uint64_t block_number, cache_entry& entry, uint64_t first,
                             uint64_t end, uint64_t row_end, flex_type_enum& kind) {
  const uint64_t block_first = m_block_first_rows[block_number];
  const uint64_t block_end = m_block_first_rows[block_number + 1];
  if (!entry.stream) entry.stream = take_stream();
  block_stream& stream = *entry.stream;
  v2_block_impl::typed_block_cursor& cursor = stream.cursor;
  const char* bytes = nullptr;
  size_t length = 0;
  v2_block_impl::block_info* info = nullptr;
  const block_locator& block = m_block_locators[block_number];
  // A whole block's rows are checked as its windows are decoded. When the
  // block goes on after `end`, its rows before `end` are read from a prefix
  // of the block first, else from all of it, and checked here to lie in
  // those bytes; a block whose rows are not sound even then is read as a
  // whole one, whose windows say why it is refused.
  bool started;
  if (end == block_end) {
    started = m_block_manager.read_block_into(block, stream.bytes, bytes, length, info) &&
              cursor.start(*info, bytes, length);
  } else {
    const uint64_t rows = end - block_first;
    started = m_block_manager.read_block_prefix_into(block, rows, stream.bytes, bytes, length, info) &&
              cursor.start_rows(*info, bytes, length, rows);
    if (!started) {
      started = m_block_manager.read_block_into(block, stream.bytes, bytes, length, info) &&
                (cursor.start_rows(*info, bytes, length, rows) || cursor.start(*info, bytes, length));
    }
  }
  if (!started || cursor.rows_left() != block_end - block_first ||
      !cursor.skip(first - block_first)) {
    return false;
  }
  kind = cursor.kind();
  stream.end = end;
  const uint64_t window_end = std::min(end, std::max(row_end, first + m_window_rows));
  if (!entry.values) entry.values = take_values_buffer(window_end - first);
  std::vector<flexible_type>& values = *entry.values;
  if (values.size() < window_end - first) values.resize(window_end - first);
  if (!cursor.next(window_end - first, values.data())) return false;
  note_loaded(block_number, entry, first, window_end, end);
  return true;
}

void reader_v2::decode_next_window(cache_entry& entry, uint64_t row_start, uint64_t row_end) {
  const uint64_t limit = entry.stream->end;
  std::vector<flexible_type>& values = *entry.values;
  // Rows decoded but not handed over yet move to the front.
  const uint64_t kept = entry.values_end - row_start;
  const uint64_t from = row_start - entry.values_first;
  if (from > 0) {
    for (uint64_t j = 0; j < kept; ++j) values[j] = std::move(values[from + j]);
  }
  const uint64_t end = std::min(limit, std::max(row_end, entry.values_end + m_window_rows));
  if (values.size() < end - row_start) values.resize(end - row_start);
  if (!entry.stream->cursor.next(end - entry.values_end, values.data() + kept)) {
    const uint64_t block_number = uint64_t(&entry - m_cache.get());
    THROW_LOGGED(block_read_failure(m_index_info, m_segment_columns, m_block_locators[block_number]));
  }
  m_num_decoded_values.fetch_add(end - entry.values_end);
  entry.values_first = row_start;
  entry.values_end = end;
  if (end == limit) give_back_stream(std::move(entry.stream));
}

std::unique_ptr<reader_v2::block_stream> reader_v2::take_stream() {
  {
    std::lock_guard<mutex> guard(m_spare_lock);
    if (!m_spare_streams.empty()) {
      std::unique_ptr<block_stream> stream = std::move(m_spare_streams.back());
      m_spare_streams.pop_back();
      return stream;
    }
  }
  return std::unique_ptr<block_stream>(new block_stream);
}

void reader_v2::give_back_stream(std::unique_ptr<block_stream>&& stream) {
  if (!stream) return;
  std::unique_ptr<block_stream> kept = std::move(stream);
  std::lock_guard<mutex> guard(m_spare_lock);
  if (m_spare_streams.size() < MAX_SPARE_STREAMS) m_spare_streams.push_back(std::move(kept));
}

uint64_t reader_v2::held_value_slots() {
  uint64_t slots = 0;
  for (uint64_t i = 0; i < m_block_locators.size(); ++i) {
    cache_entry& entry = m_cache[i];
    std::lock_guard<simple_spinlock> guard(entry.lock);
    if (entry.values) slots += entry.values->capacity();
  }
  std::lock_guard<mutex> guard(m_spare_lock);
  for (const auto& values : m_spare_values) slots += values->capacity();
  return slots;
}

void reader_v2::note_loaded(uint64_t block_number, cache_entry& entry, uint64_t first,
                            uint64_t values_end, uint64_t end) {
  entry.values_first = first;
  entry.values_end = values_end;
  entry.next_row = first;
  // Nothing is left to decode once the values reach the rows' end.
  if (values_end == end) give_back_stream(std::move(entry.stream));
  if (!cached_bit(block_number)) {
    set_cached_bit(block_number);
    m_num_cached_blocks.fetch_add(1);
  }
  m_num_block_loads.fetch_add(1);
  m_num_decoded_values.fetch_add(values_end - first);
}

std::shared_ptr<std::vector<flexible_type>> reader_v2::take_values_buffer(uint64_t rows) {
  std::shared_ptr<std::vector<flexible_type>> values;
  {
    std::lock_guard<mutex> guard(m_spare_lock);
    if (!m_spare_values.empty()) {
      // The smallest that holds the rows, else the largest.
      auto best = m_spare_values.begin();
      for (auto it = m_spare_values.begin(); it != m_spare_values.end(); ++it) {
        const size_t c = (*it)->capacity(), b = (*best)->capacity();
        if (b >= rows ? (c >= rows && c < b) : c > b) best = it;
      }
      values = std::move(*best);
      m_spare_values.erase(best);
    }
  }
  if (!values) values = value_buffer_pool().get_new_buffer();
  // Blocks of a column differ a little in size: room for some more rows
  // than this one needs spares the next blocks a larger vector each.
  if (values->capacity() < rows) values->reserve(rows + rows / 8);
  return values;
}

void reader_v2::give_back_values_buffer(std::shared_ptr<std::vector<flexible_type>>&& values) {
  if (!values) return;
  values->clear();
  std::lock_guard<mutex> guard(m_spare_lock);
  if (m_spare_values.size() < MAX_SPARE_VECTORS) {
    m_spare_values.push_back(std::move(values));
    return;
  }
  // Full: the smallest vector goes to the pool.
  auto smallest = std::min_element(m_spare_values.begin(), m_spare_values.end(),
                                   [](const auto& x, const auto& y) { return x->capacity() < y->capacity(); });
  if ((*smallest)->capacity() < values->capacity()) std::swap(*smallest, values);
  value_buffer_pool().release_buffer(std::move(values));
}

uint64_t reader_v2::next_cached_block(uint64_t from) const {
  const uint64_t first_word = from / 64;
  // From `from` to the end, then from the start up to `from`.
  uint64_t word = m_cached_blocks[first_word].load() & (~uint64_t(0) << (from % 64));
  for (uint64_t w = first_word;;) {
    if (word) return w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
    if (++w == m_cached_words) break;
    word = m_cached_blocks[w].load();
  }
  for (uint64_t w = 0; w <= first_word; ++w) {
    word = m_cached_blocks[w].load();
    if (w == first_word) word &= (uint64_t(1) << (from % 64)) - 1;
    if (word) return w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
  }
  return m_block_locators.size();
}

uint64_t reader_v2::cache_limit() {
  const int64_t limit = GRIDEL_MAX_BLOCKS_IN_CACHE;
  return limit > 0 ? static_cast<uint64_t>(limit) : 1;
}

bool reader_v2::try_evict(uint64_t block_number) {
  cache_entry& entry = m_cache[block_number];
  if (!entry.lock.try_lock()) return false;
  release_cache(block_number);
  entry.lock.unlock();
  return true;
}

void reader_v2::evict_blocks(uint64_t limit, uint64_t own_block) {
  const uint64_t cached = m_num_cached_blocks.load();
  if (cached <= limit) return;
  const uint64_t nblocks = m_block_locators.size();
  uint64_t attempts = cached - limit;
  for (; attempts > 0; --attempts) {
    const uint64_t r = random::get_source().draw_integer(0, nblocks - 1);
    uint64_t candidate = next_cached_block(r);
    // The block this thread is reading cannot go; its neighbour is tried
    // instead, so a single reader always gets back under the limit.
    if (candidate == own_block) {
      candidate = next_cached_block(own_block + 1 < nblocks ? own_block + 1 : 0);
      if (candidate == own_block) return;
    }
    if (candidate < nblocks) try_evict(candidate);
    if (m_num_cached_blocks.load() <= limit) return;
  }
  // Random attempts that met busy blocks leave idle ones cached; one walk
  // over the cached blocks, still without waiting, removes those, so only
  // blocks in use by some thread stay above the limit.
  uint64_t position = random::get_source().draw_integer(0, nblocks - 1);
  // Distance walked round the blocks, so that each is tried at most once.
  uint64_t travelled = 0;
  while (m_num_cached_blocks.load() > limit) {
    const uint64_t candidate = next_cached_block(position);
    if (candidate >= nblocks) return;
    travelled += (candidate + nblocks - position) % nblocks;
    if (travelled >= nblocks) return;
    if (candidate != own_block) try_evict(candidate);
    position = candidate + 1 < nblocks ? candidate + 1 : 0;
    ++travelled;
  }
}

void reader_v2::fetch_rows_from_cache(uint64_t row_start, uint64_t row_end,
                                      std::vector<flexible_type>& out) {
  const uint64_t b0 = block_offset_containing_row(row_start);
  const uint64_t b1 = block_offset_containing_row(row_end - 1);
  uint64_t placed = 0;
  for (uint64_t i = b0; i <= b1; ++i) {
    const uint64_t block_first = m_block_first_rows[i];
    const uint64_t block_end = m_block_first_rows[i + 1];
    const uint64_t s = std::max(row_start, block_first);
    const uint64_t t = std::min(block_end, row_end);
    // Blocks without rows in the range hand nothing over; they need no read.
    if (t <= s) continue;
    cache_entry& entry = m_cache[i];
    entry.lock.lock();
    try {
      bool loaded = false;
      if (!entry.values) {
        fetch_cache_from_file(i, entry, s, t);
        loaded = true;
      } else if (entry.stream && entry.next_row == s && t > entry.values_end &&
                 t <= entry.stream->end) {
        // A walk in order reaches the next window of the block.
        decode_next_window(entry, s, t);
      } else if (entry.next_row > s || t > entry.values_end) {
        // Rows from s on were moved out already, or rows up to t were never
        // decoded: decode the block again.
        fetch_cache_from_file(i, entry, s, t);
        loaded = true;
      }
      if (loaded) evict_blocks(cache_limit(), i);
    } catch (...) {
      // Leave the entry empty and unlocked so that the reader stays usable
      // and can be destroyed.
      if (entry.values) {
        if (cached_bit(i)) {
          clear_cached_bit(i);
          m_num_cached_blocks.fetch_sub(1);
        }
      }
      drop_entry(entry);
      entry.lock.unlock();
      throw;
    }
    std::vector<flexible_type>& values = *entry.values;
    const uint64_t values_first = entry.values_first;
    flexible_type* dest = out.data() + placed;
    if (entry.next_row == s) {
      for (uint64_t r = s; r < t; ++r) dest[r - s] = std::move(values[r - values_first]);
      entry.next_row = t;
      // A block decoded in windows ends with its last row, not its window's.
      if (t == entry.values_end && !entry.stream) release_cache(i);
    } else {
      for (uint64_t r = s; r < t; ++r) dest[r - s] = values[r - values_first];
    }
    placed += t - s;
    entry.lock.unlock();
  }
  // Blocks that were busy while this thread evicted may be free now.
  const uint64_t limit = cache_limit();
  if (m_num_cached_blocks.load() > limit) evict_blocks(limit, m_block_locators.size());
}

}  // namespace orvane
