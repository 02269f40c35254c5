/*
 * Implements a single column stored as segment files described by an index record. A column is
 * opened once, either for reading from an index file or a record already read, or for writing into
 * a temporary cached index through a version-2 group writer with one column. Values enter through
 * per-segment output iterators that check each value's kind against the column's, converting or
 * refusing it; close writes the index and registers the files. Readers may be made only after
 * close, and append joins the records and file handles of two closed columns without touching
 * their files.
 */
#include <gridel/columns/vellis.hpp>

#include <sstream>
#include <string>
#include <utility>

#include <fileio/file_handle_pool.hpp>
#include <fileio/file_ownership_handle.hpp>
#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/index_file_references.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <util/bad_cast.hpp>
#include <util/tostr.hpp>

namespace orvane {

namespace {

void log_if_deprecated_version(const index_file_information& info) {
  // Only version 0 draws this notice; other versions are opened silently.
  if (info.version == 0) {
    LOG_STREAM(LOG_PROGRESS) << "Version 0 file format has been deprecated. "
                             << "Operations may not work as expected, or will be slow."
                             << "Please re-save the Gridel/Vellis to update it to "
                             << "the latest version which has substantial "
                             << "performance optimizations\n";
  }
}

/// The text of a value in the conversion error.
std::string value_text(const flexible_type& value) {
  // Integers, floats and strings are shown bare, strings without quotes; every other kind goes
  // through the stream operator of flexible_type.
  switch (value.get_type()) {
    case flex_type_enum::INTEGER:
      return tostr(value.get<flex_int>());
    case flex_type_enum::FLOAT:
      return tostr(value.get<flex_float>());
    case flex_type_enum::STRING:
      return value.get<flex_string>();
    default: {
      std::ostringstream text;
      text << value;
      return text.str();
    }
  }
}

}  // namespace

template <typename T>
vellis<T>::vellis() = default;

template <typename T>
vellis<T>::vellis(const vellis& other) {
  // The writer and values_written are not copied, so a copy taken while writing would have no
  // writer to write through; such a copy is refused with a thrown string literal.
  if (other.inited && other.writing) throw "Cannot copy an array which is writing";
  index_info = other.index_info;
  index_file = other.index_file;
  file_handles = other.file_handles;
  member_locks = other.member_locks;
  inited = other.inited;
  writing = other.writing;
}

template <typename T>
vellis<T>::~vellis() {
  // The writer holds open streams on the column's files: let it go first.
  writer.reset();
}

template <typename T>
void vellis<T>::open_for_read(std::string index_file_name) {
  // The name is stored first so that keep_array_file_ref, called by the overload below, also
  // registers the index file.
  CHECK_MESSAGE(!inited, "Attempting to init an Vellis which has already been inited");
  index_file = index_file_name;
  open_for_read(read_index_file(index_file_name));
}

template <typename T>
void vellis<T>::open_for_read(index_file_information info) {
  CHECK_MESSAGE(!inited, "Attempting to init an Vellis which has already been inited");
  index_info = std::move(info);
  // Runs after index_info is set, because it registers the files that index_info lists.
  keep_array_file_ref();
  inited = true;
  writing = false;
  log_if_deprecated_version(index_info);
}

template <typename T>
void vellis<T>::open_for_write(uint64_t num_segments) {
  CHECK_MESSAGE(!inited, "Attempting to init an Vellis which has already been inited");
  // A fresh temporary name in the cache, ending ".vidx"; the writer holds num_segments segments of
  // one column.
  index_file = fileio::fixed_size_cache_manager::get_instance().get_temp_cache_id(".vidx");
  writer.reset(new vellis_group_format_writer_v2<T>());
  writer->open(index_file, num_segments, 1);
  inited = true;
  writing = true;
  // Cleared here so that set_num_segments may still replace the writer until the first value is
  // written.
  values_written = false;
  // Taken from the writer's column 0 so that get_type and num_segments answer before close.
  index_info = writer->get_index_info().columns[0];
}

template <typename T>
void vellis<T>::keep_array_file_ref() {
  // Registers with the file-handle pool every file a reader will open, plus the index file when
  // there is one; called after opening for read and after close.
  std::vector<std::string> names;
  // The handles name the files the readers open: a version-1 segment file
  // by its whole name, a version-2 one by its address less the column.
  const stored_reference segments = index_info.version == 1 ? stored_reference::whole_file
                                                            : stored_reference::column_address;
  for (const std::string& segment_file : index_info.segment_files) {
    names.push_back(opened_file_name(segment_file, segments));
  }
  // The index file is registered without its column suffix; a column opened from a record alone
  // has no index file name here.
  if (!index_file.empty()) names.push_back(parse_v2_segment_filename(index_file).first);
  fileio::file_handle_pool& pool = fileio::file_handle_pool::get_instance();
  for (const std::string& name : names) file_handles.push_back(pool.register_file(name));
}

template <typename T>
void vellis<T>::delete_files_on_destruction() {
  for (const auto& handle : file_handles) {
    // Empty handles are skipped; each other file is flagged to be deleted when its handle is
    // destroyed.
    if (!handle) continue;
    LOG_STREAM(LOG_INFO) << "Will delete data file: " << sanitize_url(handle->file_name)
                         << std::endl;
    handle->delete_on_destruction = true;
  }
}

template <typename T>
flex_type_enum vellis<T>::get_type() const {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  auto found = index_info.metadata.find(COLUMN_TYPE_KEY);
  if (found == index_info.metadata.end()) return flex_type_enum::UNDEFINED;
  // An empty name is passed when the record holds no index file name.
  const std::string file = index_info.index_file.empty()
                               ? std::string()
                               : "vellis index file " +
                                     sanitize_url(parse_v2_segment_filename(index_info.index_file).first);
  return static_cast<flex_type_enum>(stored_column_kind(found->second, file));
}

template <typename T>
void vellis<T>::set_type(flex_type_enum type) {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  CHECK_MESSAGE(writing, "Vellis not opened for writing");
  // The kind is stored as the decimal text of its enum number.
  set_metadata("__type__", std::to_string(static_cast<int>(type)));
}

template <typename T>
void vellis<T>::set_metadata(std::string key, std::string val) {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  CHECK_MESSAGE(writing, "Vellis not opened for writing");
  vellis_group_format_writer<T>* writer = this->writer.get();
  CHECK_COMPARE(writer, !=, NULL);
  // Changes go into the writer's own record so the index it writes at close carries them;
  // index_info is then copied from it so reads see them now.
  index_file_information& column = writer->get_index_info().columns[0];
  column.metadata[key] = val;
  index_info = column;
}

template <typename T>
std::string vellis<T>::get_index_file() const {
  CHECK_TRUE(inited);
  return index_file;
}

template <typename T>
uint64_t vellis<T>::num_segments() const {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  return index_info.nsegments;
}

template <typename T>
uint64_t vellis<T>::size() const {
  // An uninitialised column has 0 rows; otherwise the rows are the sum of its segment sizes.
  if (!inited) return 0;
  uint64_t rows = 0;
  for (size_t length : index_info.segment_sizes) rows += length;
  return rows;
}

template <typename T>
std::unique_ptr<vellis_reader<T>> vellis<T>::get_reader() const {
  return get_reader(uint64_t(-1));
}

template <typename T>
std::unique_ptr<vellis_reader<T>> vellis<T>::get_reader(uint64_t num_segments) const {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  // Both reader forms refuse a column still writing, since its index is written only at close.
  CHECK_MESSAGE(!writing, "Cannot open an Vellising which is still writing.");
  std::unique_ptr<vellis_reader<T>> reader(new vellis_reader<T>());
  reader->init(*this, num_segments);
  return reader;
}

template <typename T>
std::unique_ptr<vellis_reader<T>> vellis<T>::get_reader(
    const std::vector<uint64_t>& segment_lengths) const {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  CHECK_MESSAGE(!writing, "Cannot open an Vellising which is still writing.");
  std::unique_ptr<vellis_reader<T>> reader(new vellis_reader<T>());
  reader->init(*this, segment_lengths);
  return reader;
}

template <typename T>
template <typename V>
void vellis<T>::write_value(flex_type_enum column_type, uint64_t segmentid, V&& value) {
  // The writer is looked up at every write: set_num_segments replaces it.
  vellis_group_format_writer<T>* writer = this->writer.get();
  CHECK_COMPARE(writer, !=, NULL);
  const flex_type_enum value_type = value.get_type();
  // The same fit rule as kind_fits_column: a matching kind, a missing value, or a column written
  // without a kind is stored as is.
  if (value_type == column_type || value_type == flex_type_enum::UNDEFINED ||
      column_type == flex_type_enum::UNDEFINED) {
    // Set before the write, so set_num_segments refuses to replace the writer from the first write
    // on.
    values_written.store(true, std::memory_order_relaxed);
    writer->write_segment(0, segmentid, std::forward<V>(value));
  } else if (flex_type_is_convertible(value_type, column_type)) {
    // A value of the column's kind is built and soft-assigned from the incoming value, so the
    // stored value always has the column's kind.
    T converted(column_type);
    converted.soft_assign(value);
    values_written.store(true, std::memory_order_relaxed);
    writer->write_segment(0, segmentid, std::move(converted));
  } else {
    // The text names the value as value_text shows it and the column kind's name; it is logged,
    // then thrown as bad_cast.
    std::string message = std::string("Cannot convert ") + value_text(value) + " to " +
                          flex_type_enum_to_name(column_type);
    LOG_STREAM(LOG_ERROR) << message << std::endl;
    throw quillnet::bad_cast(message);
  }
}

template <typename T>
typename vellis<T>::iterator vellis<T>::get_output_iterator(uint64_t segmentid) {
  vellis_group_format_writer<T>* writer = this->writer.get();
  CHECK_COMPARE(writer, !=, NULL);
  CHECK_COMPARE(segmentid, <, num_segments());
  // The kind is read once, when the iterator is made: a later set_type leaves iterators already
  // handed out unchanged. The lambdas capture this, so an iterator must not outlive its column.
  const flex_type_enum column_type = get_type();
  return iterator(
      [this, column_type, segmentid](const T& value) {
        write_value(column_type, segmentid, value);
      },
      [this, column_type, segmentid](T&& value) {
        write_value(column_type, segmentid, std::move(value));
      });
}

template <typename T>
bool vellis<T>::set_num_segments(uint64_t numseg) {
  CHECK_MESSAGE(inited, "Invalid Vellis");
  CHECK_MESSAGE(writing, "Vellis not opened for writing");
  vellis_group_format_writer<T>* writer = this->writer.get();
  CHECK_COMPARE(writer, !=, NULL);
  // A zero count, or the count already in place, changes nothing and returns false.
  if (numseg == 0 || numseg == writer->num_segments()) return false;
  // A new writer would drop what the old one holds.
  const bool values_written_before = values_written.load();
  CHECK_MESSAGE(!values_written_before,
                "Cannot change the segment count of a column after values were written");
  // The old writer is dropped before the new one opens the same index name, so its open streams
  // are released first.
  this->writer.reset();
  this->writer.reset(new vellis_group_format_writer_v2<T>());
  this->writer->open(index_file, numseg, 1);
  index_file_information& column = this->writer->get_index_info().columns[0];
  // Metadata already set, such as the kind from set_type, is carried over into the new writer's
  // record.
  column.metadata = index_info.metadata;
  index_info = column;
  return true;
}

template <typename T>
void vellis<T>::close() {
  vellis_group_format_writer<T>* writer = this->writer.get();
  CHECK_COMPARE(writer, !=, NULL);
  // The order matters: the writer finishes its segments, writes the index, and only then is its
  // final record read back; handles are registered last, from that final list of segment files.
  writer->close();
  writer->write_index_file();
  index_info = writer->get_index_info().columns[0];
  this->writer.reset();
  writing = false;
  keep_array_file_ref();
}

template <typename T>
vellis<T> vellis<T>::append(const vellis& other) const {
  CHECK_COMPARE(writing, ==, false);
  CHECK_COMPARE(other.writing, ==, false);
  // Joining with an uninitialised column yields a copy of the other side.
  if (!other.inited) return vellis(*this);
  if (!inited) return vellis(other);
  // Segments of both sides must share version and block size to be read as one column.
  CHECK_COMPARE(index_info.version, ==, other.index_info.version);
  CHECK_COMPARE(index_info.block_size, ==, other.index_info.block_size);
  vellis ret;
  ret.index_info = index_info;
  // For example, sizes {10, 20} joined with {5} give 3 segments of {10, 20, 5}, and the segment
  // files are joined in that same order.
  ret.index_info.nsegments += other.index_info.nsegments;
  ret.index_info.segment_sizes.insert(ret.index_info.segment_sizes.end(),
                                      other.index_info.segment_sizes.begin(),
                                      other.index_info.segment_sizes.end());
  ret.index_info.segment_files.insert(ret.index_info.segment_files.end(),
                                      other.index_info.segment_files.begin(),
                                      other.index_info.segment_files.end());
  // The segments of two groups may hold different numbers of columns; the
  // joined record vouches for no one count.
  if (other.index_info.group_columns != index_info.group_columns) ret.index_info.group_columns = 0;
  // The joined column holds both sides' handles and locks, so the files of either side stay
  // registered for as long as it lives; its index_file stays empty.
  ret.file_handles = file_handles;
  ret.file_handles.insert(ret.file_handles.end(), other.file_handles.begin(),
                          other.file_handles.end());
  ret.member_locks = member_locks;
  ret.member_locks.insert(ret.member_locks.end(), other.member_locks.begin(),
                          other.member_locks.end());
  ret.inited = true;
  ret.writing = false;
  return ret;
}

// Only the flexible_type column is compiled here.
template class vellis<flexible_type>;

}  // namespace orvane
