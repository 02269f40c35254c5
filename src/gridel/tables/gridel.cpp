// The table object: construction, opening for reading, copies, accessors
// and the column name rule.
#include <gridel/tables/gridel.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <fileio/file_ownership_handle.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_group_format_writer.hpp>
#include <gridel/columns/index_file_references.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/tables/unique_column_names.hpp>
#include <ini/ini_entry_text.hpp>
#include <ini/whole_number.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

// The column of its group that a column file names. The writers name column
// j of a group "<group index>:<j>"; only a group of one column (a version-1
// column index is one) may be named without the number. Any other suffix, a
// sign or blank included, names no column.
size_t referenced_column(const std::string& file, size_t group_columns,
                         const std::string& table) {
  // Example: with a group of three columns, "g:2" gives 2 and "g:3" throws; a bare "g" is accepted
  // only when the group holds one column.
  const std::string group_file = parse_v2_segment_filename(file).first;
  const std::string address = ini::trimmed_entry_text(file);
  if (group_file == address && group_columns == 1) return 0;
  uint64_t column = 0;
  // group_columns == 0 is tested before group_columns - 1 is taken, so that limit cannot wrap
  // round.
  if (group_file == address || group_columns == 0 ||
      !ini::parse_whole_number(address.substr(group_file.size() + 1), group_columns - 1,
                               column)) {
    THROW_LOGGED("Column file " + sanitize_url(file) + " named by " + table +
                 " names no column of its group index file, which holds " +
                 std::to_string(group_columns) + " columns");
  }
  return static_cast<size_t>(column);
}

}  // namespace

// Left uninitialised: no record, no columns, neither reading nor writing.
gridel::gridel() { LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl; }

// Any fault in the record or its column files throws from open_for_read, after the table is
// already marked initialised.
gridel::gridel(std::string index_path) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  open_for_read(read_gridel_index_file(index_path));
}

gridel::gridel(const std::vector<column_ptr>& columns_in,
               const std::vector<std::string>& names, bool fail_on_column_names) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  open_for_read(columns_in, names, fail_on_column_names);
}

// A source that was never opened gives an empty table, since inited stays false.
gridel::gridel(const gridel& other) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  if (!other.inited) return;
  if (other.writing) {
    THROW_LOGGED("Cannot copy an array which is writing");
  }
  copy_from(other);
}

// take_from leaves file_handles alone, so only the move constructor carries them over; move
// assignment keeps each object's own handles.
gridel::gridel(gridel&& other) noexcept {
  take_from(other);
  file_handles = std::move(other.file_handles);
  other.file_handles.clear();
}

// reset clears the record and columns but not the flags, so inited is set by copy_from or cleared
// here to match the source.
gridel& gridel::operator=(const gridel& other) {
  if (this == &other) return *this;
  CHECK_MESSAGE(!writing, "Cannot copy over an array which is currently writing");
  reset();
  if (other.inited) {
    CHECK_MESSAGE(!other.writing, "Cannot copy an array which is writing");
    copy_from(other);
  } else {
    inited = false;
  }
  return *this;
}

gridel& gridel::operator=(gridel&& other) noexcept {
  if (this == &other) return *this;
  take_from(other);
  return *this;
}

// The group writer goes first and the file handles last, after every column object this table
// holds has been released.
gridel::~gridel() {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  group_writer.reset();
  columns.clear();
  file_handles.clear();
}

// Copies share the column objects; the group writer, file handles, rows_written and close_started
// are not copied, so the copy is always open for reading.
void gridel::copy_from(const gridel& other) {
  index_info = other.index_info;
  index_file_path = other.index_file_path;
  columns = other.columns;
  inited = true;
  writing = false;
}

// rows_written is atomic and cannot be moved, so its value is copied by load and store. The source
// is left as an unopened empty table.
void gridel::take_from(gridel& other) noexcept {
  index_info = std::move(other.index_info);
  index_file_path = std::move(other.index_file_path);
  columns = std::move(other.columns);
  group_writer = std::move(other.group_writer);
  inited = other.inited;
  writing = other.writing;
  rows_written.store(other.rows_written.load());
  close_started = other.close_started;

  other.index_info = gridel_index_file_information();
  other.index_file_path.clear();
  other.columns.clear();
  other.group_writer.reset();
  other.inited = false;
  other.writing = false;
  other.rows_written.store(false);
  other.close_started = false;
}

// Only the record, its path and the columns go; inited, writing, the group writer and the file
// handles are kept.
void gridel::reset() {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  index_file_path.clear();
  index_info = gridel_index_file_information();
  columns.clear();
}

// inited is set before the columns are made, so a second open on the same object fails the check
// even if this one throws.
void gridel::open_for_read(const gridel_index_file_information& info) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(!inited, "Attempting to init an Gridel which has already been inited.");
  inited = true;
  create_arrays_for_reading(info);
}

// Only names that line up with a column are checked, matching create_arrays_for_reading, which
// drops names past the last column.
void gridel::open_for_read(const std::vector<column_ptr>& columns_in,
                           const std::vector<std::string>& names, bool fail_on_column_names) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(!inited, "Attempting to init an Gridel which has already been inited.");
  for (size_t i = 0; i < names.size() && i < columns_in.size(); ++i) {
    check_storable_column_name(names[i]);
  }
  inited = true;
  create_arrays_for_reading(columns_in, names, fail_on_column_names);
}

// Checks run in order: list lengths against ncolumns, empty column file names, each column file's
// reference from the index file, then row counts against each group index file. Column files are
// opened only after every check has passed.
void gridel::create_arrays_for_reading(const gridel_index_file_information& info) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  LOG_STREAM(LOG_INFO) << "Opening Frame for Reading of size (" << info.nrows << ","
                       << info.ncolumns << ")" << std::endl;
  reset();
  writing = false;
  index_info = info;
  // A record whose lists disagree with its count names columns that do not
  // exist; refuse it before anything is opened.
  if (index_info.column_files.size() != index_info.ncolumns ||
      index_info.column_names.size() != index_info.ncolumns) {
    THROW_LOGGED(std::string("Malformed index_file_information. ncolumns mismatch"));
  }
  // Empty column objects are made first, one per column, so columns[j] exists for every later
  // step.
  for (size_t i = 0; i < index_info.ncolumns; ++i) {
    columns.push_back(std::make_shared<vellis<flexible_type>>());
  }

  // An empty column file names no file to open: say which table gave it.
  for (size_t j = 0; j < index_info.ncolumns; ++j) {
    if (!index_info.column_files[j].empty()) continue;
    const std::string of_table = index_info.file_name.empty()
                                     ? std::string()
                                     : " of frame index file " + sanitize_url(index_info.file_name);
    THROW_LOGGED("Unable to open vellis index file: column " + std::to_string(j) + of_table +
                 " names no column file");
  }

  // Nothing is opened until the whole index agrees with itself and with its
  // column files.
  const std::string table = index_info.file_name.empty()
                                ? std::string("the table record")
                                : "frame index file " + sanitize_url(index_info.file_name);
  if (!index_info.file_name.empty()) {
    for (const auto& file : index_info.column_files) {
      check_index_reference(index_info.file_name, file, stored_reference::column_address,
                            "Column file", table);
    }
  }

  // Each group index file is read once, however many columns it holds.
  std::map<std::string, group_index_file_information> groups;
  // Example: columns "g:0" and "g:1" share one group index file "g", which is read once.
  for (const auto& file : index_info.column_files) {
    std::string group_file = parse_v2_segment_filename(file).first;
    if (groups.count(group_file) == 0) {
      groups.emplace(group_file, read_array_group_index_file(group_file));
    }
  }

  // column_numbers[j] is column j's place within its group, kept for the opening pass below.
  std::vector<size_t> column_numbers;
  for (size_t j = 0; j < index_info.ncolumns; ++j) {
    const std::string& file = index_info.column_files[j];
    const group_index_file_information& group = groups.at(parse_v2_segment_filename(file).first);
    column_numbers.push_back(referenced_column(file, group.columns.size(), table));
    uint64_t rows = 0;
    // A column's rows are the sum of its segment sizes, e.g. segments of 10, 0 and 5 rows give 15,
    // which must equal nrows.
    for (size_t size : group.columns[column_numbers.back()].segment_sizes) rows += size;
    if (rows != index_info.nrows) {
      THROW_LOGGED("Row count " + std::to_string(index_info.nrows) + " of " + table +
                   " differs from the " + std::to_string(rows) + " rows of column file " +
                   sanitize_url(file));
    }
  }

  // A version-1 group is opened from its file name; later versions from the group's record of that
  // column.
  for (size_t j = 0; j < index_info.ncolumns; ++j) {
    const std::string& file = index_info.column_files[j];
    const group_index_file_information& group = groups.at(parse_v2_segment_filename(file).first);
    if (group.version == 1) {
      columns[j]->open_for_read(file);
    } else {
      columns[j]->open_for_read(group.columns[column_numbers[j]]);
    }
  }
}

// An empty columns_in leaves an empty record with zero columns and rows, while the caller has
// already set inited.
void gridel::create_arrays_for_reading(const std::vector<column_ptr>& columns_in,
                                       const std::vector<std::string>& names,
                                       bool fail_on_column_names) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  reset();
  writing = false;
  if (columns_in.empty()) return;

  // A null or unopened column counts as zero rows.
  auto rows_of = [](const column_ptr& c) -> uint64_t {
    if (!c || !c->inited) return 0;
    uint64_t n = 0;
    for (auto s : c->index_info.segment_sizes) n += s;
    return n;
  };

  columns = columns_in;
  index_info.column_files.assign(columns.size(), std::string());
  index_info.version = 0;
  index_info.ncolumns = columns.size();
  // The first column sets the row count that every other column must match.
  index_info.nrows = rows_of(columns[0]);
  for (const auto& c : columns) {
    if (rows_of(c) != index_info.nrows) {
      THROW_LOGGED(std::string("Columns do not have the same length!"));
    }
  }
  // The uniqueness test covers every given name, even those past the last column that are dropped
  // below.
  if (fail_on_column_names) {
    std::set<std::string> distinct(names.begin(), names.end());
    if (distinct.size() != names.size()) {
      THROW_LOGGED(std::string("All column names must be unique!"));
    }
  }
  // Names past the last column are ignored; columns past the last name have
  // the empty name.
  std::vector<std::string> given(names.begin(),
                                 names.begin() + std::min(names.size(), columns.size()));
  // Example: names {"a"} for two columns become {"a", ""} before settle_column_names sees them.
  given.resize(columns.size());
  index_info.column_names = settle_column_names(given);
  for (size_t i = 0; i < columns.size(); ++i) {
    index_info.column_files[i] = columns[i]->get_index_file();
  }
}

std::string gridel::column_name(size_t i) const {
  CHECK_MESSAGE(i < index_info.column_names.size(), "Index out of range!");
  return index_info.column_names[i];
}

// While writing, the type comes from the writer's column metadata; otherwise from the open column
// object.
flex_type_enum gridel::column_type(size_t i) const {
  if (writing) {
    CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
    const auto& writer_columns = group_writer->get_index_info().columns;
    CHECK_MESSAGE(i < writer_columns.size(), "Index out of range!");
    // Looked up, never inserted: a missing type reads as 0.
    const auto& metadata = writer_columns[i].metadata;
    auto found = metadata.find(COLUMN_TYPE_KEY);
    if (found == metadata.end() || found->second.empty()) return flex_type_enum(0);
    return static_cast<flex_type_enum>(stored_column_kind(found->second));
  }
  CHECK_MESSAGE(i < columns.size(), "Index out of range!");
  return columns[i]->get_type();
}

// Linear scan returning the first column with this name; throws when none matches.
size_t gridel::column_index(const std::string& name) const {
  for (size_t i = 0; i < index_info.column_names.size(); ++i) {
    if (index_info.column_names[i] == name) return i;
  }
  THROW_LOGGED(std::string("Column name " + name + " does not exist."));
}

bool gridel::contains_column(const std::string& name) const {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  for (const auto& n : index_info.column_names) {
    if (n == name) return true;
  }
  return false;
}

// While writing, the writer's count; while reading, the first column's count, taken as the
// table's; a table without columns has zero segments.
uint64_t gridel::num_segments() const {
  CHECK_MESSAGE(inited, "Invalid Gridel");
  if (writing) {
    CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
    return group_writer->num_segments();
  }
  if (columns.empty()) return 0;
  return columns[0]->num_segments();
}

// Both the record's column count and the columns held are checked, since either may be the
// smaller.
gridel::column_ptr gridel::select_column(size_t i) const {
  if (i >= num_columns() || i >= columns.size()) {
    THROW_LOGGED(std::string("Select column index out of bound. ") + std::to_string(i));
  }
  return columns[i];
}

gridel::column_ptr gridel::select_column(const std::string& name) const {
  return select_column(column_index(name));
}

// An empty name becomes "X" plus one more than the column count, e.g. "X4" for a table of three
// columns; contains_column is the test of whether a candidate name is taken.
std::string gridel::generate_valid_column_name(const std::string& name) const {
  std::string candidate =
      name.empty() ? "X" + std::to_string(index_info.column_names.size() + 1) : name;
  return first_free_column_name(candidate,
                                [this](const std::string& n) { return contains_column(n); });
}

}  // namespace orvane
