/*
 * Reads one stored column either by row range or by iterating over segments. init chooses a format
 * reader from the column's format version and divides the rows into segments: the column's own
 * segments, equal shares, or caller-given lengths. Each segment gets a read-ahead buffer.
 * Iterators from begin/end pull values through that buffer, which refills via refill_buffer and
 * read_rows from the format reader. A segment can be begun only once until reset_iterators rewinds
 * every buffer, and iterator_lock guards that bookkeeping. init must run first, because every
 * other call checks that a format reader exists.
 */
#include <gridel/columns/vellis_reader.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_format_reader_v1.hpp>
#include <gridel/columns/vellis_format_reader_v2.hpp>
#include <logger/assertions.hpp>

namespace orvane {

template <typename T>
vellis_reader<T>::~vellis_reader() = default;

template <typename T>
void vellis_reader<T>::init(const vellis<T>& array, uint64_t num_segments) {
  // The reader is set only by open_format_reader, so a second init on the same object throws here.
  CHECK_MESSAGE(!reader, "Reader already inited");
  open_format_reader(array);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  // With all ones, the segments follow the column's own layout and stop at the shorter of
  // nsegments and segment_sizes. For example, sizes {4, 6} give [0, 4) and [4, 10).
  if (num_segments == uint64_t(-1)) {
    const index_file_information& info = array.get_index_info();
    uint64_t row = 0;
    for (size_t i = 0; i < info.nsegments && i < info.segment_sizes.size(); ++i) {
      ranges.emplace_back(row, row + info.segment_sizes[i]);
      row += info.segment_sizes[i];
    }
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    // Zero segments are refused, since each share below divides by num_segments.
    CHECK_COMPARE(num_segments, >, 0);
#pragma GCC diagnostic pop
    // size() needs the format reader opened above, so open_format_reader must come before this
    // line.
    const uint64_t rows = size();
    for (uint64_t i = 0; i < num_segments; ++i) {
      // 128-bit products keep the shares exact for any row count.
      uint64_t a = static_cast<uint64_t>((unsigned __int128)i * rows / num_segments);
      uint64_t b = static_cast<uint64_t>((unsigned __int128)(i + 1) * rows / num_segments);
      ranges.emplace_back(a, b);
    }
  }
  create_segment_read_buffers(ranges);
  file_handles = array.get_file_handles();
  member_locks = array.member_locks;
}

template <typename T>
void vellis_reader<T>::init(const vellis<T>& array, const std::vector<uint64_t>& segment_lengths) {
  CHECK_MESSAGE(!reader, "Reader already inited");
  open_format_reader(array);
  // A sum past 64 bits stays at all ones instead of wrapping around to a
  // plausible row count.
  uint64_t sum = 0;
  for (uint64_t length : segment_lengths) {
    if (__builtin_add_overflow(sum, length, &sum)) {
      sum = UINT64_MAX;
      break;
    }
  }
  // An overflowing list saturates at all ones and fails this check instead of wrapping to a
  // matching total.
  CHECK_COMPARE(sum, ==, size());
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t row = 0;
  for (uint64_t length : segment_lengths) {
    // A zero length is accepted and gives an empty segment, whose begin equals its end.
    ranges.emplace_back(row, row + length);
    row += length;
  }
  create_segment_read_buffers(ranges);
  // The files must not vanish under a live reader, whoever made it.
  file_handles = array.get_file_handles();
  member_locks = array.member_locks;
}

template <typename T>
void vellis_reader<T>::open_format_reader(const vellis<T>& array) {
  // A copy of the index record is taken here and moved into the format reader at the end.
  index_file_information info = array.get_index_info();
  if (info.version == 1) {
    reader.reset(new vellis_format_reader_v1<T>());
  } else if (info.version == 2) {
    reader.reset(new vellis_format_reader_v2<T>(v2_block_impl::block_manager::get_instance()));
  } else if (info.version == 0) {
    THROW_LOGGED("Format version 0 deprecated");
  } else {
    // The reader is left empty, so any later call fails check_format_reader instead of using a
    // half-made reader.
    reader.reset();
    THROW_LOGGED("Invalid file format version");
  }
  reader->open(std::move(info));
}

template <typename T>
void vellis_reader<T>::create_segment_read_buffers(
    const std::vector<std::pair<uint64_t, uint64_t>>& segment_row_ranges) {
  // The given ranges replace any earlier segmentation in full.
  segment_count = segment_row_ranges.size();
  segment_lengths.resize(segment_count);
  buffers.resize(segment_count);
  const uint64_t rows = size();
  // The buffers point back at this reader without owning it.
  std::shared_ptr<vellis_reader<T>> self(this, [](vellis_reader<T>*) {});
  for (size_t i = 0; i < segment_count; ++i) {
    const uint64_t first = segment_row_ranges[i].first;
    const uint64_t last = segment_row_ranges[i].second;
    segment_lengths[i] = last - first;
    vellis_reader_buffer<T>& buffer = buffers[i];
    buffer.owner = self;
    buffer.buffer_pos = 0;
    buffer.segment_start = first;
    buffer.row_start = first;
    buffer.next_row = first;
    // Each segment's end is clipped to the column's row count.
    buffer.row_end = std::min(last, rows);
    buffer.buffer_size = DEFAULT_VELLIS_READER_BUFFER_SIZE;
    // values is empty and buffer_pos is 0, so the first next() on this segment triggers a refill.
    buffer.values.clear();
  }
}

template <typename T>
void vellis_reader<T>::check_format_reader() const {
  const vellis_format_reader<T>* reader = this->reader.get();
  CHECK_COMPARE(reader, !=, NULL);
}

template <typename T>
uint64_t vellis_reader<T>::size() const {
  check_format_reader();
  uint64_t rows = 0;
  // The row count is recomputed on each call as the sum of the index record's segment sizes.
  for (size_t length : reader->get_index_info().segment_sizes) rows += length;
  return rows;
}

template <typename T>
uint64_t vellis_reader<T>::num_segments() const {
  check_format_reader();
  return segment_count;
}

template <typename T>
uint64_t vellis_reader<T>::segment_length(uint64_t segment) const {
  check_format_reader();
  CHECK_COMPARE(segment, <, segment_count);
  return segment_lengths[segment];
}

template <typename T>
void vellis_reader<T>::set_read_window(uint64_t first, uint64_t end) {
  check_format_reader();
  reader->set_read_window(first, end);
}

template <typename T>
const index_file_information& vellis_reader<T>::get_index_info() const {
  check_format_reader();
  return reader->get_index_info();
}

template <typename T>
vellis_iterator<T> vellis_reader<T>::begin(uint64_t segmentid) {
  std::lock_guard<mutex> guard(iterator_lock);
  // Each segment can be begun once. A second begin throws until reset_iterators clears the set.
  if (taken_segments.count(segmentid)) {
    THROW_LOGGED(std::string("Must reset vellis iterators!"));
  }
  taken_segments.insert(segmentid);
  if (!reader) THROW_LOGGED(std::string("Invalid vellis"));
  if (segmentid >= segment_count) THROW_LOGGED(std::string("Invalid segment ID"));
  vellis_reader_buffer<T>& buffer = buffers[segmentid];
  vellis_iterator<T> ret(&buffer, segmentid, 0, buffer.row_end - buffer.segment_start);
  // The first value is loaded eagerly so that *begin is valid. For an empty segment, position 0
  // equals length 0, so begin compares equal to end and value stays flex_int(0).
  if (ret.length != 0) ret.value = std::move(*buffer.next());
  return ret;
}

template <typename T>
vellis_iterator<T> vellis_reader<T>::end(uint64_t segmentid) {
  check_format_reader();
  CHECK_COMPARE(segmentid, <, num_segments());
  vellis_reader_buffer<T>& buffer = buffers[segmentid];
  const uint64_t length = buffer.row_end - buffer.segment_start;
  // The end iterator sits at position length. Equality ignores value, so an iterator advanced to
  // length compares equal to it.
  return vellis_iterator<T>(&buffer, segmentid, length, length);
}

template <typename T>
uint64_t vellis_reader<T>::read_rows(uint64_t row_start, uint64_t row_end, std::vector<T>& out) {
  check_format_reader();
  return reader->read_rows(row_start, row_end, out);
}

template <typename T>
uint64_t vellis_reader<T>::read_rows(uint64_t row_start, uint64_t row_end, gridel_rows& out) {
  check_format_reader();
  return reader->read_rows(row_start, row_end, out);
}

template <typename T>
void vellis_reader<T>::refill_buffer(vellis_reader_buffer<T>& buffer, uint64_t count) {
  uint64_t got = 0;
  try {
    got = this->read_rows(buffer.row_start, buffer.row_start + count, buffer.values);
  } catch (...) {
    // On failure the partial values are dropped and row_start is not advanced, so a retry reads
    // the same rows again.
    buffer.values.clear();
    buffer.buffer_pos = 0;
    throw;
  }
  // Both the returned count and the vector's size must equal count. For example, asking for 100
  // rows and getting 99 throws.
  if (got != count || buffer.values.size() != count) {
    buffer.values.clear();
    buffer.buffer_pos = 0;
    THROW_LOGGED(std::string("Column read returned ") + std::to_string(got) + " rows at row " +
                 std::to_string(buffer.row_start) + ", expected " + std::to_string(count));
  }
  // row_start moves past the fetched rows. next_row is advanced separately, one value at a time,
  // by next().
  buffer.row_start += count;
  buffer.buffer_pos = 0;
}

template <typename T>
void vellis_reader<T>::reset_iterators() {
  std::lock_guard<mutex> guard(iterator_lock);
  // Every segment is rewound to its start with an empty buffer, so the next begin re-reads from
  // the first row.
  taken_segments.clear();
  for (vellis_reader_buffer<T>& buffer : buffers) {
    buffer.values.clear();
    buffer.buffer_pos = 0;
    buffer.row_start = buffer.segment_start;
    buffer.next_row = buffer.segment_start;
  }
}

// Explicitly instantiates the reader for flexible_type, so this file emits the member definitions
// for that element type.
template class vellis_reader<flexible_type>;

}  // namespace orvane
