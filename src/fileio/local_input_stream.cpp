/*
 * Opens a local file once, non-blocking so that a FIFO cannot stall the open, checks on that
 * descriptor that it is a regular file, restores blocking, and hands the descriptor to a stream
 * whose file buffer reads it and whose size is measured on it.
 */
#include <fileio/local_input_stream.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>

namespace orvane {
namespace fileio_impl {

local_input_stream::local_input_stream(int fd, std::ios_base::openmode mode)
    : std::istream(nullptr), buffer(fd, mode) {
  // The base is built with no buffer because the member buffer is built after it; the buffer is
  // attached once it exists.
  rdbuf(&buffer);
}

void local_input_stream::close() {
  if (buffer.close() == nullptr) setstate(std::ios_base::failbit);
}

uint64_t local_input_stream::size() {
  struct stat st;
  if (!buffer.is_open() || ::fstat(buffer.fd(), &st) != 0) return static_cast<uint64_t>(-1);
  return static_cast<uint64_t>(st.st_size);
}

std::unique_ptr<local_input_stream> open_local_for_reading(const std::string& path,
                                                           std::ios_base::openmode mode,
                                                           const std::string& shown_name) {
  const std::string shown = shown_name.empty() ? sanitize_url(path) : shown_name;
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    THROW_LOGGED_OPEN_FAILURE(
        "Cannot open " + shown + " for reading: " + reason, reason);
  }
  struct stat st;
  // The check runs on the opened descriptor, so it judges the very file that will be read.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    THROW_LOGGED_OPEN_FAILURE(shown + " is not a regular file", "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::unique_ptr<local_input_stream> in;
  // Blocking is restored for ordinary reads; if it cannot be, no stream is made and the failure
  // below reports errno and closes the descriptor.
  if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    in.reset(new local_input_stream(fd, mode));
  }
  if (!in || !in->is_open()) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    THROW_LOGGED_OPEN_FAILURE(
        "Cannot open " + shown + " for reading: " + reason, reason);
  }
  return in;
}

}  // namespace fileio_impl
}  // namespace orvane
