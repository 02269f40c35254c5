// "hdfs://" names: a connection for the name's host and port (the default
// file system without a host), and the path on it.
#include <fileio/storage.hpp>

#include <tuple>

#include <fileio/hdfs.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/routed_streams.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/union_fstream.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

namespace {

constexpr uint64_t UNKNOWN_SIZE = static_cast<uint64_t>(-1);

hdfs& connection_for(const location& loc) { return get_hdfs_connection(loc.host, loc.port); }

// The result of `act` on the name's connection; false when the connection
// is not good or anything fails.
template <typename Act>
bool on_good_connection(const location& loc, Act act) {
  try {
    hdfs& conn = connection_for(loc);
    return conn.good() && act(conn);
  } catch (...) {
    return false;
  }
}

// A name with none of host, port and path, or with user information, is
// refused. The log line shows the parts of the shown name.
void check_openable(const location& loc) {
  std::string shown_host, shown_port, shown_path;
  // The scheme as the parse read it, in any letter case.
  std::tie(shown_host, shown_port, shown_path) =
      parse_hdfs_url(loc.protocol + loc.shown.substr(loc.scheme.size()));
  LOG_STREAM(LOG_INFO) << "HDFS URL parsed: Host: " << shown_host << " Port: " << shown_port
                       << " Path: " << shown_path << std::endl;
  if (loc.host.empty() && loc.port.empty() && loc.path.empty()) {
    THROW_LOGGED_IO_FAILURE("Invalid hdfs url: " + sanitize_url(loc.name));
  }
  if (loc.has_user_info) {
    THROW_LOGGED_IO_FAILURE("Invalid hdfs url: " + sanitize_url(loc.name) +
                            ". User information is not supported in HDFS names");
  }
}

class hdfs_files : public storage {
 public:
  file_status status(const location& loc) const override {
    try {
      hdfs& conn = connection_for(loc);
      if (!conn.good() || !conn.path_exists(loc.path)) return file_status::MISSING;
      return conn.is_directory(loc.path) ? file_status::DIRECTORY : file_status::REGULAR_FILE;
    } catch (...) {
      return file_status::MISSING;
    }
  }

  std::vector<listing_entry> list(const location& loc) const override {
    std::vector<listing_entry> result;
    if (loc.path.empty()) return result;
    try {
      for (auto& entry : connection_for(loc).list_files_and_stat(loc.path)) {
        result.emplace_back(entry.first,
                            entry.second ? file_status::DIRECTORY : file_status::REGULAR_FILE);
      }
    } catch (...) {
    }
    return result;
  }

  bool create_directory(const location& loc) const override {
    return on_good_connection(loc, [&](hdfs& conn) { return conn.create_directories(loc.path); });
  }

  // A directory that lists anything is not removed.
  bool remove(const location& loc, file_status status) const override {
    if (status == file_status::DIRECTORY && !list(loc).empty()) return false;
    return remove_directory_tree(loc);
  }

  bool remove_directory_tree(const location& loc) const override {
    return on_good_connection(loc, [&](hdfs& conn) { return conn.delete_file_recursive(loc.path); });
  }

  bool change_mode(const location& loc, short mode) const override {
    return on_good_connection(loc, [&](hdfs& conn) { return conn.chmod(loc.path, mode); });
  }

  int64_t io_parallelism_id(const location&) const override { return -1; }

  opened_file open(const location& loc, std::ios_base::openmode mode,
                   const std::string&) const override {
    check_openable(loc);
    const bool writing = (mode & std::ios_base::out) != 0;
    opened_file file;
    file.type = union_fstream::HDFS;
    file.local_name = loc.name;
    bool opened = false;
    std::string reason;  // the library's, when it said why
    try {
      hdfs& conn = connection_for(loc);
      reason = conn.failure_reason();
      CHECK_TRUE(conn.good());
      std::unique_ptr<fileio_impl::hdfs_stream> stream(
          new fileio_impl::hdfs_stream(hdfs::hdfs_device(conn, loc.path, writing), 4096));
      if (writing) {
        file.output = std::move(stream);
      } else {
        file.input = std::move(stream);
      }
      opened = true;
    } catch (const open_failure& e) {
      reason = e.reason();
    } catch (...) {
    }
    if (!opened) THROW_LOGGED_OPEN_FAILURE("Unable to open " + sanitize_url(loc.name), reason);
    return file;
  }
};

}  // namespace

const storage& hdfs_storage() {
  static const hdfs_files instance;
  return instance;
}

uint64_t hdfs_file_size(const std::string& name) {
  const location loc = parse_location(name);
  check_openable(loc);
  uint64_t size = UNKNOWN_SIZE;
  try {
    size = connection_for(loc).file_size(loc.path);
  } catch (...) {
    size = UNKNOWN_SIZE;
  }
  if (size == UNKNOWN_SIZE) THROW_LOGGED_IO_FAILURE("Unable to open " + sanitize_url(name));
  return size;
}

}  // namespace fileio
}  // namespace orvane
