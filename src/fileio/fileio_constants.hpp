#ifndef ORVANE_FILEIO_FILEIO_CONSTANTS_HPP
#define ORVANE_FILEIO_FILEIO_CONSTANTS_HPP

// Settings and constants of the file access layer. The numeric settings and
// the temporary locations are configuration variables registered at start-up;
// their readers read them at each use, so a change applies at the next use.

#include <cstdint>
#include <string>

namespace orvane {
namespace fileio {

// Prefix of the names of in-memory files.
inline const std::string CACHE_PREFIX = "cache://";
// Prefix of the names of temporary in-memory files; only these are deleted
// automatically when their last ownership handle goes.
inline const std::string TMP_CACHE_PREFIX = "cache://tmp/";
// First buffer capacity of an in-memory file, in bytes.
constexpr uint64_t FILEIO_INITIAL_CAPACITY_PER_FILE = 1024;

// Bytes that all in-memory files together may hold in memory.
extern int64_t FILEIO_MAXIMUM_CACHE_CAPACITY;
// Bytes that one in-memory file may hold in memory.
extern int64_t FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE;
// Stream buffer sizes of the general input and output streams.
extern int64_t FILEIO_READER_BUFFER_SIZE;
extern int64_t FILEIO_WRITER_BUFFER_SIZE;
// ":"-separated local directories for temporary and spilled files.
extern std::string CACHE_FILE_LOCATIONS;
// Largest index file (table, column or archive index) that is read into
// memory; local index files must also be regular files.
extern int64_t FILEIO_MAX_INDEX_FILE_SIZE;

// "/var/tmp" when it is a directory, else TMPDIR when that names a directory,
// else "/tmp".
std::string get_default_temp_directory();

// Accepts a location list whose every ":"-separated piece (after trimming the
// whole value) names an existing directory.
bool check_cache_file_location(std::string value);

// Acceptance check of the numeric size settings: never negative.
bool check_non_negative_size(int64_t value);

}  // namespace fileio
}  // namespace orvane

#endif
