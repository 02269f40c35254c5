#ifndef ORVANE_GRIDEL_INDEX_FILE_REFERENCES_HPP
#define ORVANE_GRIDEL_INDEX_FILE_REFERENCES_HPP

// The names that index files give of other files: a table index names its
// column files, a column index its segment files. Both decisions here come
// from the one parse of a name (fileio::parse_location), never from its text.

#include <string>

namespace orvane {

/// Whether a name stored in an index is a path relative to the index's
/// directory: a plain relative path, or a name whose parse fails only for a
/// colon in its first part ("C:x.vidx") and holds no ":/". A ":N" column
/// suffix does not count. Names of a storage of their own ("s3://",
/// "cache://", "file://", a web name) and absolute paths are not relative.
bool is_relative_stored_name(const std::string& name);

/// Whether an index at `index_name` may name `referenced` (column suffix
/// stripped): a table's files live where its index lives. A local index may
/// name any local path; an in-memory ("cache://") index only in-memory files;
/// an index on an object store only objects of the same endpoint and bucket;
/// an index on HDFS or the web only files of the same host and port.
bool may_open_from_index(const std::string& index_name, const std::string& referenced);

/// Refuses, before anything is opened, a `referenced` file that
/// `may_open_from_index` does not allow: "<What> <name> named by
/// <index_description> lies outside the storage of its index" (names shown
/// sanitised; logged, thrown as std::string). `what` is "Column file" or
/// "Segment file"; `index_description` names the index, such as "frame index
/// file /d/t.frame_idx".
void check_index_reference(const std::string& index_name, const std::string& referenced,
                           const std::string& what, const std::string& index_description);

}  // namespace orvane

#endif
