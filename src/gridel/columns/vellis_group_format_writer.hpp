#ifndef ORVANE_GRIDEL_VELLIS_GROUP_FORMAT_WRITER_HPP
#define ORVANE_GRIDEL_VELLIS_GROUP_FORMAT_WRITER_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {

/**
 * Writer of a group of columns that share one set of segment files. Each
 * (column, segment) is fed by one thread at a time; different segments may
 * be written from different threads at once.
 */
template <typename T>
class vellis_group_format_writer {
 public:
  virtual ~vellis_group_format_writer() {}

  virtual void open(std::string group_index_file, uint64_t segments_to_create,
                    uint64_t columns_to_create) = 0;
  virtual group_index_file_information& get_index_info() = 0;
  /// Writes every buffered value and finishes every segment file.
  virtual void close() = 0;
  virtual void write_index_file() = 0;
  /// Writes one row: value i goes to column i.
  virtual void write_segment(uint64_t segmentid, const std::vector<T>& row) = 0;
  virtual void write_segment(uint64_t segmentid, std::vector<T>&& row) = 0;
  virtual void write_segment(uint64_t columnid, uint64_t segmentid, const T& value) = 0;
  virtual void write_segment(uint64_t columnid, uint64_t segmentid, T&& value) = 0;
  virtual uint64_t num_segments() const = 0;
  virtual uint64_t num_columns() const = 0;
};

}  // namespace orvane

#endif
