#ifndef ORVANE_FILEIO_FOLDER_WRITE_LOCK_HPP
#define ORVANE_FILEIO_FOLDER_WRITE_LOCK_HPP

// The lock a writer takes on a local folder that it must have to itself: a
// directory lock taken for writing (see directory_lock.hpp), which holds the
// folder that its name names.

#include <fileio/directory_lock.hpp>

namespace orvane {
namespace fileio {

using folder_write_lock = directory_lock;

}  // namespace fileio
}  // namespace orvane

#endif
