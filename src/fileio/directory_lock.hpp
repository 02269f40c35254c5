#ifndef ORVANE_FILEIO_DIRECTORY_LOCK_HPP
#define ORVANE_FILEIO_DIRECTORY_LOCK_HPP

// An advisory lock (flock) on a directory, held through a descriptor of the
// directory itself. It goes with this object, or with the process however
// the process ends (SIGKILL included), and it is seen by every process that
// shares the file system, whatever process-id namespace each runs in. It
// covers the processes of one machine: two machines that reach one folder
// through a network file system are not kept apart.
//
// Two users take it. A process's temporary directory is held by its process
// for its whole life, so a lock taken on it proves that no live process uses
// it, where the directory's name (a process id) proves nothing: the id may
// have been given to another process since, or may be an id of another
// namespace. A writer of an archive folder takes it alone, so that no second
// writer, and no delete, touches the folder meanwhile.
//
// A lock is only worth anything on the directory that its name names when
// it is held: a remover may take a directory away (under its own lock)
// between another's open and lock, and a new directory of the same name is
// a different one. Every way of taking it below compares the two.

#include <functional>
#include <optional>
#include <string>

namespace orvane {
namespace fileio {

class directory_lock {
 public:
  // Holds nothing.
  directory_lock() = default;

  // Holds the directory `path` (a real directory, never a link) for a user
  // of it, beside any other user: waits only while a remover has it. Empty
  // when it cannot be opened, and when `path` no longer names the directory
  // once it is held (a remover took it away meanwhile: make it again).
  static std::optional<directory_lock> hold_for_use(const std::string& path);

  // Takes the entry `name` of the directory open as `parent_fd` (a real
  // directory, never a link) for its removal, when nobody else holds it;
  // empty at once when somebody does.
  static std::optional<directory_lock> take_for_removal(int parent_fd, const std::string& name);

  // Takes the local folder `name` ("file://" or a plain path; links in it
  // are followed, so that every spelling of one folder meets on it) for a
  // writer that must have it alone, without waiting: empty at once when
  // another holder has it, in this process or another. A folder that `name`
  // no longer names once it is locked (removed meanwhile, and perhaps made
  // anew) is let go and `name` taken again, a few times. With `made`, a
  // missing folder is made first, its parents too, and `*made` says whether
  // the folder held was made here; without, a missing folder cannot be
  // opened. I/O failure naming the folder, with the system's reason, when it
  // cannot be made, opened or locked, and when it keeps being replaced.
  // `between`, when given, runs after every open of the folder and before
  // its lock: where a test puts what a racing remover does.
  static std::optional<directory_lock> take_for_writing(
      const std::string& name, bool* made = nullptr,
      const std::function<void()>& between = std::function<void()>());

  directory_lock(directory_lock&& other) noexcept;
  directory_lock& operator=(directory_lock&& other) noexcept;
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;
  ~directory_lock();

  bool held() const { return descriptor >= 0; }
  // Lets the directory go; nothing when none is held. A writer's lock is
  // given up first, so that a copy of the descriptor in a child forked
  // meanwhile does not keep it; a user's hold stays shared with such a
  // child, which uses the directory too.
  void release() noexcept;

  // Holds the directory alone, for its removal, when nobody else holds it
  // (a process of the same id in another pid namespace, sharing it); false
  // at once when somebody does, and the directory may then be held no more
  // (a lock changes kind by being given up and taken anew).
  bool hold_alone();

  // The descriptor of the held directory, open for reading.
  int fd() const { return descriptor; }

  // Whether `name` in the directory open as `parent_fd` (or the path `name`
  // for AT_FDCWD) still names the held directory, `name` itself never
  // followed when it is a link.
  bool still_named(int parent_fd, const std::string& name) const;

 private:
  explicit directory_lock(int fd, bool unlock_on_release = false)
      : descriptor(fd), unlock_on_release(unlock_on_release) {}
  int descriptor = -1;
  bool unlock_on_release = false;
};

}  // namespace fileio
}  // namespace orvane

#endif
