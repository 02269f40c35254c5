#ifndef ORVANE_SERIALIZATION_DIR_ARCHIVE_FILE_NAMES_HPP
#define ORVANE_SERIALIZATION_DIR_ARCHIVE_FILE_NAMES_HPP

// The names that writing a directory archive gives to files in its
// directory, and nothing else. A file is taken for the archive's own (to be
// removed as a leftover of a killed write, or with the archive it belongs
// to) only when its name is exactly of one of these forms, so a user's file
// beside an archive is never removed however alike its name looks.
//
// Every number in these names is a 64-bit number written as the archive
// writes it: lower-case hexadecimal without leading zeros.

#include <cstddef>
#include <string>

namespace orvane {
namespace dir_archive_impl {

extern const char* const INDEX_FILE_NAME;    // "dir_archive.ini"
extern const char* const OBJECTS_FILE_NAME;  // "objects.bin"

// n in lower-case hexadecimal, without leading zeros.
std::string hex_text(size_t n);

// The name (in the archive's directory) of a member prefix: "m_" and a
// number.
std::string member_prefix_leaf(size_t n);
// "objects.bin" and a number: an object stream written while the archive it
// replaced still read objects.bin.
std::string objects_file_leaf(size_t n);
// "dir_archive.ini", a number and ".tmp": a new index before it is renamed
// over the old one.
std::string temporary_index_leaf(size_t n);

// A name that member_prefix_leaf gives.
bool is_member_prefix_leaf(const std::string& leaf);
// The member prefix (its name in the directory) of the file named `leaf`,
// when `leaf` is that prefix followed by one of the endings that members give
// their files; "" for any other name.
std::string member_prefix_of(const std::string& leaf);
// "objects.bin", or a name that objects_file_leaf gives.
bool is_objects_file_leaf(const std::string& leaf);
// A name that temporary_index_leaf gives.
bool is_temporary_index_leaf(const std::string& leaf);

// A name in the directory that a write of an archive gives: a member's file,
// an object stream, or a temporary index (not the index itself).
bool is_written_file_leaf(const std::string& leaf);

}  // namespace dir_archive_impl
}  // namespace orvane

#endif
