/*
 * Reads an index file whole into a string, refusing a local name that is not a regular file or is
 * over the limit before any read, and any name whose text passes the limit while it is read.
 */
#include <fileio/index_text.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include <fileio/fileio_constants.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/location.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

namespace {

std::string too_large(const std::string& name, uint64_t limit) {
  return "Index file " + sanitize_url(name) + " is larger than " + std::to_string(limit) +
         " bytes (ORVANE_FILEIO_MAX_INDEX_FILE_SIZE)";
}

}  // namespace

std::string read_index_text(const std::string& name) {
  // A negative configured limit becomes 0, so any non-empty index is refused.
  const uint64_t limit = FILEIO_MAX_INDEX_FILE_SIZE < 0 ? 0 : uint64_t(FILEIO_MAX_INDEX_FILE_SIZE);
  const location loc = parse_location(name);
  if (loc.kind == storage_kind::local) {
    struct stat st;
    if (::stat(loc.path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        THROW_LOGGED("Index file " + sanitize_url(name) + " is not a regular file");
      }
      if (uint64_t(st.st_size) > limit) THROW_LOGGED(too_large(name, limit));
    }
  }

  general_ifstream fin(name);
  std::string text;
  std::vector<char> chunk(64 * 1024);
  while (fin.good()) {
    fin.read(chunk.data(), std::streamsize(chunk.size()));
    const size_t got = size_t(fin.gcount());
    // Checked before appending, so the text never exceeds the limit: with a limit of 100000, a
    // first 65536-byte chunk fits, and a second would make 131072 and is refused.
    if (text.size() + got > limit) THROW_LOGGED(too_large(name, limit));
    text.append(chunk.data(), got);
  }
  if (fin.bad()) THROW_LOGGED_IO_FAILURE("Fail to read index file " + sanitize_url(name));
  return text;
}

}  // namespace fileio
}  // namespace orvane
