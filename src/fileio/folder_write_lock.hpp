#ifndef ORVANE_FILEIO_FOLDER_WRITE_LOCK_HPP
#define ORVANE_FILEIO_FOLDER_WRITE_LOCK_HPP

// An advisory lock of the operating system on a local folder, taken by a
// writer that must have the folder to itself. It is taken on the folder
// itself (flock on a descriptor of the directory), so it adds no file, and
// it goes with the descriptor: released when the holder lets it go, and by
// the system when the holding process dies, however it dies. Readers do not
// take it. Other processes that write into the folder without taking it
// are not held back.

#include <string>

namespace orvane {
namespace fileio {

class folder_write_lock {
 public:
  // Holds nothing.
  folder_write_lock() = default;
  // Tries to take the lock on the local folder `name` without waiting;
  // `held()` then says whether it was taken (false: another holder, in this
  // process or another, has it). A folder that cannot be opened or locked
  // for another reason is an I/O failure naming it.
  explicit folder_write_lock(const std::string& name);
  ~folder_write_lock();
  folder_write_lock(folder_write_lock&& other) noexcept;
  folder_write_lock& operator=(folder_write_lock&& other) noexcept;
  folder_write_lock(const folder_write_lock&) = delete;
  folder_write_lock& operator=(const folder_write_lock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Lets the lock go; nothing when none is held.
  void release() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace fileio
}  // namespace orvane

#endif
