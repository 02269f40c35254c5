#ifndef ORVANE_GRIDEL_GRIDEL_HPP
#define ORVANE_GRIDEL_GRIDEL_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <util/function_output_iterator.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <gridel/columns/swriter_base.hpp>

namespace orvane {

template <typename T>
class vellis;
template <typename T>
class vellis_group_format_writer;
class gridel_reader;
class csv_line_tokenizer;
class value_run;
class csv_writer;
struct dataframe_t;
class oarchive;
class iarchive;
namespace fileio {
class file_ownership_handle;
class member_file_lock;
}

/// The row sinks of a table being written: one takes a row by constant
/// reference, the other by rvalue (converted in place, then moved on).
using gridel_row = std::vector<flexible_type>;
using gridel_output_iterator =
    function_output_iterator<std::function<void(const gridel_row&)>,
                             std::function<void(gridel_row&&)>>;

class gridel;

/**
 * Writes the values of one column into one segment of a table open for
 * writing, converting each to the column's type as the row sinks do.
 * Writers of different columns of one segment may be used from different
 * threads at once; one writer is used by one thread at a time. The caller
 * keeps the columns of a segment equally long.
 */
class gridel_column_writer {
 public:
  void write(const flexible_type& value);
  /// Writes the values of the run (value_run.hpp), every one of kind `kind`
  /// or undefined: as many calls of write(), but without copying the values
  /// that fill whole blocks.
  void write_run(const value_run& run, flex_type_enum kind);

 private:
  friend class gridel;
  gridel_column_writer(gridel* table, size_t column, uint64_t segment, flex_type_enum type)
      : table(table), column(column), segment(segment), type(type) {}

  gridel* table;
  size_t column;
  uint64_t segment;
  flex_type_enum type;
  bool wrote = false;
};

/**
 * A table: named, typed columns of equal length. Stored as a table index
 * file (".frame_idx") naming one column file per column.
 *
 * States: empty; open for reading (columns are shared column objects);
 * open for writing (rows go to one version-2 column group writer until
 * close(), which turns the table into one open for reading).
 *
 * Copies share the column objects; copying is cheap.
 */
class gridel : public swriter_base<gridel_output_iterator> {
 public:
  using column_ptr = std::shared_ptr<vellis<flexible_type>>;
  using iterator = gridel_output_iterator;

  /// An empty table.
  gridel();
  /// Opens the table stored at this table index file for reading.
  explicit gridel(std::string index_path);
  /// A table over these open columns (see open_for_read).
  gridel(const std::vector<column_ptr>& columns, const std::vector<std::string>& column_names,
         bool fail_on_column_names = true);
  /// A table open for reading on new temporary columns holding a copy of
  /// the frame, columns in the frame's column order.
  explicit gridel(const dataframe_t& frame);

  gridel(const gridel& other);
  /// Takes over everything the source holds, its file handles included.
  gridel(gridel&& other) noexcept;
  gridel& operator=(const gridel& other);
  gridel& operator=(gridel&& other) noexcept;
  ~gridel() override;

  // ---- opening for reading ----
  void open_for_read(const gridel_index_file_information& info);
  void open_for_read(const std::vector<column_ptr>& columns,
                     const std::vector<std::string>& column_names,
                     bool fail_on_column_names = true);

  // ---- opening for writing, writing, closing ----
  /// Opens an empty table for writing. An empty index_path writes the table
  /// under temporary "cache://" names that live as long as this object.
  void open_for_write(const std::vector<std::string>& column_names,
                      const std::vector<flex_type_enum>& column_types,
                      const std::string& index_path, size_t num_segments,
                      bool fail_on_column_names = true);
  /// Row sinks for one segment; rows are converted to the column types.
  iterator get_output_iterator(uint64_t segmentid) override;
  /// The writer of one column of one segment (see gridel_column_writer).
  gridel_column_writer get_column_writer(size_t column, uint64_t segmentid);
  /// Hands a row of the column types straight to the group writer.
  void write(size_t segmentid, const std::vector<flexible_type>& row);
  void write(size_t segmentid, std::vector<flexible_type>&& row);
  /// Changes the segment count while no row has been written yet.
  bool set_num_segments(uint64_t numseg) override;
  uint64_t num_segments() const override;
  /// Finishes a table open for writing; it is then open for reading.
  void close() override;

  // ---- accessors ----
  size_t num_columns() const { return index_info.ncolumns; }
  size_t size() const { return inited ? index_info.nrows : 0; }
  const std::vector<std::string>& column_names() const { return index_info.column_names; }
  std::string column_name(size_t i) const;
  flex_type_enum column_type(size_t i) const;
  size_t column_index(const std::string& name) const;
  bool contains_column(const std::string& name) const;
  column_ptr select_column(size_t i) const;
  column_ptr select_column(const std::string& name) const;
  bool is_opened_for_read() const { return inited && !writing; }
  bool is_opened_for_write() const { return inited && writing; }
  const gridel_index_file_information& get_index_info() const { return index_info; }
  /// The table index file this table writes (empty unless written here).
  const std::string& get_index_file_path() const { return index_file_path; }
  /// A name that no column of this table has yet.
  std::string generate_valid_column_name(const std::string& name) const;

  // ---- column operations (no rows are copied) ----
  void set_column_name(size_t i, const std::string& name);
  gridel select_columns(const std::vector<std::string>& names) const;
  gridel remove_column(size_t i) const;
  gridel swap_columns(size_t column_1, size_t column_2) const;
  gridel add_column(column_ptr column, const std::string& name = std::string()) const;
  gridel replace_column(column_ptr column, const std::string& column_name) const;
  bool set_metadata(const std::string& key, const std::string& value);
  /// Marks the column files for deletion once released; with true, also the
  /// table index and group index files.
  bool delete_files_on_destruction(bool delete_table_files = true);
  /// This table's rows followed by other's.
  gridel append(const gridel& other) const;

  // ---- importing ----
  /// Imports the CSV file, glob or directory at path into this empty table
  /// (see parse_csvs_to_gridel in csv_import.hpp); returns the errors column
  /// of each file with a bad line when collect_bad_lines is set.
  std::map<std::string, std::shared_ptr<vellis<flexible_type>>> init_from_csvs(
      const std::string& path, csv_line_tokenizer& tokenizer, bool has_header,
      bool skip_bad_lines, bool collect_bad_lines,
      std::map<std::string, flex_type_enum> column_type_hints, uint64_t row_limit);

  // ---- saving and loading ----
  /// Writes a copy of this table to index_path (".frame_idx").
  void save(const std::string& index_path) const;
  /// Saves under the next member prefix of the archive's directory archive.
  void save(oarchive& oarc) const;
  /// Opens this empty table from the next read prefix of the archive; its
  /// columns, and readers made from them, hold the member (see hold_member).
  void load(iarchive& iarc);
  /// For a table just opened from the archive member that `lock` holds (see
  /// dir_archive.hpp): its columns, and every reader made from them, keep
  /// the member from being removed while they live. Nothing for a null lock.
  void hold_member(const std::shared_ptr<const fileio::member_file_lock>& lock);
  /// Writes the table as a CSV file (gzip when the name ends ".gz"): a
  /// header line of column names, then every row in row order.
  void save_as_csv(std::string path, csv_writer& writer) const;

  // ---- readers ----
  std::unique_ptr<gridel_reader> get_reader() const;
  std::unique_ptr<gridel_reader> get_reader(size_t num_segments) const;
  std::unique_ptr<gridel_reader> get_reader(const std::vector<size_t>& segment_lengths) const;
  /// A frame holding a copy of every column, in column order.
  dataframe_t to_dataframe() const;
  /// Writes the whole table as text to standard error (small tables only).
  void debug_print() const;

  /// Back to an empty record without columns; flags, writer and file
  /// handles stay as they are.
  void reset();

 private:
  friend class gridel_reader;
  friend class gridel_column_writer;

  void create_arrays_for_reading(const gridel_index_file_information& info);
  void create_arrays_for_reading(const std::vector<column_ptr>& columns,
                                 const std::vector<std::string>& column_names,
                                 bool fail_on_column_names);
  void create_arrays_for_writing(const std::vector<std::string>& column_names,
                                 const std::vector<flex_type_enum>& column_types,
                                 size_t num_segments, const std::string& index_path,
                                 bool fail_on_column_names);
  void copy_from(const gridel& other);
  void take_from(gridel& other) noexcept;
  void check_row_width(size_t width) const;
  void check_not_saving_onto_own_files(const std::string& index_path) const;

  gridel_index_file_information index_info;
  std::string index_file_path;
  std::vector<std::shared_ptr<fileio::file_ownership_handle>> file_handles;
  std::vector<column_ptr> columns;
  std::shared_ptr<vellis_group_format_writer<flexible_type>> group_writer;
  bool inited = false;
  bool writing = false;
  // Set by the first written row: the segment count may no longer change.
  std::atomic<bool> rows_written{false};
  // Set once close() started; a failed close cannot be retried.
  bool close_started = false;
};

/// Copies the rows of input (open for reading) that filter accepts into
/// output (open for writing), segment j of a reader with output's segment
/// count going to output segment j; one task per segment on the pool.
/// An empty constraint_segments copies every segment; a random_seed other
/// than -1 re-seeds each task's random source with random_seed + k.
void copy_if(const gridel& input, gridel& output,
             const std::function<bool(const std::vector<flexible_type>&)>& filter,
             const std::set<size_t>& constraint_segments = {}, int random_seed = -1);

}  // namespace orvane

#endif
