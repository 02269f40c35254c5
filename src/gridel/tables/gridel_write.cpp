// Writing a table: opening for writing, the row sinks, the segment count
// and closing.
#include <gridel/tables/gridel.hpp>

#include <sstream>

#include <boost/algorithm/string/predicate.hpp>

#include <fileio/file_handle_pool.hpp>
#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>
#include <gridel/tables/unique_column_names.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <util/bad_cast.hpp>

namespace orvane {

namespace {

using boost::algorithm::ends_with;

// Undefined on either side never converts. An undefined value is stored as is, and an undefined
// column type accepts any value. For example, an integer in a float column needs conversion, but
// an undefined value in that column does not.
bool needs_conversion(flex_type_enum value_type, flex_type_enum column_type) {
  return value_type != column_type && value_type != flex_type_enum::UNDEFINED &&
         column_type != flex_type_enum::UNDEFINED;
}

flexible_type convert_to(const flexible_type& value, flex_type_enum column_type) {
  // An unconvertible value is logged and raised as bad_cast, so the write fails rather than
  // storing a value of the wrong type.
  if (!flex_type_is_convertible(value.get_type(), column_type)) {
    std::ostringstream message;
    message << "Cannot convert " << value << " to " << flex_type_enum_to_name(column_type);
    LOG_STREAM(LOG_ERROR) << message.str() << std::endl;
    throw quillnet::bad_cast(message.str());
  }
  // A value of the column's type is made first, and soft_assign then converts the input into it.
  flexible_type converted(column_type);
  converted.soft_assign(value);
  return converted;
}

// Temporary files are registered with the shared handle pool. The caller keeps the handles in
// file_handles.
std::shared_ptr<fileio::file_ownership_handle> register_temp_name(const std::string& name) {
  return fileio::file_handle_pool::get_instance().register_file(name);
}

}  // namespace

void gridel::open_for_write(const std::vector<std::string>& names,
                            const std::vector<flex_type_enum>& types,
                            const std::string& index_path, size_t num_segments,
                            bool fail_on_column_names) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(!inited, "Attempting to init an Gridel which has already been inited.");
  // Both checks run before inited is set, so a refused call leaves the table uninited and
  // open_for_write can be called again.
  if (names.size() != types.size()) {
    THROW_LOGGED(std::string("Names and Types array length mismatch"));
  }
  // Refused before the table changes: the index that would lose the name is
  // written only at close, after every row.
  for (const auto& name : names) check_storable_column_name(name);
  inited = true;
  create_arrays_for_writing(names, types, num_segments, index_path, fail_on_column_names);
}

void gridel::create_arrays_for_writing(const std::vector<std::string>& names,
                                       const std::vector<flex_type_enum>& types,
                                       size_t num_segments, const std::string& index_path,
                                       bool fail_on_column_names) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  LOG_STREAM(LOG_INFO) << "Opening Frame for writing to " << sanitize_url(index_path) << " with "
                       << num_segments << " segments and " << names.size() << " columns"
                       << std::endl;
  // reset clears any earlier state before the write flags and the index information are set up.
  reset();
  writing = true;
  // rows_written starts false, so set_num_segments may still change the segment count until the
  // first row arrives.
  rows_written.store(false);
  close_started = false;
  index_info.column_files.assign(names.size(), std::string());
  index_info.version = 0;
  index_info.nrows = 0;
  index_info.ncolumns = names.size();

  // settle_column_names may change names. With fail_on_column_names, any non-empty name it changed
  // is an error, while empty names may be filled in freely.
  index_info.column_names = settle_column_names(names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (fail_on_column_names && !names[i].empty() && index_info.column_names[i] != names[i]) {
      THROW_LOGGED("All column names must be unique!");
    }
  }

  // An empty path makes a temporary table. Its index and group index both get cache names and are
  // registered with the handle pool.
  const bool temporary = index_path.empty();
  if (!temporary) {
    if (!ends_with(index_path, FRAME_INDEX_SUFFIX)) {
      THROW_LOGGED(std::string("Index file must end with ") + FRAME_INDEX_SUFFIX);
    }
    index_file_path = index_path;
  } else {
    index_file_path = fileio::fixed_size_cache_manager::get_instance().get_temp_cache_id(FRAME_INDEX_SUFFIX);
    file_handles.push_back(register_temp_name(index_file_path));
  }
  // The group index file of a named table is named from this base, the index path without its
  // suffix.
  const std::string base =
      index_file_path.substr(0, index_file_path.size() - FRAME_INDEX_SUFFIX.size());

  std::string group_index_file;
  if (temporary) {
    group_index_file = fileio::fixed_size_cache_manager::get_instance().get_temp_cache_id(".vidx");
    file_handles.push_back(register_temp_name(group_index_file));
  } else {
    group_index_file = base + ".vidx";
  }
  group_writer = std::make_shared<vellis_group_format_writer_v2<flexible_type>>();
  group_writer->open(group_index_file, num_segments, names.size());
  auto& writer_columns = group_writer->get_index_info().columns;
  // Each column's type is stored in the group index metadata as the enum's integer value, so
  // set_num_segments can carry it over. The loop stops at the shorter of the two lists.
  for (size_t i = 0; i < types.size() && i < writer_columns.size(); ++i) {
    writer_columns[i].metadata["__type__"] = std::to_string(static_cast<int>(types[i]));
  }
}

void gridel::check_row_width(size_t width) const {
  // Every row must have exactly one value per column.
  if (width != index_info.ncolumns) {
    THROW_LOGGED(std::string("Write to gridel with row size mismatch. ") + "Expected: " +
                 std::to_string(index_info.ncolumns) + " Actual: " + std::to_string(width));
  }
}

gridel::iterator gridel::get_output_iterator(uint64_t segmentid) {
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(writing, "Gridel not opened for writing");
  CHECK_MESSAGE(segmentid < num_segments(), "Invalid segment ID");

  // Looked up once per iterator, not per row.
  std::vector<flex_type_enum> types;
  // The types are captured by value in both sinks below.
  for (size_t i = 0; i < num_columns(); ++i) types.push_back(column_type(i));

  gridel* table = this;
  // The copy sink first scans for any value that needs conversion. It builds a converted copy only
  // then, so rows whose types already match go to the writer unchanged.
  auto copy_sink = [table, types, segmentid](const std::vector<flexible_type>& row) {
    // The width check comes first, so a rejected row neither marks rows as written nor indexes
    // types past their end.
    table->check_row_width(row.size());
    table->rows_written.store(true, std::memory_order_relaxed);
    bool convert = false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (needs_conversion(row[i].get_type(), types[i])) {
        convert = true;
        break;
      }
    }
    if (!convert) {
      table->group_writer->write_segment(segmentid, row);
      return;
    }
    std::vector<flexible_type> converted;
    converted.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      if (needs_conversion(row[i].get_type(), types[i])) {
        converted.push_back(convert_to(row[i], types[i]));
      } else {
        converted.push_back(row[i]);
      }
    }
    table->group_writer->write_segment(segmentid, std::move(converted));
  };
  // The move sink owns its row, so it converts values in place and passes the row on without
  // copying it.
  auto move_sink = [table, types, segmentid](std::vector<flexible_type>&& row) {
    table->check_row_width(row.size());
    table->rows_written.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < row.size(); ++i) {
      if (needs_conversion(row[i].get_type(), types[i])) row[i] = convert_to(row[i], types[i]);
    }
    table->group_writer->write_segment(segmentid, std::move(row));
  };
  return iterator(copy_sink, move_sink);
}

gridel_column_writer gridel::get_column_writer(size_t column, uint64_t segmentid) {
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(writing, "Gridel not opened for writing");
  CHECK_MESSAGE(segmentid < num_segments(), "Invalid segment ID");
  // The writer carries the column's type, so each value can be converted as it is written.
  return gridel_column_writer(this, column, segmentid, column_type(column));
}

void gridel_column_writer::write(const flexible_type& value) {
  // The flag is stored only on this writer's first value.
  if (!wrote) {
    // Once per writer: a flag every value stored would bounce between cores.
    table->rows_written.store(true, std::memory_order_relaxed);
    wrote = true;
  }
  if (needs_conversion(value.get_type(), type)) {
    table->group_writer->write_segment(column, segment, convert_to(value, type));
  } else {
    table->group_writer->write_segment(column, segment, value);
  }
}

void gridel_column_writer::write_run(const value_run& run, flex_type_enum kind) {
  auto* blocks =
      dynamic_cast<vellis_group_format_writer_v2<flexible_type>*>(table->group_writer.get());
  // Falls back to writing value by value when the group writer is not of the v2 kind or the run's
  // kind needs conversion to the column type.
  if (blocks == nullptr || needs_conversion(kind, type)) {
    for (const flexible_type& value : run) write(value);
    return;
  }
  // An empty run writes nothing and does not mark rows as written.
  if (run.empty()) return;
  if (!wrote) {
    table->rows_written.store(true, std::memory_order_relaxed);
    wrote = true;
  }
  blocks->write_column_run(column, segment, run);
}

// Unlike the output iterator's sinks, this write and the one below pass values on without type
// conversion.
void gridel::write(size_t segmentid, const std::vector<flexible_type>& row) {
  CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
  check_row_width(row.size());
  rows_written.store(true, std::memory_order_relaxed);
  group_writer->write_segment(segmentid, row);
}

void gridel::write(size_t segmentid, std::vector<flexible_type>&& row) {
  CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
  check_row_width(row.size());
  rows_written.store(true, std::memory_order_relaxed);
  group_writer->write_segment(segmentid, std::move(row));
}

bool gridel::set_num_segments(uint64_t numseg) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(writing, "Gridel not opened for writing");
  CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
  // Zero segments is refused with false. The current count is accepted without reopening anything.
  if (numseg == 0) return false;
  if (numseg == num_segments()) return true;
  // A new writer starts new segment files: rows already written would be lost.
  CHECK_MESSAGE(!rows_written.load(),
                "Cannot change the number of segments of a Gridel after rows were written");

  const group_index_file_information& old_info = group_writer->get_index_info();
  const std::string group_index_file = old_info.group_index_file;
  const size_t ncols = group_writer->num_columns();
  // Each column's stored type, if it has one, is saved before the old writer is dropped, since the
  // new writer starts with fresh index information.
  std::vector<std::pair<bool, std::string>> types;
  for (const auto& column : old_info.columns) {
    auto found = column.metadata.find("__type__");
    if (found == column.metadata.end()) {
      types.emplace_back(false, std::string());
    } else {
      types.emplace_back(true, found->second);
    }
  }

  group_writer = std::make_shared<vellis_group_format_writer_v2<flexible_type>>();
  // The new writer reuses the same group index file and column count, with the new segment count.
  group_writer->open(group_index_file, numseg, ncols);
  auto& writer_columns = group_writer->get_index_info().columns;
  for (size_t i = 0; i < types.size() && i < writer_columns.size(); ++i) {
    // Only columns that had a type get one back.
    if (types[i].first) writer_columns[i].metadata["__type__"] = types[i].second;
  }
  return true;
}

void gridel::close() {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(writing, "Gridel not opened for writing");
  // The writer's state after a failed close is unknown; closing it again
  // could write a table index over half-written segments.
  CHECK_MESSAGE(!close_started, "Cannot close a Gridel again after its close failed");
  CHECK_MESSAGE(group_writer != nullptr, "Gridel not opened for writing");
  // The flag is set before any closing work. A close that throws part way leaves it raised, and
  // later calls fail the check above.
  close_started = true;

  group_writer->close();
  group_writer->write_index_file();
  group_index_file_information info = group_writer->get_index_info();
  CHECK_EQ(info.columns.size(), index_info.ncolumns);

  // The row count is the sum of the first column's segment sizes. With no columns it is 0.
  index_info.nrows = 0;
  if (!info.columns.empty()) {
    for (auto s : info.columns[0].segment_sizes) index_info.nrows += s;
  }
  for (size_t i = 0; i < info.columns.size(); ++i) {
    // Each column file named in the table index is that column's index file from the group writer.
    index_info.column_files[i] = info.columns[i].index_file;
  }
  group_writer.reset();
  // The table index is written after the group writer has closed and written its own index.
  write_gridel_index_file(index_file_path, index_info);

  inited = true;
  writing = false;
  columns.clear();
  // The table reopens each written column for reading, so it can be read right after close.
  for (size_t i = 0; i < info.columns.size(); ++i) {
    auto column = std::make_shared<vellis<flexible_type>>();
    column->open_for_read(info.columns[i]);
    columns.push_back(column);
  }
}

}  // namespace orvane
