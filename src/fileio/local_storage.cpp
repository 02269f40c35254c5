// Local disk: plain paths and "file://" names.
#include <fileio/storage.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <fileio/local_input_stream.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/union_fstream.hpp>
#include <logger/assertions.hpp>

namespace fs = boost::filesystem;

namespace orvane {
namespace fileio {

namespace {

// The local file as messages name it: the path of a plain path, and of a
// "file://" name the path too, unless the name's shown form hides a part of
// it; then the shown form, so that the name shows the same way everywhere.
std::string shown_local_name(const location& loc) {
  return sanitize_url(loc.shown == loc.name ? loc.path : loc.name);
}

class local_disk : public storage {
 public:
  file_status status(const location& loc) const override {
    struct stat st;
    if (::stat(loc.path.c_str(), &st) != 0) return file_status::MISSING;
    return S_ISDIR(st.st_mode) ? file_status::DIRECTORY : file_status::REGULAR_FILE;
  }

  std::vector<listing_entry> list(const location& loc) const override {
    std::vector<listing_entry> result;
    // Entries are named by the listed name joined with one '/'.
    const std::string prefix = boost::algorithm::ends_with(loc.name, "/") ? loc.name : loc.name + "/";
    boost::system::error_code ec;
    fs::directory_iterator it(fs::path(loc.path), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      boost::system::error_code status_ec;
      const bool is_dir = fs::is_directory(it->path(), status_ec);
      result.emplace_back(prefix + it->path().filename().string(),
                          is_dir ? file_status::DIRECTORY : file_status::REGULAR_FILE);
    }
    return result;
  }

  bool create_directory(const location& loc) const override {
    try {
      boost::system::error_code ec;
      fs::create_directories(fs::path(loc.path), ec);
      return !ec;
    } catch (...) {
      return false;
    }
  }

  bool remove(const location& loc, file_status) const override {
    boost::system::error_code ec;
    fs::remove(fs::path(loc.path), ec);
    return !ec;
  }

  bool remove_directory_tree(const location& loc) const override {
    try {
      boost::system::error_code ec;
      fs::remove_all(fs::path(loc.path), ec);
      return !ec;
    } catch (...) {
      return false;
    }
  }

  // Local paths keep their mode bits.
  bool change_mode(const location&, short) const override { return false; }

  int64_t io_parallelism_id(const location&) const override { return 0; }

  opened_file open(const location& loc, std::ios_base::openmode mode,
                   const std::string&) const override {
    opened_file file;
    file.type = union_fstream::STD;
    file.local_name = loc.path;
    if ((mode & std::ios_base::out) != 0) {
      // One open creates or truncates the file. Opening it a second time
      // with truncation would make the file system write the whole file
      // back when it is closed (its guard for files replaced by truncation),
      // which keeps the writer waiting at the close of every large file.
      errno = 0;
      file.output.reset(
          new std::fstream(file.local_name, mode | std::ios_base::out | std::ios_base::trunc));
      if (!file.output->good()) {
        const std::string failed = "Cannot open " + shown_local_name(loc) + " for writing";
        if (errno == 0) THROW_LOGGED_IO_FAILURE(failed);
        const std::string reason = std::strerror(errno);
        THROW_LOGGED_OPEN_FAILURE(failed + ": " + reason, reason);
      }
    } else {
      // One open serves the check, the reads and the size.
      file.input = fileio_impl::open_local_for_reading(file.local_name, mode, shown_local_name(loc));
    }
    return file;
  }
};

}  // namespace

const storage& local_storage() {
  static const local_disk instance;
  return instance;
}

}  // namespace fileio
}  // namespace orvane
