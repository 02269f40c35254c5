#ifndef ORVANE_FILEIO_FS_UTILS_HPP
#define ORVANE_FILEIO_FS_UTILS_HPP

// Questions about names and actions on storage for every kind of storage:
// local paths (also written "file://..."), "cache://" in-memory files,
// "hdfs://" and "s3://" names, and read-only web names. Each operation parses
// the name once (fileio/location.hpp) and acts through the storage of its
// kind (fileio/storage.hpp); a name that does not parse is missing and is
// never created or deleted. Storage failures are results (false, MISSING, a
// shorter listing), not exceptions.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orvane {
class hdfs;
namespace fileio {

struct location;

enum class file_status : int { MISSING = 0, REGULAR_FILE = 1, DIRECTORY = 2 };

using listing_entry = std::pair<std::string, file_status>;

// The scheme of the name as its parse reads it, lower-cased ("https" for
// "HTTPS://h/t"); empty for a local path written without a scheme (also
// "./s3://x") and for a name that does not parse.
std::string get_protocol(std::string path);
// Text after the first "://"; the whole name when there is none.
std::string remove_protocol(std::string path);
// True for "hdfs", "s3", "file", "cache" and the empty protocol.
bool is_writable_protocol(std::string protocol);
bool is_web_protocol(std::string protocol);

// True for a parsed local path written without a scheme.
bool is_plain_path(const location& loc);

// Text after the last '/' of the name's path (the whole name without '/');
// a web name's query is not part of it (fileio/location_join.hpp).
std::string get_filename(std::string path);
// Text before the last '/' of the name's path (the whole name without '/');
// a web name keeps its query: "http://h/t/f?k=v" gives "http://h/t?k=v".
std::string get_dirname(std::string path);

// Joins a relative local path to a root; absolute paths and every name that
// does not parse as a plain local path come back unchanged; an empty path
// gives the empty text.
std::string make_absolute_path(std::string root, std::string path);
// Removes the normalised root from the beginning of path when it is there.
// Both are taken at their paths: a web root's query must be the path's too.
std::string make_relative_path(std::string root, std::string path);

std::pair<std::string, std::string> split_path_elements(const std::string& path,
                                                        const file_status& status);

// (host, port, path) of an "hdfs://" name; three empty texts otherwise.
std::tuple<std::string, std::string, std::string> parse_hdfs_url(std::string url);

// The HDFS connection for the host and port texts of an "hdfs://" name: the
// default connection for an empty host, else the one for host and port. The
// port must be all digits and at most 65535, so "8020:9000" or "+8020" is
// refused rather than read as another port: throws std::invalid_argument or
// std::out_of_range.
hdfs& get_hdfs_connection(const std::string& host, const std::string& port);

file_status get_file_status(const std::string& path);
std::vector<listing_entry> get_directory_listing(const std::string& path);
std::vector<listing_entry> get_glob_files(const std::string& path);

bool create_directory(const std::string& path);
// Web names are inputs only: creating, deleting or changing the mode of one
// is refused (false, and a warning naming it), and no local path stands for
// it.
// Deletes, deferring a regular file that a live ownership handle still holds.
bool delete_path(const std::string& path);
// Deletes at once, without looking at ownership handles.
bool delete_path_impl(const std::string& path);
bool delete_path_recursive(const std::string& path);
bool change_file_mode(const std::string& path, short mode);

// Device id for I/O scheduling: -1 for remote and in-memory names, 0 for
// local paths, the temporary location's index for a spilled in-memory file.
int64_t get_io_parallelism_id(const std::string& path);

// Opens the name for reading and reports whether that worked; never throws.
bool try_to_open_file(const std::string& path);
// Copies a whole file; opening and write failures raise I/O failures.
void copy(const std::string& src, const std::string& dest);

}  // namespace fileio
}  // namespace orvane

#endif
