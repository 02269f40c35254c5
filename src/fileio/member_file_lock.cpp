#include <fileio/member_file_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fileio/advisory_lock_calls.hpp>
#include <fileio/location.hpp>

namespace orvane {
namespace fileio {

member_file_lock member_file_lock::hold_shared(const std::string& name) {
  return take(name, LOCK_SH);
}

member_file_lock member_file_lock::take_exclusive(const std::string& name) {
  return take(name, LOCK_EX);
}

member_file_lock member_file_lock::take(const std::string& name, int operation) {
  member_file_lock lock;
  const std::string path = parse_location(name).path;
  // Non-blocking: a FIFO in a damaged folder must not hold the open up.
  // Not inherited by programs this process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    lock.result_ = errno == ENOENT ? outcome::missing : outcome::unavailable;
    return lock;
  }
  lock.fd_ = fd;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    lock.release();
    return lock;
  }
  if (!take_advisory_lock(fd, operation | LOCK_NB)) {
    const int error = errno;
    lock.release();
    lock.result_ = error == EWOULDBLOCK ? outcome::busy : outcome::unavailable;
    return lock;
  }
  // A remover may have taken the file away between the open and the lock:
  // the lock then holds a file that no name leads to any more.
  if (!names_open_file(fd, AT_FDCWD, path, true)) {
    lock.release();
    lock.result_ = outcome::missing;
    return lock;
  }
  lock.result_ = outcome::held;
  return lock;
}

member_file_lock::member_file_lock(member_file_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      result_(std::exchange(other.result_, outcome::unavailable)) {}

member_file_lock& member_file_lock::operator=(member_file_lock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    result_ = std::exchange(other.result_, outcome::unavailable);
  }
  return *this;
}

member_file_lock::~member_file_lock() { release(); }

void member_file_lock::release() noexcept {
  if (fd_ < 0) return;
  // Unlocked first: a copy of the descriptor in a child forked meanwhile
  // would otherwise keep the lock.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  result_ = outcome::unavailable;
}

}  // namespace fileio
}  // namespace orvane
