#include <fileio/directory_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/filesystem.hpp>

#include <fileio/advisory_lock_calls.hpp>
#include <fileio/location.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

namespace {

// How often a writer takes a folder's name again when the folder it locked
// is no longer the one named: each time, a remover had it and took it away.
constexpr int WRITE_LOCK_ATTEMPTS = 8;

int open_real_directory(int parent_fd, const std::string& name) {
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

[[noreturn]] void fail_on_folder(const std::string& what, const std::string& name,
                                 const std::string& reason) {
  THROW_LOGGED_IO_FAILURE(what + " " + sanitize_url(name) + ": " + reason);
}

// Makes the folder `path` (the local path of `name`) and its missing
// parents; false when it was there already. Its own reason when it cannot
// (a read-only file system, no permission), which nothing later could tell.
bool make_folder(const std::string& name, const std::string& path) {
  boost::system::error_code ec;
  const bool made = boost::filesystem::create_directories(path, ec);
  if (ec) fail_on_folder("Cannot create directory", name, ec.message());
  return made;
}

}  // namespace

std::optional<directory_lock> directory_lock::hold_for_use(const std::string& path) {
  const int fd = open_real_directory(AT_FDCWD, path);
  if (fd < 0) return std::nullopt;
  directory_lock held(fd);
  // Shared: the users of one directory (a forked child, a process of the
  // same id in another namespace) never wait for each other.
  if (!take_advisory_lock(fd, LOCK_SH) || !held.still_named(AT_FDCWD, path)) return std::nullopt;
  return held;
}

std::optional<directory_lock> directory_lock::take_for_removal(int parent_fd,
                                                               const std::string& name) {
  const int fd = open_real_directory(parent_fd, name);
  if (fd < 0) return std::nullopt;
  directory_lock taken(fd);
  if (!take_advisory_lock(fd, LOCK_EX | LOCK_NB)) return std::nullopt;
  return taken;
}

std::optional<directory_lock> directory_lock::take_for_writing(
    const std::string& name, bool* made, const std::function<void()>& between) {
  const std::string path = parse_location(name).path;
  for (int attempt = 0; attempt < WRITE_LOCK_ATTEMPTS; ++attempt) {
    bool made_here = false;
    // Not inherited by programs this process starts, which would hold the
    // folder after the writer is done.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && made != nullptr) {
      made_here = make_folder(name, path);
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // Taken away again at once: the name is tried anew.
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) fail_on_folder("Cannot open", name, std::strerror(errno));
    directory_lock taken(fd, true);
    if (between) between();
    if (!take_advisory_lock(fd, LOCK_EX | LOCK_NB)) {
      const int error = errno;
      if (error == EWOULDBLOCK) return std::nullopt;
      fail_on_folder("Cannot lock", name, std::strerror(error));
    }
    // A remover (a delete, a discarded first save) held the folder while it
    // was opened here and took it away: the lock holds a folder that no
    // writer finds by its name any more.
    if (names_open_file(fd, AT_FDCWD, path, true)) {
      if (made != nullptr) *made = made_here;
      return taken;
    }
  }
  fail_on_folder("Cannot write to", name, "the folder was replaced each time it was locked");
}

directory_lock::directory_lock(directory_lock&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      unlock_on_release(other.unlock_on_release) {}

directory_lock& directory_lock::operator=(directory_lock&& other) noexcept {
  if (this != &other) {
    release();
    descriptor = std::exchange(other.descriptor, -1);
    unlock_on_release = other.unlock_on_release;
  }
  return *this;
}

directory_lock::~directory_lock() { release(); }

void directory_lock::release() noexcept {
  if (descriptor < 0) return;
  if (unlock_on_release) ::flock(descriptor, LOCK_UN);
  ::close(descriptor);
  descriptor = -1;
}

bool directory_lock::hold_alone() {
  return take_advisory_lock(descriptor, LOCK_EX | LOCK_NB);
}

bool directory_lock::still_named(int parent_fd, const std::string& name) const {
  return names_open_file(descriptor, parent_fd, name, false);
}

}  // namespace fileio
}  // namespace orvane
