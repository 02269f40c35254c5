#ifndef ORVANE_FILEIO_INDEX_TEXT_HPP
#define ORVANE_FILEIO_INDEX_TEXT_HPP

#include <string>

namespace orvane {
namespace fileio {

/**
 * Reads a whole index file (a table, column or archive index) into memory.
 *
 * Index files are small, so a name that resolves to something else is
 * refused before anything is read: a local name must be a regular file (not a
 * FIFO, which would block, nor a device such as /dev/zero, which never ends)
 * of at most FILEIO_MAX_INDEX_FILE_SIZE bytes, and on any storage reading
 * stops, with a refusal, once the text grows past that size. Refusals are
 * logged and thrown as std::string. A name that cannot be opened throws the
 * "Cannot open " failure of the general input stream; a missing local name is
 * left to that failure.
 */
std::string read_index_text(const std::string& name);

}  // namespace fileio
}  // namespace orvane

#endif
