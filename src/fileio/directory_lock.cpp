#include <fileio/directory_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvane {
namespace fileio {

namespace {

int open_real_directory(int parent_fd, const std::string& name) {
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool lock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::optional<directory_lock> directory_lock::hold_for_use(const std::string& path) {
  const int fd = open_real_directory(AT_FDCWD, path);
  if (fd < 0) return std::nullopt;
  directory_lock held(fd);
  // Shared: the users of one directory (a forked child, a process of the
  // same id in another namespace) never wait for each other.
  if (!lock(fd, LOCK_SH) || !held.still_named(AT_FDCWD, path)) return std::nullopt;
  return held;
}

std::optional<directory_lock> directory_lock::take_for_removal(int parent_fd,
                                                               const std::string& name) {
  const int fd = open_real_directory(parent_fd, name);
  if (fd < 0) return std::nullopt;
  directory_lock taken(fd);
  if (!lock(fd, LOCK_EX | LOCK_NB)) return std::nullopt;
  return taken;
}

directory_lock::directory_lock(directory_lock&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)) {}

directory_lock& directory_lock::operator=(directory_lock&& other) noexcept {
  if (this != &other) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = std::exchange(other.descriptor, -1);
  }
  return *this;
}

directory_lock::~directory_lock() {
  if (descriptor >= 0) ::close(descriptor);
}

bool directory_lock::hold_alone() { return lock(descriptor, LOCK_EX | LOCK_NB); }

bool directory_lock::still_named(int parent_fd, const std::string& name) const {
  struct stat held, named;
  return ::fstat(descriptor, &held) == 0 &&
         ::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace fileio
}  // namespace orvane
