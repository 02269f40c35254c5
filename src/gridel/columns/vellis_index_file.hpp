#ifndef ORVANE_GRIDEL_VELLIS_INDEX_FILE_HPP
#define ORVANE_GRIDEL_VELLIS_INDEX_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class general_ofstream;

/// Index record of one column: what a version-1 ini index, or one column of
/// a version-2 group index, says about the column.
struct index_file_information {
  /// Name under which the column is addressed (version 2: "<group>:<column>").
  std::string index_file;
  /// 1 or 2; 0 is an old refused format; -1 means not set.
  int32_t version = -1;
  size_t nsegments = 0;
  /// Version 1 only: the block size recorded in the index file.
  size_t block_size = 0;
  std::string content_type;
  std::vector<size_t> segment_sizes;
  std::vector<std::string> segment_files;
  std::map<std::string, std::string> metadata;
  /// Version 2, as read: the number of columns that the group index lists,
  /// which its segment files must hold too; 0 when not read from a group
  /// index. Never stored.
  size_t group_columns = 0;

  index_file_information() = default;
  index_file_information(const index_file_information&) = default;
  index_file_information(index_file_information&& other) noexcept
      : index_file(std::move(other.index_file)),
        version(other.version),
        nsegments(other.nsegments),
        block_size(other.block_size),
        content_type(std::move(other.content_type)),
        segment_sizes(std::move(other.segment_sizes)),
        segment_files(std::move(other.segment_files)),
        metadata(std::move(other.metadata)),
        group_columns(other.group_columns) {}
  index_file_information& operator=(const index_file_information&) = default;
  index_file_information& operator=(index_file_information&&) = default;
};

/// Index record of a group of columns that share their segment files.
struct group_index_file_information {
  std::string group_index_file;
  int32_t version = -1;
  size_t nsegments = 0;
  /// One file per segment, without a ":N" column suffix.
  std::vector<std::string> segment_files;
  std::vector<index_file_information> columns;
};

/// Directory part of a file name as text (the parent path; empty for a bare
/// file name). Relative segment names are taken against it.
std::string index_directory_of(const std::string& index_file);

/// Name as stored in an index file beside `directory`: "<directory>/x"
/// becomes "x" (further leading '/' dropped too, so it never turns absolute);
/// other names, and every name when the directory is empty, stay unchanged.
std::string relative_to_directory(const std::string& directory, const std::string& name);

/// Name as read from an index file beside `directory`: a relative name
/// (is_relative_stored_name) becomes "<directory>/name" when the directory is
/// not empty; others stay unchanged.
std::string resolve_against_directory(const std::string& directory, const std::string& name);

/// The metadata key under which a column keeps the kind of its values.
inline const std::string COLUMN_TYPE_KEY = "__type__";

/// The kind number stored as `text` under __type__: a whole number below the
/// number of kinds. Anything else is refused with "Invalid column type
/// \"<text>\" stored under __type__", followed by " in " and `file` when
/// one is given (as a message names it, already sanitised).
int stored_column_kind(const std::string& text, const std::string& file = std::string());

/// Flushes and closes an index file being written; a write that did not fully
/// reach the file throws "Fail to write. Disk may be full.".
void finish_index_write(general_ofstream& fout);

/// Splits "name[:N]" into (name, N); N is all ones when the address names no
/// column (no colon, or the text after the last colon is not a number).
std::pair<std::string, size_t> parse_v2_segment_filename(std::string name);

/// Writes a version-1 (ini) column index file.
void write_index_file(std::string index_file, const index_file_information& info);

/// Writes a group index: version 2 as JSON, version 1 (one column) as ini.
void write_array_group_index_file(std::string group_index_file,
                                  const group_index_file_information& info);

/// Reads a version-1 (ini) column index file.
index_file_information read_v1_index_file(std::string index_file);

/// Reads a group index file of either version.
group_index_file_information read_array_group_index_file(std::string group_index_file);

/// Reads the record of the column addressed by "file[:N]" (column 0 without N).
index_file_information read_index_file(std::string index_file);

}  // namespace orvane

#endif
