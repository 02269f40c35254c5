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

// An archive that a new one replaces in its directory. It is kept whole
// until the new one is complete, so that a write that fails loses nothing
// that was there before.
struct replaced_archive {
  bool present = false;
  // Its index as it was on storage.
  std::string index_text;
  // A temporary copy of its object stream; empty when it had none.
  std::string objects_copy;
  // Its member prefixes (full names), whose files go when the new archive
  // is complete.
  std::vector<std::string> member_prefixes;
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

  // An archive already in the directory is refused with fail_on_existing;
  // otherwise it is replaced: its files go when this archive is closed
  // complete, and it is put back when this one is discarded.
  void open_directory_for_write(std::string directory, bool fail_on_existing = false);
  void open_directory_for_read(std::string directory);

  std::string get_directory() const { return m_directory; }
  general_ofstream* get_output_stream();
  general_ifstream* get_input_stream();

  std::string get_next_write_prefix();
  std::string get_next_read_prefix();

  void set_metadata(std::string key, std::string value);
  bool get_metadata(std::string key, std::string& value) const;

  // Ends writing (object stream closed, full index written) or reading. On
  // a closed archive it only resets. A write that fails here is discarded
  // (see discard) before the error propagates.
  void close();

  // Abandons an archive open for writing, for a write that failed: removes
  // its index first, then every file under the member prefixes handed out,
  // the object stream, and the directory when this archive created it and it
  // is left empty; other files stay. An archive it was to replace is put
  // back as it was. The archive is then closed. Never throws; on an archive
  // not open for writing it only closes.
  void discard() noexcept;

  static std::string get_directory_metadata(std::string directory, const std::string& key);
  static bool directory_has_existing_archive(
      const std::vector<std::pair<std::string, fileio::file_status>>& dircontents);
  static void delete_archive(std::string directory);

 private:
  void reset();

  dir_archive_impl::archive_index_information m_index_info;
  // Open for writing and not yet closed or discarded.
  bool m_writing = false;
  // The directory did not exist before open_directory_for_write.
  bool m_created_directory = false;
  // Exceptions in flight when opened for writing: more at destruction means
  // the archive is being unwound by an error thrown while it was written.
  int m_uncaught_at_open = 0;
  // The archive this one replaces, let go of only when this one is complete.
  dir_archive_impl::replaced_archive m_replaced;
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
