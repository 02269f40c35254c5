/*
 * Buffers each column's values per segment and writes them to the segment files as typed blocks
 * through m_writer. A buffer is flushed once it reaches its column's elements_per_block. After
 * each block, note_block adds to the column's byte and value totals and re-estimates that size
 * from the average bytes per value, capped by a share of the buffered-cell budget. open must come
 * first: it sizes the buffers and opens every segment file, named after the index file.
 * write_column_run writes long runs straight out as run blocks, close flushes what is left and
 * closes the segments, and write_index_file hands off to m_writer.
 */
#include <gridel/columns/vellis_group_format_writer_v2.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fileio/sanitize_url.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

using writer_v2 = vellis_group_format_writer_v2<flexible_type>;

// The starting block size, used until written blocks give a bytes-per-value estimate.
writer_v2::column_buffer::column_buffer()
    : elements_per_block(VELLIS_WRITER_INITAL_ELEMENTS_PER_BLOCK) {}

writer_v2::vellis_group_format_writer_v2() = default;

writer_v2::~vellis_group_format_writer_v2() = default;

// Buffers that already exist are kept, so their running totals and block size carry over; every
// segment file is opened here, before any write.
void writer_v2::open(std::string group_index_file, uint64_t segments_to_create,
                     uint64_t columns_to_create) {
  m_array_open = true;
  m_writer.init(group_index_file, segments_to_create, columns_to_create);
  m_nsegments = segments_to_create;
  m_column_buffers.resize(columns_to_create);
  for (auto& buffer : m_column_buffers) {
    if (!buffer) buffer.reset(new column_buffer());
    buffer->segment_data.resize(segments_to_create);
  }
  for (uint64_t s = 0; s < segments_to_create; ++s) open_segment(s);
}

group_index_file_information& writer_v2::get_index_info() { return m_writer.get_index_info(); }

void writer_v2::open_segment(uint64_t segmentid) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(m_array_open, "vellis not open");
  const std::string& index_file = m_writer.get_index_info().group_index_file;
  const std::string suffix = ".vidx";
  // Segment names are derived from the index name; anything else would put
  // segment files in unexpected places.
  if (index_file.size() < suffix.size() ||
      index_file.compare(index_file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    THROW_LOGGED(std::string("Vellis index file name must end with .vidx: ") +
                 sanitize_url(index_file));
  }
  // Segment names replace the suffix with a zero-padded number: for "t.vidx", segment 3 is
  // "t.0003"; numbers above 9999 simply get more digits.
  char number[32];
  std::snprintf(number, sizeof(number), "%04llu", static_cast<unsigned long long>(segmentid));
  std::string filename = index_file.substr(0, index_file.size() - suffix.size()) + "." + number;
  LOG_STREAM(LOG_DEBUG) << "Open segment " << segmentid << " for write on "
                        << sanitize_url(filename) << std::endl;
  m_writer.open_segment(segmentid, filename);
}

void writer_v2::check_address(uint64_t columnid, uint64_t segmentid) const {
  CHECK_COMPARE(m_array_open, ==, true);
  const uint64_t num_columns = m_column_buffers.size();
  CHECK_COMPARE(columnid, <, num_columns);
  CHECK_COMPARE(segmentid, <, m_nsegments);
}

// A row may be narrower than the column count; the columns past its width get no value for this
// row.
void writer_v2::write_segment(uint64_t segmentid, const std::vector<flexible_type>& row) {
  const uint64_t row_width = row.size();
  const uint64_t num_columns = m_column_buffers.size();
  CHECK_COMPARE(row_width, <=, num_columns);
  for (uint64_t i = 0; i < row.size(); ++i) write_segment(i, segmentid, row[i]);
}

void writer_v2::write_segment(uint64_t segmentid, std::vector<flexible_type>&& row) {
  const uint64_t row_width = row.size();
  const uint64_t num_columns = m_column_buffers.size();
  CHECK_COMPARE(row_width, <=, num_columns);
  for (uint64_t i = 0; i < row.size(); ++i) write_segment(i, segmentid, std::move(row[i]));
}

// The threshold is loaded relaxed because note_block, called for another segment of the same
// column, may store a new one at any time.
void writer_v2::write_segment(uint64_t columnid, uint64_t segmentid, const flexible_type& value) {
  check_address(columnid, segmentid);
  column_buffer& column = *m_column_buffers[columnid];
  std::vector<flexible_type>& buffer = column.segment_data[segmentid];
  buffer.push_back(value);
  if (buffer.size() >= column.elements_per_block.load(std::memory_order_relaxed)) {
    flush_block(columnid, segmentid);
  }
}

void writer_v2::write_segment(uint64_t columnid, uint64_t segmentid, flexible_type&& value) {
  check_address(columnid, segmentid);
  column_buffer& column = *m_column_buffers[columnid];
  std::vector<flexible_type>& buffer = column.segment_data[segmentid];
  buffer.push_back(std::move(value));
  if (buffer.size() >= column.elements_per_block.load(std::memory_order_relaxed)) {
    flush_block(columnid, segmentid);
  }
}

// An empty buffer is a no-op, so close can call this for every column and segment; clear keeps the
// vector's capacity for the next block.
void writer_v2::flush_block(uint64_t columnid, uint64_t segmentid) {
  column_buffer& column = *m_column_buffers[columnid];
  std::vector<flexible_type>& buffer = column.segment_data[segmentid];
  if (buffer.empty()) return;
  v2_block_impl::block_info info;
  info.offset = uint64_t(-1);
  const uint64_t bytes = m_writer.write_typed_block(segmentid, columnid, buffer, info);
  const uint64_t values = buffer.size();
  buffer.clear();
  note_block(columnid, bytes, values);
}

// Example with a block size of 100, 30 buffered values and a run of 250: the first loop adds 70
// values and flushes them as an ordinary block, the second writes 100 values as one run block, and
// the last 80 are buffered. With an empty buffer the first loop does nothing.
void writer_v2::write_column_run(uint64_t columnid, uint64_t segmentid,
                                 const value_run& run) {
  check_address(columnid, segmentid);
  column_buffer& column = *m_column_buffers[columnid];
  std::vector<flexible_type>& buffer = column.segment_data[segmentid];
  // At least 1, so the loop below cannot spin on n == 0, since run.size() - i >= 0 is always true.
  const auto block_values = [&column]() {
    return std::max<uint64_t>(column.elements_per_block.load(std::memory_order_relaxed), 1);
  };
  size_t i = 0;
  auto value = run.begin();
  // A block begun by earlier writes is completed value by value.
  for (; i < run.size() && !buffer.empty(); ++i, ++value) {
    buffer.push_back(*value);
    if (buffer.size() >= block_values()) flush_block(columnid, segmentid);
  }
  // n is read again after every block because note_block may have changed it.
  for (uint64_t n = block_values(); buffer.empty() && run.size() - i >= n; n = block_values()) {
    v2_block_impl::block_info info;
    info.offset = uint64_t(-1);
    const uint64_t bytes = m_writer.write_typed_run(segmentid, columnid, run.sub(i, n), info);
    note_block(columnid, bytes, n);
    i += n;
  }
  // Fewer than a block's values are left: they wait for the next write.
  const value_run rest = run.sub(i, run.size() - i);
  buffer.insert(buffer.end(), rest.begin(), rest.end());
}

// The lock guards the totals, because different segments of one column may be flushed from
// different threads.
void writer_v2::note_block(uint64_t columnid, uint64_t bytes, uint64_t values) {
  column_buffer& column = *m_column_buffers[columnid];
  std::lock_guard<simple_spinlock> guard(column.lock);
  column.total_written_bytes += bytes;
  column.total_written_values += values;
  // The global cell budget is split evenly over every column and segment buffer: 8 columns by 4
  // segments give each buffer 1/32 of it.
  const uint64_t cells_per_buffer =
      static_cast<uint64_t>(std::max<int64_t>(GRIDEL_WRITER_MAX_BUFFERED_CELLS, 1)) /
      std::max<uint64_t>(m_column_buffers.size() * m_nsegments, 1);
  const uint64_t cap = std::min<uint64_t>(
      cells_per_buffer,
      static_cast<uint64_t>(std::max<int64_t>(GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK, 1)));
  // The +1 in both terms keeps the first estimate finite when nothing has been written yet. At 10
  // bytes per value, the estimate is GRIDEL_DEFAULT_BLOCK_SIZE / 10 values.
  const float bytes_per_value = (static_cast<float>(column.total_written_bytes) + 1.0f) /
                                (static_cast<float>(column.total_written_values) + 1.0f);
  const float estimate = static_cast<float>(GRIDEL_DEFAULT_BLOCK_SIZE) / bytes_per_value;
  // Clamp while still a float: converting an out-of-range float is undefined.
  uint64_t elements;
  // Written as a negation so that a NaN estimate also falls to the minimum.
  if (!(estimate >= static_cast<float>(VELLIS_WRITER_MIN_ELEMENTS_PER_BLOCK))) {
    elements = VELLIS_WRITER_MIN_ELEMENTS_PER_BLOCK;
  } else if (estimate >= static_cast<float>(cap)) {
    elements = cap;
  } else {
    elements = static_cast<uint64_t>(estimate);
  }
  column.elements_per_block.store(std::min<uint64_t>(cap, elements), std::memory_order_relaxed);
}

// Every column's tail is flushed into a segment before that segment is closed, because
// close_segment is called only once per segment.
void writer_v2::close() {
  CHECK_COMPARE(m_array_open, ==, true);
  m_array_open = false;
  for (uint64_t s = 0; s < m_nsegments; ++s) {
    for (uint64_t k = 0; k < m_column_buffers.size(); ++k) flush_block(k, s);
    m_writer.close_segment(s);
  }
  for (uint64_t k = 0; k < m_column_buffers.size(); ++k) {
    LOG_STREAM(LOG_INFO) << "Writing column " << k << " with total utilization of "
                         << m_column_buffers[k]->total_written_bytes << std::endl;
  }
}

void writer_v2::write_index_file() { m_writer.write_index_file(); }

uint64_t writer_v2::num_segments() const {
  CHECK_COMPARE(m_array_open, ==, true);
  return m_nsegments;
}

uint64_t writer_v2::num_columns() const {
  CHECK_COMPARE(m_array_open, ==, true);
  return m_column_buffers.size();
}

// at() throws std::out_of_range for a bad column id, and unlike the getters above, this one does
// not require the writer to be open.
uint64_t writer_v2::elements_per_block(uint64_t columnid) const {
  return m_column_buffers.at(columnid)->elements_per_block.load();
}

}  // namespace orvane
