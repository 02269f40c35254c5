// HDFS connections without an HDFS client: no connection is ever good and no
// file opens. The remote-storage layer replaces this file with the run-time
// binding of the client library.

#include <cloudvat/hdfs.hpp>

#include <map>
#include <memory>
#include <mutex>

#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {
// Both get_hdfs overloads share this one lock, so lookups and inserts in the pool never
// interleave.
std::mutex mtx;
}

// Only logs. filesystem stays null, so every connection built here reports good() as false.
hdfs::hdfs(const std::string& host, uint16_t port) {
  LOG_STREAM(LOG_INFO) << "Connecting to HDFS. Host: " << host << " Port: " << port << std::endl;
  LOG_STREAM(LOG_ERROR) << "Fail connecting to hdfs" << std::endl;
}

hdfs::~hdfs() = default;

hdfs& hdfs::get_hdfs() {
  std::lock_guard<std::mutex> guard(mtx);
  // The default connection lives apart from the pool: get_hdfs("default", 0) builds a second
  // object instead of returning this one.
  static hdfs default_connection("default", 0);
  return default_connection;
}

hdfs& hdfs::get_hdfs(const std::string& host, uint64_t port) {
  // Entries are never erased, so each returned reference lasts until exit; asking twice for ("nn",
  // 8020) yields the same object, and the failed connection is not built again.
  static std::map<std::pair<std::string, uint64_t>, std::shared_ptr<hdfs>> fs_pool;
  std::lock_guard<std::mutex> guard(mtx);
  auto key = std::make_pair(host, port);
  auto it = fs_pool.find(key);
  if (it == fs_pool.end()) {
    it = fs_pool.emplace(key, std::make_shared<hdfs>(host, static_cast<uint16_t>(port))).first;
  }
  return *it->second;
}

// Each query first requires good(), which no connection built in this file satisfies.
std::vector<std::pair<std::string, bool>> hdfs::list_files_and_stat(const std::string&) {
  CHECK_TRUE(good());
  return {};
}

std::vector<std::string> hdfs::list_files(const std::string&) {
  CHECK_TRUE(good());
  return {};
}

uint64_t hdfs::file_size(const std::string&) {
  CHECK_TRUE(good());
  return static_cast<uint64_t>(-1);
}

bool hdfs::path_exists(const std::string&) {
  CHECK_TRUE(good());
  return false;
}

bool hdfs::is_directory(const std::string&) {
  CHECK_TRUE(good());
  return false;
}

// Changes are refused outright, without the good() check that the queries make.
bool hdfs::create_directories(const std::string&) { return false; }
bool hdfs::chmod(const std::string&, short) { return false; }
bool hdfs::delete_file_recursive(const std::string&) { return false; }

hdfs::hdfs_device::hdfs_device(const hdfs& connection, const std::string&, bool write)
    : filesystem(connection.filesystem), writing(write) {
  // A null handle, which every connection built here has, leaves the device unopened instead of
  // throwing; any non-null handle is refused with an I/O failure.
  if (filesystem == nullptr) return;
  LOG_STREAM(LOG_ERROR) << "Fail opening file." << std::endl;
  THROW_LOGGED_IO_FAILURE("Error opening file.");
}

std::streamsize hdfs::hdfs_device::read(char*, std::streamsize) {
  // Any read or write throws, so a stream over this device fails on its first transfer.
  THROW_LOGGED_IO_FAILURE("Read Error.");
}

std::streamsize hdfs::hdfs_device::write(const char*, std::streamsize) {
  THROW_LOGGED_IO_FAILURE("Write Error.");
}

std::streampos hdfs::hdfs_device::seek(boost::iostreams::stream_offset, std::ios_base::seekdir,
                                       std::ios_base::openmode) {
  // Boost.Iostreams takes a position of -1 as a failed seek.
  return std::streampos(std::streamoff(-1));
}

// No file is ever opened here, so there is nothing to release.
void hdfs::hdfs_device::close(std::ios_base::openmode) {}

}  // namespace orvane
