#ifndef ORVANE_GRIDEL_VELLIS_FORMAT_READER_HPP
#define ORVANE_GRIDEL_VELLIS_FORMAT_READER_HPP

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gridel/tables/gridel_rows.hpp>
#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {

/**
 * What every column file format reader offers: open a column by record or
 * index file name, then read any row range, from several threads at once.
 */
template <typename T>
class vellis_format_reader_common_base {
 public:
  virtual ~vellis_format_reader_common_base() {}

  virtual void open(index_file_information index) = 0;
  virtual void open(std::string index_file) = 0;
  virtual void close() = 0;
  virtual uint64_t num_segments() const = 0;
  virtual uint64_t segment_size(uint64_t segmentid) const = 0;
  /// Replaces out's contents with rows [first, end); returns how many.
  virtual uint64_t read_rows(uint64_t first, uint64_t end, std::vector<T>& out) = 0;
  virtual std::string get_index_file() const = 0;
  virtual const index_file_information& get_index_info() const = 0;
  /// Tells the reader that only rows [first, end) will be asked for, so that
  /// it can leave the rest of a block undecoded. A hint: rows outside the
  /// window are still read correctly, only at the cost of whole blocks.
  virtual void set_read_window(uint64_t first, uint64_t end) {}
};

template <typename T>
class vellis_format_reader : public vellis_format_reader_common_base<T> {
 public:
  using vellis_format_reader_common_base<T>::read_rows;

  /**
   * Reads rows [first, end) into a row block as its single decoded column.
   * The block's previous column is dropped first so its memory is not held
   * across the read.
   */
  virtual uint64_t read_rows(uint64_t first, uint64_t end, gridel_rows& out) {
    if (out.contents() == gridel_rows::DECODED_COLUMN) {
      std::vector<T> discard = std::move(out.get_decoded_column());
      out.init_as_decoded_column(std::vector<T>());
    }
    std::vector<T> values;
    uint64_t ret = this->read_rows(first, end, values);
    out.init_as_decoded_column(std::move(values));
    return ret;
  }
};

}  // namespace orvane

#endif
