#ifndef ORVANE_GRIDEL_VELLIS_HPP
#define ORVANE_GRIDEL_VELLIS_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <util/function_output_iterator.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/columns/swriter_base.hpp>
#include <gridel/columns/vellis_group_format_writer.hpp>
#include <gridel/columns/vellis_reader.hpp>

namespace orvane {

namespace fileio {
class file_ownership_handle;
class member_file_lock;
}

template <typename T>
using vellis_output_iterator =
    function_output_iterator<std::function<void(const T&)>, std::function<void(T&&)>>;

/**
 * One typed column of stored values. A column is opened once, either for
 * reading an existing column or for writing a new one; closing a writing
 * column turns it into a readable one. Reading goes through readers made by
 * get_reader; writing goes through one output iterator per segment.
 *
 * Only vellis<flexible_type> is instantiated.
 */
template <typename T>
class vellis : public swriter_base<vellis_output_iterator<T>> {
 public:
  using value_type = T;
  using iterator = vellis_output_iterator<T>;

  vellis();
  /// Copies a column open for reading (sharing its file handles); a column
  /// that is writing cannot be copied.
  vellis(const vellis& other);
  vellis& operator=(const vellis&) = delete;
  ~vellis() override;

  /// Opens a stored column by its index file name, optionally followed by
  /// ":N" to pick column N of a group index file.
  void open_for_read(std::string index_file);
  /// Opens a stored column from an index record already read.
  void open_for_read(index_file_information info);
  /// Opens a new, empty column for writing in temporary in-memory files.
  void open_for_write(uint64_t num_segments);

  /// Registers the column's files with the file handle pool and keeps the
  /// handles, so that the files outlive a deletion while the column lives.
  void keep_array_file_ref();
  /// Marks every file the column holds for deletion when its last holder goes.
  void delete_files_on_destruction();

  flex_type_enum get_type() const;
  void set_type(flex_type_enum type);
  void set_metadata(std::string key, std::string val);

  std::string get_index_file() const;
  const index_file_information& get_index_info() const { return index_info; }
  const std::vector<std::shared_ptr<fileio::file_ownership_handle>>& get_file_handles() const {
    return file_handles;
  }

  uint64_t num_segments() const override;
  uint64_t size() const;
  bool is_opened_for_read() const { return inited && !writing; }
  bool is_opened_for_write() const { return inited && writing; }

  /// A reader on the column's own segments.
  std::unique_ptr<vellis_reader<T>> get_reader() const;
  /// A reader on num_segments segments of equal share.
  std::unique_ptr<vellis_reader<T>> get_reader(uint64_t num_segments) const;
  /// A reader on segments of the given lengths (adding up to size()).
  std::unique_ptr<vellis_reader<T>> get_reader(const std::vector<uint64_t>& segment_lengths) const;

  iterator get_output_iterator(uint64_t segmentid) override;
  bool set_num_segments(uint64_t numseg) override;
  void close() override;

  /// A new column reading this column's rows followed by other's.
  vellis append(const vellis& other) const;

  // Read by the table layer; changed only through the operations above.
  index_file_information index_info;
  std::string index_file;
  std::unique_ptr<vellis_group_format_writer<T>> writer;
  bool inited = false;
  bool writing = false;
  std::vector<std::shared_ptr<fileio::file_ownership_handle>> file_handles;
  // The archive members this column's files lie in, held while the column
  // or a reader of it lives, so that no save removes them meanwhile (see
  // dir_archive.hpp).
  std::vector<std::shared_ptr<const fileio::member_file_lock>> member_locks;

 private:
  // Set by the first value written; the segment count is fixed from then on.
  std::atomic<bool> values_written{false};

  template <typename V>
  void write_value(flex_type_enum column_type, uint64_t segmentid, V&& value);
};

extern template class vellis<flexible_type>;

}  // namespace orvane

#include <gridel/tables/gridel_copy.hpp>

#endif
