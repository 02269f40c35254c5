#ifndef ORVANE_FILEIO_ADVISORY_LOCK_CALLS_HPP
#define ORVANE_FILEIO_ADVISORY_LOCK_CALLS_HPP

// The two system steps every advisory lock of the file layer takes: the lock
// itself, and the check that the name still leads to what was locked (a
// remover may have taken the file or folder away between its open and its
// lock, leaving a lock on something no name finds any more).

#include <string>

namespace orvane {
namespace fileio {

// flock(fd, operation), taken again when a signal interrupts it; false with
// errno set when it is refused.
bool take_advisory_lock(int fd, int operation);

// Whether the entry `name` of the folder open as `parent_fd` (or the path
// `name` for AT_FDCWD) names the file open as `fd`; a final link is followed
// only with `follow_link`.
bool names_open_file(int fd, int parent_fd, const std::string& name, bool follow_link);

}  // namespace fileio
}  // namespace orvane

#endif
