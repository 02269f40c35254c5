// HDFS connections, their process-wide cache, and the file-system queries
// and changes that the file access layer routes to HDFS.

#include <fileio/hdfs.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fileio/hdfs_c_api.h>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

// Guards the default connection and the pool of named connections.
std::mutex mtx;

// The header keeps the library handle as void*; each call here casts it back.
hdfsFS fs_of(void* handle) { return static_cast<hdfsFS>(handle); }

// Frees a library file-information array when it goes out of scope.
struct file_info_deleter {
  // The number of entries the library allocated, which hdfsFreeFileInfo needs to free the array; 1
  // for the information on a single path.
  int count;
  void operator()(hdfsFileInfo* info) const { hdfsFreeFileInfo(info, count); }
};
using file_info_ptr = std::unique_ptr<hdfsFileInfo, file_info_deleter>;

file_info_ptr path_info(void* filesystem, const std::string& path) {
  // A null result from hdfsGetPathInfo, for a missing path or a failed query, gives an empty
  // pointer, which callers test before reading it.
  return file_info_ptr(hdfsGetPathInfo(fs_of(filesystem), path.c_str()), file_info_deleter{1});
}

}  // namespace

hdfs::hdfs(const std::string& host, uint16_t port) {
  LOG_STREAM(LOG_INFO) << "Connecting to HDFS. Host: " << sanitize_url(host) << " Port: " << port
                       << std::endl;
  // errno is cleared first so that a value left by earlier code is not reported as this
  // connection's reason; when the library sets none, failure stays empty.
  errno = 0;
  filesystem = hdfsConnect(host.c_str(), port);
  if (filesystem == nullptr) {
    if (errno != 0) failure = std::strerror(errno);
    LOG_STREAM(LOG_ERROR) << "Fail connecting to hdfs" << std::endl;
  }
}

// Never calls the library: such a port does not fit uint16_t, and narrowing it would connect to
// another port. filesystem stays null, so good() is false.
hdfs::hdfs(const std::string& host, uint64_t port, refused_tag) {
  LOG_STREAM(LOG_INFO) << "Connecting to HDFS. Host: " << sanitize_url(host) << " Port: " << port
                       << std::endl;
  failure = "port out of range";
  LOG_STREAM(LOG_ERROR) << "HDFS port out of range: " << port << std::endl;
  LOG_STREAM(LOG_ERROR) << "Fail connecting to hdfs" << std::endl;
}

hdfs::~hdfs() {
  // A failed connection has nothing to disconnect.
  if (!good()) return;
  const int result = hdfsDisconnect(fs_of(filesystem));
  // The check does not throw, since this runs in a destructor.
  CHECK_TRUE_NOTHROW(result == 0);
}

hdfs& hdfs::get_hdfs() {
  std::lock_guard<std::mutex> guard(mtx);
  static hdfs default_connection("default", 0);
  return default_connection;
}

hdfs& hdfs::get_hdfs(const std::string& host, uint64_t port) {
  // Entries are never removed, so each returned reference stays valid for the life of the process;
  // failed connections stay too and are never retried.
  static std::map<std::pair<std::string, uint64_t>, std::shared_ptr<hdfs>> fs_pool;
  std::lock_guard<std::mutex> guard(mtx);
  const auto key = std::make_pair(host, port);
  auto it = fs_pool.find(key);
  if (it == fs_pool.end()) {
    std::shared_ptr<hdfs> connection;
    // For example, port 70000 gives a refused connection stored under (host, 70000), while port
    // 8020 connects as uint16_t 8020.
    if (port > UINT16_MAX) {
      // The refused_tag constructor is private, so make_shared cannot reach it; new is used inside
      // the member instead.
      connection.reset(new hdfs(host, port, refused_tag{}));
    } else {
      connection = std::make_shared<hdfs>(host, static_cast<uint16_t>(port));
    }
    it = fs_pool.emplace(key, std::move(connection)).first;
  }
  return *it->second;
}

std::vector<std::pair<std::string, bool>> hdfs::list_files_and_stat(const std::string& path) {
  CHECK_TRUE(good());
  std::vector<std::pair<std::string, bool>> result;
  // Checking first makes a regular file or a missing path list as empty instead of as the entry
  // itself.
  if (!is_directory(path)) return result;
  int count = 0;
  hdfsFileInfo* entries = hdfsListDirectory(fs_of(filesystem), path.c_str(), &count);
  // A null array from the library gives an empty listing.
  if (entries == nullptr) return result;
  // Owns the array from here on, so it is freed with its count once the loop has copied the names.
  file_info_ptr owner(entries, file_info_deleter{count});
  for (int i = 0; i < count; ++i) {
    result.emplace_back(entries[i].name, entries[i].kind == HDFS_KIND_DIRECTORY);
  }
  return result;
}

std::vector<std::string> hdfs::list_files(const std::string& path) {
  std::vector<std::string> names;
  for (auto& entry : list_files_and_stat(path)) names.push_back(std::move(entry.first));
  return names;
}

uint64_t hdfs::file_size(const std::string& path) {
  CHECK_TRUE(good());
  file_info_ptr info = path_info(filesystem, path);
  if (!info) return static_cast<uint64_t>(-1);
  return static_cast<uint64_t>(info->size);
}

bool hdfs::path_exists(const std::string& path) {
  CHECK_TRUE(good());
  // The library returns 0 when the path exists.
  return hdfsExists(fs_of(filesystem), path.c_str()) == 0;
}

bool hdfs::is_directory(const std::string& path) {
  CHECK_TRUE(good());
  file_info_ptr info = path_info(filesystem, path);
  return info && info->kind == HDFS_KIND_DIRECTORY;
}

bool hdfs::create_directories(const std::string& path) {
  // These three test good() instead of asserting it, so a failed connection gives false rather
  // than a failed check.
  return good() && hdfsCreateDirectory(fs_of(filesystem), path.c_str()) == 0;
}

bool hdfs::chmod(const std::string& path, short mode) {
  return good() && hdfsChmod(fs_of(filesystem), path.c_str(), mode) == 0;
}

bool hdfs::delete_file_recursive(const std::string& path) {
  // The last argument, 1, asks for recursive deletion, so a directory goes with its contents.
  return good() && hdfsDelete(fs_of(filesystem), path.c_str(), 1) == 0;
}

}  // namespace orvane
