#include <fileio/folder_write_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fileio/location.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

folder_write_lock::folder_write_lock(const std::string& name) {
  // Not inherited by programs this process starts, which would hold the
  // folder after the writer is done.
  const int fd = ::open(parse_location(name).path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    THROW_LOGGED_IO_FAILURE("Cannot open " + sanitize_url(name) + ": " + std::strerror(errno));
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    fd_ = fd;
    return;
  }
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return;
  THROW_LOGGED_IO_FAILURE("Cannot lock " + sanitize_url(name) + ": " + std::strerror(error));
}

folder_write_lock::~folder_write_lock() { release(); }

folder_write_lock::folder_write_lock(folder_write_lock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

folder_write_lock& folder_write_lock::operator=(folder_write_lock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void folder_write_lock::release() noexcept {
  if (fd_ < 0) return;
  // Unlocked first: a copy of the descriptor in a child forked meanwhile
  // would otherwise keep the lock.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace fileio
}  // namespace orvane
