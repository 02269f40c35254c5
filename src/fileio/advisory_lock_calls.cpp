/*
 * Wraps flock so that a signal interruption retries instead of failing, and checks by device and
 * inode number whether a name still reaches an open descriptor.
 */
#include <fileio/advisory_lock_calls.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace orvane {
namespace fileio {

bool take_advisory_lock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool names_open_file(int fd, int parent_fd, const std::string& name, bool follow_link) {
  struct stat held, named;
  // Only the same device and inode count as the same file; a failed stat of either side gives
  // false, as for a name taken away.
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(parent_fd, name.c_str(), &named, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace fileio
}  // namespace orvane
