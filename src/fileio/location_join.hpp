#ifndef ORVANE_FILEIO_LOCATION_JOIN_HPP
#define ORVANE_FILEIO_LOCATION_JOIN_HPP

// Names of the files of a table, an archive or a column group, made from the
// name of their directory or member prefix, and taken apart again. Each
// works on the path of the name as its parse (fileio/location.hpp) reads it:
// a web name's query stays behind the path ("http://h/t?k=v" holds the file
// "http://h/t/dir_archive.ini?k=v"), while in a local path, a "file://"
// name, an object name, an HDFS path and a "cache://" name '?' and '#' are
// ordinary characters, and the text is joined at its end as it always was.
// A name without '?' and '#' is never parsed.

#include <string>

namespace orvane {
namespace fileio {

// `base` with "/" and `leaf` added at the end of its path. A web name with a
// fragment names no file: refused with the I/O failure "Cannot open " and
// the shown name, then ": a fragment (#...) names no file".
std::string join_file_name(const std::string& base, const std::string& leaf);

// `base` with `suffix` added at the end of its path's last segment, as a
// member prefix gets ".frame_idx": "http://h/t/m_1f?k=v" becomes
// "http://h/t/m_1f.frame_idx?k=v". A fragment is refused as above.
std::string append_to_file_name(const std::string& base, const std::string& suffix);

// The name without the last segment of its path and the '/' before it (the
// whole name when its path holds no '/'); a web name keeps its query.
std::string directory_of_file_name(const std::string& name);

// The last segment of the name's path ("" after a trailing '/'; the whole
// path when it holds no '/'), without a web name's query.
std::string leaf_of_file_name(const std::string& name);

// The name with every '/' at the end of its path removed; a scheme's "://"
// stays.
std::string without_trailing_slashes(const std::string& name);

// The one path segment `leaf` for which join_file_name(directory, leaf)
// gives `name` (a directory written with a trailing '/' counts as without
// it); "" when the name does not lie directly in the directory.
std::string leaf_in_directory(const std::string& directory, const std::string& name);

// A name taken apart where its path ends: `path_part` up to the end of the
// path, `rest` the query and fragment of a web name with its '?' or '#'
// (empty for every other name). path_part + rest is the name.
struct file_name_split {
  std::string path_part;
  std::string rest;
};
file_name_split split_at_path_end(const std::string& name);

}  // namespace fileio
}  // namespace orvane

#endif
