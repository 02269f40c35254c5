#ifndef ORVANE_GRIDEL_INDEX_FILE_REFERENCES_HPP
#define ORVANE_GRIDEL_INDEX_FILE_REFERENCES_HPP

// The names that index files give of other files: a table index names its
// column files, a column index its segment files. Both decisions here come
// from the one parse of a name (fileio::parse_location), never from its text,
// and the storage check reads the very name that is later opened.

#include <string>

namespace orvane {

/// Whether a name stored in an index is a path relative to the index's
/// directory: a plain relative path, or a name whose parse fails only for a
/// colon in its first part ("C:x.vidx") and holds no ":/". A ":N" column
/// suffix does not count. Names of a storage of their own ("s3://",
/// "cache://", "file://", a web name) and absolute paths are not relative.
bool is_relative_stored_name(const std::string& name);

/// How a name stored in an index (after resolving it against the index's
/// directory) becomes the name of the file that is opened for it.
enum class stored_reference {
  /// Opened whole: a version-1 column index's segment file. A trailing
  /// ":<digits>" is part of the name ("http://host:9000" names port 9000).
  whole_file,
  /// A column address "<file>:<N>", as a table index names its column files:
  /// the group index file is opened without the column suffix
  /// (parse_v2_segment_filename), and a name without one is opened whole.
  column_address,
  /// A version-2 group's segment file: column j opens it through the address
  /// "<name>:<j>", read back by parse_v2_segment_filename, so the name itself
  /// is opened, no suffix taken off it.
  group_segment,
};

/// The name of the file that is opened for `stored`.
std::string opened_file_name(const std::string& stored, stored_reference how);

/// Whether an index at `index_name` may name the file `opened`, the very name
/// that will be opened (nothing is taken off it here): a table's files live
/// where its index lives. A local index may name any local path; an in-memory
/// ("cache://") index only in-memory files; an index on an object store only
/// objects of the same endpoint and bucket; an index on HDFS or the web only
/// files of the same scheme, host and port.
bool may_open_from_index(const std::string& index_name, const std::string& opened);

/// Refuses, before anything is opened, a `referenced` name whose opened file
/// (opened_file_name) `may_open_from_index` does not allow: "<What> <name>
/// named by <index_description> lies outside the storage of its index" (the
/// name as the index gives it, shown sanitised; logged, thrown as
/// std::string). `what` is "Column file" or "Segment file";
/// `index_description` names the index, such as "frame index file
/// /d/t.frame_idx".
void check_index_reference(const std::string& index_name, const std::string& referenced,
                           stored_reference how, const std::string& what,
                           const std::string& index_description);

}  // namespace orvane

#endif
