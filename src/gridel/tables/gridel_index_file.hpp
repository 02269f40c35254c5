#ifndef ORVANE_GRIDEL_GRIDEL_INDEX_FILE_HPP
#define ORVANE_GRIDEL_GRIDEL_INDEX_FILE_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane {

/// Every table index file name ends with this.
inline const std::string FRAME_INDEX_SUFFIX = ".frame_idx";

/**
 * The record of a table index file (".frame_idx"): format version, counts,
 * the name and column file of every column, and free text metadata.
 */
struct gridel_index_file_information {
  /// Format version; all ones means never set.
  uint64_t version = uint64_t(-1);
  /// Written to the file but never read back (all ones after reading).
  uint64_t nsegments = 0;
  uint64_t ncolumns = 0;
  uint64_t nrows = 0;
  std::vector<std::string> column_names;
  /// Column address of each column ("<group index>:<column number>").
  std::vector<std::string> column_files;
  std::map<std::string, std::string> metadata;
  /// Path the record was read from; set by the reader, never written.
  std::string file_name;
};

/// Why a column name would not read back unchanged from a table index file,
/// as a phrase that follows the name ("cannot hold a line break"); empty
/// when it would.
std::string column_name_flaw(const std::string& name);

/// Refuses, where a name is given to a table, one that its index file could
/// not give back unchanged: "Column name '<name>' " and the flaw, logged and
/// thrown as std::string.
void check_storable_column_name(const std::string& name);

/// Refuses, where it is given, a metadata entry that a table index file could
/// not give back unchanged, with a message that names it (logged, thrown as
/// std::string).
void check_storable_metadata(const std::string& key, const std::string& value);

/// Reads a table index file. Relative column file names come back joined to
/// the index file's directory.
gridel_index_file_information read_gridel_index_file(std::string index_path);

/// Writes a table index file, replacing any file of that name. Column files
/// inside the index file's directory are stored relative to it. Anything the
/// reader could not give back unchanged is refused before the file is opened.
void write_gridel_index_file(std::string index_path, const gridel_index_file_information& info);

}  // namespace orvane

#endif
