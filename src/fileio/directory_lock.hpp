#ifndef ORVANE_FILEIO_DIRECTORY_LOCK_HPP
#define ORVANE_FILEIO_DIRECTORY_LOCK_HPP

// An advisory lock (flock) on a directory, held through a descriptor of the
// directory itself. It goes with this object, or with the process however
// the process ends (SIGKILL included), and it is seen by every process that
// shares the file system, whatever process-id namespace each runs in. A
// process's temporary directory is held by its process for its whole life,
// so a lock taken on it proves that no live process uses it, where the
// directory's name (a process id) proves nothing: the id may have been
// given to another process since, or may be an id of another namespace.

#include <optional>
#include <string>

namespace orvane {
namespace fileio {

class directory_lock {
 public:
  // Holds the directory `path` (a real directory, never a link) for a user
  // of it, beside any other user: waits only while a remover has it. Empty
  // when it cannot be opened, and when `path` no longer names the directory
  // once it is held (a remover took it away meanwhile: make it again).
  static std::optional<directory_lock> hold_for_use(const std::string& path);

  // Takes the entry `name` of the directory open as `parent_fd` (a real
  // directory, never a link) for its removal, when nobody else holds it;
  // empty at once when somebody does.
  static std::optional<directory_lock> take_for_removal(int parent_fd, const std::string& name);

  directory_lock(directory_lock&& other) noexcept;
  directory_lock& operator=(directory_lock&& other) noexcept;
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;
  ~directory_lock();

  // Holds the directory alone, for its removal, when nobody else holds it
  // (a process of the same id in another pid namespace, sharing it); false
  // at once when somebody does, and the directory may then be held no more
  // (a lock changes kind by being given up and taken anew).
  bool hold_alone();

  // The descriptor of the held directory, open for reading.
  int fd() const { return descriptor; }

  // Whether `name` in the directory open as `parent_fd` (or the path `name`
  // for AT_FDCWD) still names the held directory.
  bool still_named(int parent_fd, const std::string& name) const;

 private:
  explicit directory_lock(int fd) : descriptor(fd) {}
  int descriptor = -1;
};

}  // namespace fileio
}  // namespace orvane

#endif
