/*
 * Defines the file access layer's configuration variables, their defaults and the checks that
 * accept new values for them. Sizes must be non-negative. The cache locations must be a
 * ":"-separated list of existing directories, and their default is probed once, when the variable
 * is initialised.
 */
#include <fileio/fileio_constants.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include <boost/algorithm/string/trim.hpp>

#include <globals/globals.hpp>

namespace orvane {
namespace fileio {

namespace {
bool is_existing_directory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string get_default_temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  // /var/tmp wins over TMPDIR whenever it is a directory; TMPDIR is used only when it names an
  // existing directory, and /tmp is returned without any check.
  if (is_existing_directory("/var/tmp")) return "/var/tmp";
  if (tmpdir != nullptr && is_existing_directory(tmpdir)) return tmpdir;
  return "/tmp";
}

bool check_cache_file_location(std::string value) {
  boost::algorithm::trim(value);
  size_t begin = 0;
  while (true) {
    size_t colon = value.find(':', begin);
    std::string piece = value.substr(begin, colon == std::string::npos ? std::string::npos
                                                                       : colon - begin);
    // An empty piece fails the directory test, so "/tmp:/var/tmp" passes but "/tmp:" or
    // "/tmp::/var/tmp" does not.
    if (!is_existing_directory(piece)) return false;
    if (colon == std::string::npos) return true;
    begin = colon + 1;
  }
}

bool check_non_negative_size(int64_t value) { return value >= 0; }

// Defaults: 2 GiB for all in-memory files together, 128 MiB per file, 96 KiB stream buffers and 64
// MiB for an index file.
int64_t FILEIO_MAXIMUM_CACHE_CAPACITY = 2147483648LL;
int64_t FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = 134217728LL;
int64_t FILEIO_READER_BUFFER_SIZE = 98304;
int64_t FILEIO_WRITER_BUFFER_SIZE = 98304;
std::string CACHE_FILE_LOCATIONS = get_default_temp_directory();
int64_t FILEIO_MAX_INDEX_FILE_SIZE = 64LL * 1024 * 1024;

// Registered in this order at start-up.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, FILEIO_MAXIMUM_CACHE_CAPACITY, true, check_non_negative_size);
REGISTER_GLOBAL_WITH_CHECKS(int64_t, FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE, true,
                            check_non_negative_size);
REGISTER_GLOBAL_WITH_CHECKS(int64_t, FILEIO_READER_BUFFER_SIZE, false, check_non_negative_size);
REGISTER_GLOBAL_WITH_CHECKS(int64_t, FILEIO_WRITER_BUFFER_SIZE, false, check_non_negative_size);
REGISTER_GLOBAL_WITH_CHECKS(std::string, CACHE_FILE_LOCATIONS, true, check_cache_file_location);
REGISTER_GLOBAL_WITH_CHECKS(int64_t, FILEIO_MAX_INDEX_FILE_SIZE, true, check_non_negative_size);

}  // namespace fileio
}  // namespace orvane
