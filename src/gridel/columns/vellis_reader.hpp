#ifndef ORVANE_GRIDEL_VELLIS_READER_HPP
#define ORVANE_GRIDEL_VELLIS_READER_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/columns/siterable.hpp>
#include <gridel/columns/vellis_format_reader.hpp>
#include <parallel/pthread_tools.hpp>

namespace orvane {

namespace fileio {
class file_ownership_handle;
class member_file_lock;
}

template <typename T>
class vellis;
template <typename T>
class vellis_reader;

/**
 * Read-ahead state of one segment of a column reader. The values from
 * buffer_pos on are the rows next_row .. row_start - 1.
 */
template <typename T>
struct vellis_reader_buffer {
  std::vector<T> values;
  /// The reader that holds this buffer; a non-owning pointer.
  std::shared_ptr<vellis_reader<T>> owner;
  uint64_t buffer_pos = 0;
  uint64_t segment_start = 0;
  uint64_t row_start = 0;
  uint64_t row_end = 0;
  uint64_t buffer_size = DEFAULT_VELLIS_READER_BUFFER_SIZE;
  uint64_t next_row = 0;

  /// Next value of the segment; refills from the reader when exhausted.
  /// Called only while next_row < row_end.
  T* next();
};

/**
 * Input iterator over one segment of a column reader. Copies share the
 * segment's buffer: advancing one consumes the rows the others would see.
 */
template <typename T>
class vellis_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  vellis_iterator() : value(flex_int(0)) {}
  vellis_iterator(vellis_reader_buffer<T>* buffer, uint64_t segmentid, uint64_t position,
                  uint64_t length)
      : buffer(buffer), segmentid(segmentid), value(flex_int(0)), position(position),
        length(length) {}
  vellis_iterator(const vellis_iterator&) = default;
  vellis_iterator(vellis_iterator&&) = default;
  vellis_iterator& operator=(const vellis_iterator& other) {
    buffer = other.buffer;
    segmentid = other.segmentid;
    value = other.value;
    position = other.position;
    length = other.length;
    return *this;
  }
  vellis_iterator& operator=(vellis_iterator&&) = default;

  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }

  vellis_iterator& operator++() {
    if (buffer->next_row < buffer->row_end) {
      T* next = buffer->next();
      if (next != &value) value = std::move(*next);
      ++position;
    } else {
      position = length;
    }
    return *this;
  }
  /// Post-increment returns the iterator as it was, value included.
  vellis_iterator operator++(int) {
    vellis_iterator previous(*this);
    ++(*this);
    return previous;
  }

  bool operator==(const vellis_iterator& other) const {
    return buffer == other.buffer && segmentid == other.segmentid &&
           position == other.position;
  }
  bool operator!=(const vellis_iterator& other) const { return !(*this == other); }

 private:
  friend class vellis_reader<T>;
  vellis_reader_buffer<T>* buffer = nullptr;
  uint64_t segmentid = 0;
  T value;
  uint64_t position = 0;
  uint64_t length = 0;
};

/**
 * Reader of one column, split into segments. read_rows serves any row range
 * from any thread; begin/end give one iterator per segment, each taken once
 * until reset_iterators.
 */
template <typename T>
class vellis_reader : public siterable<vellis_iterator<T>> {
 public:
  using iterator = vellis_iterator<T>;
  using value_type = T;

  vellis_reader() = default;
  vellis_reader(const vellis_reader&) = delete;
  vellis_reader& operator=(const vellis_reader&) = delete;
  ~vellis_reader() override;

  /// Segments of the column itself when num_segments is all ones, else
  /// num_segments segments of equal share. Keeps the column's files alive.
  void init(const vellis<T>& array, uint64_t num_segments = uint64_t(-1));
  /// Segments of the given lengths, which must add up to the row count.
  void init(const vellis<T>& array, const std::vector<uint64_t>& segment_lengths);

  /// Picks and opens the format reader by the column's format version.
  void open_format_reader(const vellis<T>& array);
  /// Sets the segmentation: one read buffer per (first row, end row) pair.
  void create_segment_read_buffers(
      const std::vector<std::pair<uint64_t, uint64_t>>& segment_row_ranges);

  uint64_t num_segments() const override;
  uint64_t segment_length(uint64_t segment) const override;
  uint64_t size() const;
  vellis_iterator<T> begin(uint64_t segmentid) override;
  vellis_iterator<T> end(uint64_t segmentid) override;
  uint64_t read_rows(uint64_t row_start, uint64_t row_end, std::vector<T>& out) override;
  /// Reads rows into a row block as its single decoded column.
  uint64_t read_rows(uint64_t row_start, uint64_t row_end, gridel_rows& out);
  void reset_iterators() override;
  /// Only rows [first, end) will be read: blocks are decoded no further
  /// than needed for them (see vellis_format_reader::set_read_window).
  void set_read_window(uint64_t first, uint64_t end);

  /// The format reader's index record of the column.
  const index_file_information& get_index_info() const;

  /// Fetches the next count rows of a segment into its buffer; a short or
  /// failed read leaves the buffer empty with its row counters unchanged.
  void refill_buffer(vellis_reader_buffer<T>& buffer, uint64_t count);

 private:
  void check_format_reader() const;

  std::unique_ptr<vellis_format_reader<T>> reader;
  mutex iterator_lock;
  uint64_t segment_count = 0;
  std::set<uint64_t> taken_segments;
  std::vector<uint64_t> segment_lengths;
  std::vector<std::shared_ptr<fileio::file_ownership_handle>> file_handles;
  std::vector<std::shared_ptr<const fileio::member_file_lock>> member_locks;
  std::vector<vellis_reader_buffer<T>> buffers;
};

template <typename T>
T* vellis_reader_buffer<T>::next() {
  if (buffer_pos == values.size()) {
    uint64_t count = std::min(row_end - row_start, buffer_size);
    owner->refill_buffer(*this, count);
  }
  ++next_row;
  return &values[buffer_pos++];
}

}  // namespace orvane

#endif
