#ifndef ORVANE_FILEIO_MEMBER_FILE_LOCK_HPP
#define ORVANE_FILEIO_MEMBER_FILE_LOCK_HPP

// An advisory lock of the operating system (flock) on one local file of an
// archive member, which keeps the member's files in place while a reader
// reads them. A reader holds the member's index file shared for as long as
// it reads; a writer removes a member only while it holds the member's index
// files exclusively. Neither ever waits: a lock that cannot be had at once
// is reported at once, so a reader never holds a writer back, nor a writer
// a reader. The lock is taken on the file itself: it adds no file and
// changes no byte, and it goes with this object, or with its process
// however the process ends.

#include <string>

namespace orvane {
namespace fileio {

class member_file_lock {
 public:
  enum class outcome {
    // The lock is held on the file the name names.
    held,
    // No file of that name, or it was removed before the lock was taken.
    missing,
    // Another holder refused the lock: a remover (for a shared lock), or a
    // reader or remover (for an exclusive one).
    busy,
    // The file cannot be opened or locked for another reason (not a
    // regular file, no permission, a store without locks): nothing is held.
    unavailable,
  };

  // Holds nothing.
  member_file_lock() = default;
  // Holds the local file `name` shared, beside other readers.
  static member_file_lock hold_shared(const std::string& name);
  // Holds the local file `name` alone, when no reader or remover holds it.
  static member_file_lock take_exclusive(const std::string& name);

  member_file_lock(member_file_lock&& other) noexcept;
  member_file_lock& operator=(member_file_lock&& other) noexcept;
  member_file_lock(const member_file_lock&) = delete;
  member_file_lock& operator=(const member_file_lock&) = delete;
  ~member_file_lock();

  outcome result() const { return result_; }
  bool held() const { return result_ == outcome::held; }

 private:
  static member_file_lock take(const std::string& name, int operation);
  void release() noexcept;

  int fd_ = -1;
  outcome result_ = outcome::unavailable;
};

}  // namespace fileio
}  // namespace orvane

#endif
