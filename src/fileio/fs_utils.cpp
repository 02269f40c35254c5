/*
 * Answers questions about names and performs file operations on any supported storage by parsing
 * the name into a location and handing it to the storage that serves its kind. Creating, deleting
 * and mode changes refuse web names before storage is touched. A file deletion goes through the
 * process-wide handle pool, so a file still held by a handle is only marked and goes with its last
 * holder. Name arithmetic, such as relative and absolute forms and the HDFS host and port, works
 * on the strings alone.
 */
#include <fileio/fs_utils.hpp>

#include <algorithm>
#include <locale>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include <fileio/file_handle_pool.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/glob_match.hpp>
#include <fileio/hdfs.hpp>
#include <fileio/location.hpp>
#include <fileio/location_join.hpp>
#include <fileio/storage.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

namespace {

const std::string HDFS_PREFIX = "hdfs://";

using boost::algorithm::starts_with;
using boost::algorithm::ends_with;

// "a" and "a/" both become "a/"; a root ending "://" keeps its slashes.
std::string normalise_root(std::string root) {
  if (ends_with(root, "/") && !ends_with(root, "://")) root.pop_back();
  return root + "/";
}

// Web names are inputs only: nothing is created, deleted or changed under
// one, and no local path stands for it.
bool refused_as_input(const location& loc, const char* action) {
  if (loc.kind != storage_kind::web) return false;
  LOG_STREAM(LOG_WARNING) << "Cannot " << action << " " << sanitize_url(loc.name)
                          << ": a web name is read-only" << std::endl;
  return true;
}

}  // namespace

std::string get_protocol(std::string path) {
  const location loc = parse_location(path);
  if (loc.kind == storage_kind::unparsed) return "";
  return loc.protocol;
}

std::string remove_protocol(std::string path) {
  size_t pos = path.find("://");
  return pos == std::string::npos ? path : path.substr(pos + 3);
}

bool is_writable_protocol(std::string protocol) {
  return protocol == "hdfs" || protocol == "s3" || protocol == "" || protocol == "file" ||
         protocol == "cache";
}

// Any protocol not in the writable list, an unknown one included, counts as web.
bool is_web_protocol(std::string protocol) { return !is_writable_protocol(protocol); }

// A "file://" name's path is what follows its scheme; a plain path is the
// whole name.
bool is_plain_path(const location& loc) {
  return loc.kind == storage_kind::local && loc.path == loc.name;
}

std::string get_filename(std::string path) { return leaf_of_file_name(path); }

std::string get_dirname(std::string path) { return directory_of_file_name(path); }

std::string make_absolute_path(std::string root, std::string path) {
  if (path.empty()) return "";
  // Absolute paths and names with a protocol come back unchanged; e.g. root "data" and path
  // "x.csv" give "data/x.csv".
  if (path[0] == '/' || !is_plain_path(parse_location(path))) return path;
  // A web root's query stays behind the joined path.
  const file_name_split parts = split_at_path_end(root);
  if (!parts.rest.empty()) {
    // The root's path part loses any trailing slash before its rest is put back, and the joining
    // is left to join_file_name.
    std::string directory = normalise_root(parts.path_part);
    directory.pop_back();
    return join_file_name(directory + parts.rest, path);
  }
  return normalise_root(root) + path;
}

std::string make_relative_path(std::string root, std::string path) {
  const file_name_split root_parts = split_at_path_end(root);
  const file_name_split path_parts = split_at_path_end(path);
  // A name with another query than the root's lies elsewhere.
  if (root_parts.rest != path_parts.rest) return path;
  std::string normalised = normalise_root(root_parts.path_part);
  // Matching against the root plus a slash keeps "ab/c" from counting as inside root "a"; root "a"
  // and path "a/b/c" give "b/c", and a path outside the root comes back unchanged.
  if (starts_with(path_parts.path_part, normalised)) {
    return path_parts.path_part.substr(normalised.size());
  }
  return path;
}

std::pair<std::string, std::string> split_path_elements(const std::string& path,
                                                        const file_status& status) {
  // A directory keeps its whole path and an empty pattern, so a glob on it lists all its entries.
  if (status == file_status::DIRECTORY) return {path, ""};
  return {get_dirname(path), get_filename(path)};
}

std::tuple<std::string, std::string, std::string> parse_hdfs_url(std::string url) {
  if (!starts_with(url, HDFS_PREFIX)) return std::make_tuple("", "", "");
  std::string rest = url.substr(HDFS_PREFIX.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::make_tuple("", "", rest);
  std::string first = rest.substr(0, slash);
  bool has_colon = first.find(':') != std::string::npos;
  bool ipv4 = std::count(first.begin(), first.end(), '.') == 3;
  if (!has_colon && !ipv4) return std::make_tuple("", "", rest);
  std::string path = rest.substr(slash);
  if (has_colon) {
    size_t colon = first.find(':');
    return std::make_tuple(first.substr(0, colon), first.substr(colon + 1), path);
  }
  return std::make_tuple(first, "", path);
}

hdfs& get_hdfs_connection(const std::string& host, const std::string& port) {
  // Without a host the default connection is used and the port is never checked.
  if (host.empty()) return hdfs::get_hdfs();
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("HDFS port is not a number: " + port);
  }
  // At most six digits are read, so that a long run of digits is out of
  // range instead of overflowing.
  const std::string digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  // Leading zeros are dropped first, so "08020" gives port 8020 and "000" gives 0; more than five
  // digits left, or a value of 65536 or more, is out of range.
  if (digits.size() > 5 || (digits.empty() ? 0 : std::stoul(digits)) > 65535) {
    throw std::out_of_range("HDFS port out of range: " + port);
  }
  return hdfs::get_hdfs(host, digits.empty() ? 0 : std::stoul(digits));
}

file_status get_file_status(const std::string& path) {
  const location loc = parse_location(path);
  return storage_for(loc).status(loc);
}

std::vector<listing_entry> get_directory_listing(const std::string& path) {
  const location loc = parse_location(path);
  return storage_for(loc).list(loc);
}

// The name is looked up exactly as written: white space around it is part of
// the name, as it is where a writer creates it.
std::vector<listing_entry> get_glob_files(const std::string& path) {
  std::vector<listing_entry> result;
  // A regular file is its own only match, even if its name holds glob characters.
  file_status status = get_file_status(path);
  if (status == file_status::REGULAR_FILE) {
    result.emplace_back(path, file_status::REGULAR_FILE);
    return result;
  }
  std::pair<std::string, std::string> parts = split_path_elements(path, status);
  if (!parts.second.empty()) {
    for (auto& entry : get_directory_listing(parts.first)) {
      if (glob_match(get_filename(entry.first), parts.second)) result.push_back(entry);
    }
  } else {
    result = get_directory_listing(path);
  }
  // In byte order of the names rather than in the order the storage lists
  // them, which differs between file systems: the first file's header
  // decides the columns of an import, and the rows follow the files.
  std::sort(result.begin(), result.end(),
            [](const listing_entry& a, const listing_entry& b) { return a.first < b.first; });
  // The caller always gets at least one entry: with no match, the name itself, marked missing.
  if (result.empty()) result.emplace_back(path, file_status::MISSING);
  return result;
}

bool create_directory(const std::string& path) {
  const location loc = parse_location(path);
  if (refused_as_input(loc, "create the folder")) return false;
  const storage& store = storage_for(loc);
  // False when a file or folder already has the name.
  if (store.status(loc) != file_status::MISSING) return false;
  return store.create_directory(loc);
}

// Deletes at once, without asking the handle pool; the ownership handle's destructor calls this
// after its last holder lets go.
bool delete_path_impl(const std::string& path) {
  const location loc = parse_location(path);
  if (refused_as_input(loc, "delete")) return false;
  const storage& store = storage_for(loc);
  file_status status = store.status(loc);
  if (status == file_status::MISSING) return false;
  return store.remove(loc, status);
}

bool delete_path(const std::string& path) {
  const location loc = parse_location(path);
  // Refused before a deferral could report success.
  if (refused_as_input(loc, "delete")) return false;
  file_status status = storage_for(loc).status(loc);
  if (status == file_status::MISSING) return false;
  if (status == file_status::DIRECTORY) return delete_path_impl(path);
  // With no live handle the file is deleted now; otherwise it is only marked, and true means the
  // deletion is pending.
  if (!file_handle_pool::get_instance().mark_file_for_delete(path)) return delete_path_impl(path);
  LOG_STREAM(LOG_INFO) << "Attempting to delete " << sanitize_url(path)
                       << " but it is still in use. It will be deleted"
                       << " when all references to the file are closed" << std::endl;
  return true;
}

bool delete_path_recursive(const std::string& path) {
  const location loc = parse_location(path);
  if (refused_as_input(loc, "delete")) return false;
  const storage& store = storage_for(loc);
  file_status status = store.status(loc);
  // Unlike delete_path, a missing path counts as success here.
  if (status == file_status::MISSING) return true;
  // A single file goes through delete_path, so a held file is deferred; any other status is
  // removed as a tree.
  if (status == file_status::REGULAR_FILE) return delete_path(path);
  return store.remove_directory_tree(loc);
}

bool change_file_mode(const std::string& path, short mode) {
  const location loc = parse_location(path);
  if (refused_as_input(loc, "change the mode of")) return false;
  const storage& store = storage_for(loc);
  if (store.status(loc) == file_status::MISSING) return false;
  return store.change_mode(loc, mode);
}

int64_t get_io_parallelism_id(const std::string& path) {
  const location loc = parse_location(path);
  return storage_for(loc).io_parallelism_id(loc);
}

bool try_to_open_file(const std::string& path) {
  try {
    general_ifstream fin(path);
    // An exception while opening counts as failure, like a stream left failing.
    bool ok = !fin.fail() && !fin.bad();
    fin.close();
    return ok;
  } catch (...) {
    return false;
  }
}

void copy(const std::string& src, const std::string& dest) {
  general_ifstream fin(src);
  general_ofstream fout(dest);
  std::vector<char> buffer(1048576, 0);
  while (!fin.fail() && !fin.bad()) {
    // Copies in 1 MiB chunks: the last, short read sets the fail bit, but gcount still reports its
    // bytes, so they are written before the loop stops.
    static_cast<std::istream&>(fin).read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = static_cast<std::istream&>(fin).gcount();
    if (got > 0) fout.write(buffer.data(), got);
    if (!fout.good()) break;
  }
  // End of input sets only the fail bit, so only a bad bit is a read error.
  if (fin.bad()) THROW_LOGGED_IO_FAILURE("Fail to read " + sanitize_url(src));
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  fout.close();
  // Checked again after close, which flushes whatever the stream still buffers.
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

}  // namespace fileio
}  // namespace orvane
