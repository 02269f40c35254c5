// Column operations of a table: derived tables sharing the same column
// objects, in-place renames and metadata, deletion marks and append.
#include <gridel/tables/gridel.hpp>

#include <set>

#include <fileio/file_handle_pool.hpp>
#include <fileio/file_ownership_handle.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

// Row count of a column as the sum of its segment sizes, so segments {3, 0, 5} give 8; a null or
// uninitialised column counts as 0 rows rather than failing.
uint64_t rows_of(const gridel::column_ptr& column) {
  if (!column || !column->inited) return 0;
  uint64_t n = 0;
  for (auto s : column->index_info.segment_sizes) n += s;
  return n;
}

}  // namespace

// Renames in place, touching only index_info.column_names; the column objects are unchanged.
// Giving a column its own current name passes, since the loop skips j == i.
void gridel::set_column_name(size_t i, const std::string& name) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_LT(i, num_columns());
  check_storable_column_name(name);
  // Refused here, where the caller can still choose another name: two
  // columns of one name would lose one of them in every row dict.
  for (size_t j = 0; j < index_info.column_names.size(); ++j) {
    if (j != i && index_info.column_names[j] == name) {
      THROW_LOGGED("Attempt to rename column " + std::to_string(i) + " to an existing name: " +
                   name + ". All column names must be unique!");
    }
  }
  index_info.column_names[i] = name;
}

// The result lists columns in the order of names and holds the same column pointers as this table.
gridel gridel::select_columns(const std::vector<std::string>& names) const {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  std::vector<column_ptr> selected;
  for (const auto& name : names) selected.push_back(columns.at(column_index(name)));
  return gridel(selected, names, true);
}

// Builds a new table from every column but i, the rest keeping their order; this table is left as
// it was.
gridel gridel::remove_column(size_t i) const {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_LT(i, num_columns());
  std::vector<column_ptr> kept_columns;
  std::vector<std::string> kept_names;
  for (size_t j = 0; j < num_columns(); ++j) {
    if (j == i) continue;
    kept_columns.push_back(columns.at(j));
    kept_names.push_back(index_info.column_names[j]);
  }
  return gridel(kept_columns, kept_names, true);
}

// Passing the same index twice gives an unchanged order.
gridel gridel::swap_columns(size_t column_1, size_t column_2) const {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_LT(column_1, num_columns());
  CHECK_LT(column_2, num_columns());
  std::vector<column_ptr> new_columns(columns.begin(), columns.begin() + num_columns());
  std::vector<std::string> new_names = index_info.column_names;
  std::swap(new_columns[column_1], new_columns[column_2]);
  std::swap(new_names[column_1], new_names[column_2]);
  return gridel(new_columns, new_names, true);
}

// A table with no columns takes the first column whatever its length. Otherwise the row count must
// match size(), so an uninitialised column (0 rows by rows_of) fits only a table of 0 rows.
gridel gridel::add_column(column_ptr column, const std::string& name) const {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  check_storable_column_name(name);
  if (index_info.ncolumns == 0) {
    return gridel(std::vector<column_ptr>{column}, std::vector<std::string>{name}, true);
  }
  if (rows_of(column) != size()) {
    THROW_LOGGED(std::string("Column must have the same # of rows as gridel."));
  }
  if (contains_column(name)) {
    THROW_LOGGED(std::string("Attempt to add a column with existing name: ") + name +
                 ". All column names must be unique!");
  }
  std::vector<column_ptr> new_columns = columns;
  std::vector<std::string> new_names = index_info.column_names;
  new_columns.push_back(column);
  new_names.push_back(generate_valid_column_name(name));
  return gridel(new_columns, new_names, true);
}

// Keeps the column's position: the new column is added under an unused temporary name ("__a__" for
// "a", or "__a____" if that exists) and swapped into place, which sends the old column to the end,
// where it is removed. The rename comes last because set_column_name would refuse the duplicate
// while the old column remained.
gridel gridel::replace_column(column_ptr column, const std::string& column_name) const {
  CHECK_TRUE(contains_column(column_name));
  std::string temporary_name = "__" + column_name + "__";
  while (contains_column(temporary_name)) temporary_name += "__";

  gridel result = add_column(column, temporary_name);
  const size_t position = column_index(column_name);
  result = result.swap_columns(position, result.column_index(temporary_name));
  result = result.remove_column(result.num_columns() - 1);
  result.set_column_name(position, column_name);
  return result;
}

// Allowed only on an initialised table open for writing; an existing key is overwritten. Failures
// throw, so it returns true whenever it returns.
bool gridel::set_metadata(const std::string& key, const std::string& value) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(writing, "Gridel not opened for writing");
  // Refused now: at close every row is already written, and an index that
  // cannot be written loses the whole table.
  check_storable_metadata(key, value);
  index_info.metadata[key] = value;
  return true;
}

// Passing false changes nothing. Otherwise each column marks its own files; only while
// file_handles is empty are the table index and group files registered, so later calls just flag
// the handles already held.
bool gridel::delete_files_on_destruction(bool delete_table_files) {
  if (!delete_table_files) return true;

  for (const auto& column : columns) {
    if (column) column->delete_files_on_destruction();
  }

  if (file_handles.empty()) {
    auto& pool = fileio::file_handle_pool::get_instance();
    // A table written here has no file name of its own yet; the index it
    // wrote is index_file_path.
    const std::string& table_index =
        !index_info.file_name.empty() ? index_info.file_name : index_file_path;
    if (!table_index.empty()) file_handles.push_back(pool.register_file(table_index));
    std::set<std::string> group_files;
    // Columns are addressed as "<group file>:<N>" and may share a group file; the set registers it
    // once, so g.vidx:0 and g.vidx:1 give g.vidx.
    for (const auto& file : index_info.column_files) {
      std::string group_file = parse_v2_segment_filename(file).first;
      if (!group_file.empty()) group_files.insert(group_file);
    }
    for (const auto& group_file : group_files) {
      file_handles.push_back(pool.register_file(group_file));
    }
  }
  for (const auto& handle : file_handles) {
    if (handle) handle->delete_on_destruction = true;
  }
  return true;
}

// An uninitialised side yields a copy of the other, needing no schema match; otherwise version,
// column count and each name and type must agree.
gridel gridel::append(const gridel& other) const {
  CHECK_EQ(writing, false);
  CHECK_EQ(other.writing, false);
  if (!other.inited) return gridel(*this);
  if (!inited) return gridel(other);

  CHECK_EQ(index_info.version, other.index_info.version);
  CHECK_EQ(column_names().size(), other.column_names().size());
  for (size_t i = 0; i < num_columns(); ++i) {
    CHECK_EQ(column_name(i), other.column_name(i));
    CHECK_EQ((int)column_type(i), (int)other.column_type(i));
  }

  gridel result(*this);
  // Each pointer copied from this table is replaced by a new column made from the two columns'
  // append.
  for (size_t i = 0; i < result.columns.size(); ++i) {
    result.columns[i] = std::make_shared<vellis<flexible_type>>(
        columns[i]->append(*other.columns[i]));
  }
  // Summed from the two index records, not recounted from the columns: 3 rows and 5 rows give 8.
  result.index_info.nrows = index_info.nrows + other.index_info.nrows;
  return result;
}

}  // namespace orvane
