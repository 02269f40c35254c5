#include <fileio/fs_utils.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <locale>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include <fileio/hdfs.hpp>
#include <cloudvat/s3_api.hpp>
#include <fileio/remote_storage.hpp>
#include <fileio/file_handle_pool.hpp>
#include <fileio/fileio_constants.hpp>
#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/glob_match.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace fs = boost::filesystem;

namespace orvane {
namespace fileio {

namespace {

const std::string HDFS_PREFIX = "hdfs://";
const std::string S3_PREFIX = "s3://";
const std::string FILE_PREFIX = "file://";

using boost::algorithm::starts_with;
using boost::algorithm::ends_with;

// A local path: "file://" names the path after it on every local operation.
std::string local_path(const std::string& name) {
  return starts_with(name, FILE_PREFIX) ? name.substr(FILE_PREFIX.size()) : name;
}

// The HDFS connection of a name and the path on it.
std::pair<hdfs*, std::string> hdfs_for(const std::string& name) {
  std::string host, port, path;
  std::tie(host, port, path) = parse_hdfs_url(name);
  return {&get_hdfs_connection(host, port), path};
}

// "a" and "a/" both become "a/"; a root ending "://" keeps its slashes.
std::string normalise_root(std::string root) {
  if (ends_with(root, "/") && !ends_with(root, "://")) root.pop_back();
  return root + "/";
}

}  // namespace

std::string get_protocol(std::string path) {
  size_t pos = path.find("://");
  if (pos == std::string::npos) return "";
  std::string protocol = path.substr(0, pos);
  std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return protocol;
}

std::string remove_protocol(std::string path) {
  size_t pos = path.find("://");
  return pos == std::string::npos ? path : path.substr(pos + 3);
}

bool is_writable_protocol(std::string protocol) {
  return protocol == "hdfs" || protocol == "s3" || protocol == "" || protocol == "file" ||
         protocol == "cache";
}

bool is_web_protocol(std::string protocol) { return !is_writable_protocol(protocol); }

std::string get_filename(std::string path) {
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string get_dirname(std::string path) {
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string make_absolute_path(std::string root, std::string path) {
  if (path.empty()) return "";
  if (path.find("://") != std::string::npos || path[0] == '/') return path;
  return normalise_root(root) + path;
}

std::string make_relative_path(std::string root, std::string path) {
  std::string normalised = normalise_root(root);
  if (starts_with(path, normalised)) return path.substr(normalised.size());
  return path;
}

std::pair<std::string, std::string> split_path_elements(const std::string& path,
                                                        const file_status& status) {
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
  if (host.empty()) return hdfs::get_hdfs();
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("HDFS port is not a number: " + port);
  }
  // At most six digits are read, so that a long run of digits is out of
  // range instead of overflowing.
  const std::string digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  if (digits.size() > 5 || (digits.empty() ? 0 : std::stoul(digits)) > 65535) {
    throw std::out_of_range("HDFS port out of range: " + port);
  }
  return hdfs::get_hdfs(host, digits.empty() ? 0 : std::stoul(digits));
}

file_status get_file_status(const std::string& path) {
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      auto conn = hdfs_for(path);
      if (!conn.first->good() || !conn.first->path_exists(conn.second)) return file_status::MISSING;
      return conn.first->is_directory(conn.second) ? file_status::DIRECTORY
                                                   : file_status::REGULAR_FILE;
    } catch (...) {
      return file_status::MISSING;
    }
  }
  if (starts_with(path, CACHE_PREFIX)) {
    try {
      fixed_size_cache_manager::get_instance().get_cache(path);
      return file_status::REGULAR_FILE;
    } catch (...) {
      return file_status::MISSING;
    }
  }
  if (starts_with(path, S3_PREFIX)) {
    std::pair<bool, bool> found = remote_storage().is_directory(path, "");
    if (!found.first) return file_status::MISSING;
    return found.second ? file_status::DIRECTORY : file_status::REGULAR_FILE;
  }
  if (is_web_protocol(get_protocol(path))) return file_status::REGULAR_FILE;
  struct stat st;
  if (::stat(local_path(path).c_str(), &st) != 0) return file_status::MISSING;
  return S_ISDIR(st.st_mode) ? file_status::DIRECTORY : file_status::REGULAR_FILE;
}

std::vector<listing_entry> get_directory_listing(const std::string& path) {
  std::vector<listing_entry> result;
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      std::string host, port, hdfs_path;
      std::tie(host, port, hdfs_path) = parse_hdfs_url(path);
      if (hdfs_path.empty()) return result;
      auto conn = hdfs_for(path);
      for (auto& entry : conn.first->list_files_and_stat(conn.second)) {
        result.emplace_back(entry.first,
                            entry.second ? file_status::DIRECTORY : file_status::REGULAR_FILE);
      }
    } catch (...) {
    }
    return result;
  }
  if (starts_with(path, CACHE_PREFIX)) return result;
  if (starts_with(path, S3_PREFIX)) {
    cloudvat::list_objects_response response = remote_storage().list_directory(path, "");
    for (auto& d : response.directories) result.emplace_back(d, file_status::DIRECTORY);
    for (auto& o : response.objects) result.emplace_back(o, file_status::REGULAR_FILE);
    return result;
  }
  // Entries are named by the listed name joined with one '/'.
  std::string prefix = ends_with(path, "/") ? path : path + "/";
  boost::system::error_code ec;
  fs::directory_iterator it(fs::path(local_path(path)), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = prefix + it->path().filename().string();
    boost::system::error_code status_ec;
    bool is_dir = fs::is_directory(it->path(), status_ec);
    result.emplace_back(name, is_dir ? file_status::DIRECTORY : file_status::REGULAR_FILE);
  }
  return result;
}

std::vector<listing_entry> get_glob_files(const std::string& path) {
  std::string trimmed = boost::algorithm::trim_copy(path);
  std::vector<listing_entry> result;
  file_status status = get_file_status(trimmed);
  if (status == file_status::REGULAR_FILE) {
    result.emplace_back(path, file_status::REGULAR_FILE);
    return result;
  }
  std::pair<std::string, std::string> parts = split_path_elements(trimmed, status);
  if (!parts.second.empty()) {
    for (auto& entry : get_directory_listing(parts.first)) {
      if (glob_match(get_filename(entry.first), parts.second)) result.push_back(entry);
    }
  } else {
    result = get_directory_listing(trimmed);
  }
  if (result.empty()) result.emplace_back(path, file_status::MISSING);
  return result;
}

bool create_directory(const std::string& path) {
  if (get_file_status(path) != file_status::MISSING) return false;
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      auto conn = hdfs_for(path);
      if (!conn.first->good()) return false;
      return conn.first->create_directories(conn.second);
    } catch (...) {
      return false;
    }
  }
  if (starts_with(path, CACHE_PREFIX) || starts_with(path, S3_PREFIX)) return true;
  try {
    boost::system::error_code ec;
    fs::create_directories(fs::path(local_path(path)), ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

bool delete_path_impl(const std::string& path) {
  file_status status = get_file_status(path);
  if (status == file_status::MISSING) return false;
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      if (status == file_status::DIRECTORY && !get_directory_listing(path).empty()) return false;
      auto conn = hdfs_for(path);
      if (!conn.first->good()) return false;
      return conn.first->delete_file_recursive(conn.second);
    } catch (...) {
      return false;
    }
  }
  if (starts_with(path, CACHE_PREFIX)) {
    try {
      auto& manager = fixed_size_cache_manager::get_instance();
      manager.free(manager.get_cache(path));
      return true;
    } catch (...) {
      return false;
    }
  }
  if (starts_with(path, S3_PREFIX)) return remote_storage().delete_object(path, "").empty();
  boost::system::error_code ec;
  fs::remove(fs::path(local_path(path)), ec);
  return !ec;
}

bool delete_path(const std::string& path) {
  file_status status = get_file_status(path);
  if (status == file_status::MISSING) return false;
  if (status == file_status::DIRECTORY) return delete_path_impl(path);
  if (!file_handle_pool::get_instance().mark_file_for_delete(path)) return delete_path_impl(path);
  LOG_STREAM(LOG_INFO) << "Attempting to delete " << sanitize_url(path)
                       << " but it is still in use. It will be deleted"
                       << " when all references to the file are closed" << std::endl;
  return true;
}

bool delete_path_recursive(const std::string& path) {
  file_status status = get_file_status(path);
  if (status == file_status::MISSING) return true;
  if (status == file_status::REGULAR_FILE) return delete_path(path);
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      auto conn = hdfs_for(path);
      if (!conn.first->good()) return false;
      return conn.first->delete_file_recursive(conn.second);
    } catch (...) {
      return false;
    }
  }
  if (starts_with(path, S3_PREFIX)) return remote_storage().delete_prefix(path, "").empty();
  try {
    boost::system::error_code ec;
    fs::remove_all(fs::path(local_path(path)), ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

bool change_file_mode(const std::string& path, short mode) {
  if (get_file_status(path) == file_status::MISSING) return false;
  if (starts_with(path, HDFS_PREFIX)) {
    try {
      auto conn = hdfs_for(path);
      if (!conn.first->good()) return false;
      return conn.first->chmod(conn.second, mode);
    } catch (...) {
      return false;
    }
  }
  if (starts_with(path, CACHE_PREFIX) || starts_with(path, S3_PREFIX)) return true;
  // Local paths and web names keep their mode bits.
  return false;
}

int64_t get_io_parallelism_id(const std::string& path) {
  std::string protocol = get_protocol(path);
  if (is_web_protocol(protocol) || protocol == "s3" || protocol == "hdfs") return -1;
  if (protocol != "cache") return 0;
  try {
    std::shared_ptr<cache_block> block = fixed_size_cache_manager::get_instance().get_cache(path);
    if (block->filename.empty()) return -1;
    std::vector<std::string> locations = get_temp_directories();
    for (size_t i = 0; i < locations.size(); ++i) {
      if (starts_with(block->filename, locations[i])) return static_cast<int64_t>(i);
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

bool try_to_open_file(const std::string& path) {
  try {
    general_ifstream fin(path);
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
    static_cast<std::istream&>(fin).read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = static_cast<std::istream&>(fin).gcount();
    if (got > 0) fout.write(buffer.data(), got);
    if (!fout.good()) break;
  }
  if (fin.bad()) THROW_LOGGED_IO_FAILURE("Fail to read " + sanitize_url(src));
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  fout.close();
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

}  // namespace fileio
}  // namespace orvane
