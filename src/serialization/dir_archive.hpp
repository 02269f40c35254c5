#ifndef ORVANE_SERIALIZATION_DIR_ARCHIVE_HPP
#define ORVANE_SERIALIZATION_DIR_ARCHIVE_HPP

// A directory archive: one directory holding an ini index "dir_archive.ini"
// (version, metadata, member prefixes), an object stream "objects.bin", and
// for every member the files whose names begin with its prefix
// (<directory>/m_<hex>). Prefixes are stored relative to the directory, so an
// archive directory can be moved or copied as a whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fileio/fs_utils.hpp>

namespace orvane {

class general_ifstream;
class general_ofstream;

namespace dir_archive_impl {

struct archive_index_information {
  uint64_t version = static_cast<uint64_t>(-1);
  std::vector<std::string> prefixes;  // full names
  std::map<std::string, std::string> metadata;
};

// Reads and validates an index; prefixes come back as full names under the
// index file's directory. Errors: "Cannot open " (I/O failure), "Unable to
// open archive index file at ", "Unable to parse archive index file "
// (std::string; for a missing or malformed key followed by ": " and the
// property tree's words, such as "No such node (archive.version)").
archive_index_information read_index_file(std::string index_file);
// Writes an index; prefixes are stored relative to the index's directory.
void write_index_file(std::string index_file, const archive_index_information& info);

}  // namespace dir_archive_impl

class dir_archive {
 public:
  dir_archive();
  ~dir_archive();
  dir_archive(const dir_archive&) = delete;
  dir_archive& operator=(const dir_archive&) = delete;

  void open_directory_for_write(std::string directory, bool fail_on_existing = false);
  void open_directory_for_read(std::string directory);

  std::string get_directory() const { return m_directory; }
  general_ofstream* get_output_stream();
  general_ifstream* get_input_stream();

  std::string get_next_write_prefix();
  std::string get_next_read_prefix();

  void set_metadata(std::string key, std::string value);
  bool get_metadata(std::string key, std::string& value) const;

  // Ends writing (object stream closed, full index written; errors
  // propagate) or reading. On a closed archive it only resets.
  void close();

  static std::string get_directory_metadata(std::string directory, const std::string& key);
  static bool directory_has_existing_archive(
      const std::vector<std::pair<std::string, fileio::file_status>>& dircontents);
  static void delete_archive(std::string directory);

 private:
  void reset();

  dir_archive_impl::archive_index_information m_index_info;
  std::string m_directory;
  std::unique_ptr<general_ofstream> m_objects_out;
  std::unique_ptr<general_ifstream> m_objects_in;
  size_t m_read_prefix_index = 0;
};

// Uniform over the whole unsigned 64-bit range, from a process-wide
// generator seeded from the system's random device.
size_t get_next_random_number();

}  // namespace orvane

#endif
