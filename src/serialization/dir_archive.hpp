#ifndef ORVANE_SERIALIZATION_DIR_ARCHIVE_HPP
#define ORVANE_SERIALIZATION_DIR_ARCHIVE_HPP

// A directory archive: one directory holding an ini index "dir_archive.ini"
// (version, metadata, member prefixes), an object stream "objects.bin", and
// for every member the files whose names begin with its prefix
// (<directory>/m_<hex>). Prefixes are stored relative to the directory, so an
// archive directory can be moved or copied as a whole.
//
// Replacing an archive. A new archive is written beside the one it replaces:
// its members under new prefixes, its object stream under a name of its own
// while the old archive reads objects.bin ("objects.bin.<hex>"; it takes the
// old file's place when the bytes are the same). Writing its index is the
// one step that switches readers from the old archive to the new one, and
// only then do the old archive's files go. Files that a killed write left
// (members and object streams that no index names, temporary indexes) go at
// the next write into the directory.
//
// Only files that a write of an archive makes are ever removed, and only
// when their whole name is of the form it gives them (see
// dir_archive_file_names.hpp): a member prefix ("m_" and its number) with
// one of the endings members write, an object stream, a temporary index.
// A stored prefix of any other form names no file to remove. Folders and
// links are never removed.
//
// One writer at a time. A local folder is locked (an advisory lock of the
// operating system on the folder itself, see folder_write_lock.hpp) from the
// open for writing to the end of the close or discard, and a second writer
// is refused at once: "Cannot write to <folder>: another save is writing
// it". The lock dies with its process, so a killed save never leaves the
// folder locked. Readers take no folder lock; they see the old archive or
// the new one, as below. "s3://", "hdfs://" and "cache://" folders are not locked:
// an object store and HDFS offer no lock that this system's writers share
// across processes, so two writers of one such folder at once can still
// remove each other's new files and leave an index naming files that are
// gone. Keep to one writer per folder there. ("cache://" folders live in one
// process, where one writer per folder is the caller's to keep.)
//
// A reader keeps the archive it began. On local storage a reader holds every
// member of the index it read (a shared advisory lock on the member's index
// file, see member_file_lock.hpp), from the open for reading for as long as
// anything reads the member: the archive while it is open, and the columns
// of a table loaded from it, with every reader made from them. A write or
// delete removes a member only when it can hold it alone at once; a member
// still read stays, and the first later write or delete that finds it free
// removes it. A reader that finds a member gone before it holds it reads the
// index again (a save switched it meanwhile), a few times, and then reads
// the archive the index names. An index that names no object stream yet
// (the one a first write puts there, or leaves when it is killed) is
// refused: "<folder> holds no table yet: no save into it has completed".
// Members on "s3://", "hdfs://" and "cache://" are not held: a save there can
// still remove the files of a table a reader has begun.
//
// What each store promises:
// - Local storage: the index is replaced by a rename after the new archive's
//   files and the new index text are flushed, and the directory is flushed
//   after it: a process killed at any moment, or a lost power supply, leaves
//   the old archive or the new one, each whole.
// - Object store ("s3://"): there is no rename. The index is one object
//   uploaded whole when it is closed, so a reader gets the old index or the
//   new one, never part of one, and a killed save has uploaded no index. But
//   a listing shows old and new members side by side until the old ones are
//   deleted, a save killed after the upload leaves the old members until the
//   next write, and nothing is flushed beyond what the store does itself.
// - HDFS and "cache://": the index is rewritten in place (the HDFS rename
//   does not replace an existing file). A write that fails with an error puts
//   the old index text back; a process killed while the index is written can
//   leave part of it. "cache://" files live in the writing process and go
//   with it anyway.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fileio/folder_write_lock.hpp>
#include <fileio/fs_utils.hpp>

namespace orvane {

class general_ifstream;
class general_ofstream;

namespace fileio {
class member_file_lock;
}

namespace dir_archive_impl {

struct archive_index_information {
  uint64_t version = static_cast<uint64_t>(-1);
  std::vector<std::string> prefixes;  // full names
  std::map<std::string, std::string> metadata;
};

// The archive in the directory when a write into it begins. Its index stays
// on storage, untouched, until the new archive is complete and its index
// replaces this one in one step; its member files go only after that.
struct live_archive {
  // An index was there, readable or not.
  bool present = false;
  // Its text was read, and then the index parsed.
  bool text_read = false;
  bool readable = false;
  // Its index as it was on storage, put back should the new index fail part
  // way on a store that writes it in place.
  std::string index_text;
  // Its index; empty when it could not be read.
  archive_index_information info;
  // The object stream its readers open.
  std::string objects_file;
  // Its readers open the object stream (it names members, or could not be
  // read): a new stream must not overwrite that file before the switch.
  bool reads_objects = false;
};

// Reads and validates an index; prefixes come back as full names under the
// index file's directory. Errors: "Cannot open " (I/O failure), "Unable to
// open archive index file at ", "Unable to parse archive index file "
// (std::string; for a missing or malformed key followed by ": " and the
// property tree's words, such as "No such node (archive.version)").
archive_index_information read_index_file(std::string index_file);
// Writes an index; prefixes are stored relative to the index's directory.
// On local storage the index is put in place in one step: the new text
// goes to a new temporary file beside it, is flushed and renamed over what
// bears the index's name (a link too, whose target is never written), and
// the directory is flushed. Elsewhere it is written under its name directly
// (see the top of this file for what each store promises).
void write_index_file(std::string index_file, const archive_index_information& info);
// The file from which the archive with this index, in `directory`, reads its
// object stream.
std::string objects_file_of(const std::string& directory, const archive_index_information& info);

}  // namespace dir_archive_impl

class dir_archive {
 public:
  dir_archive();
  ~dir_archive();
  dir_archive(const dir_archive&) = delete;
  dir_archive& operator=(const dir_archive&) = delete;

  // An archive already in the directory is refused with fail_on_existing;
  // otherwise it is replaced: it stays whole on storage until this archive
  // is closed complete, and then its files go. Files that an earlier write,
  // killed part way, left under names of the archive's own kinds and that no
  // index names are removed here; a folder without an index that holds only
  // such files is taken for an empty one. A local folder that another save is
  // writing is refused at once ("Cannot write to <folder>: another save is
  // writing it"); this archive then holds the folder until it is closed or
  // discarded.
  void open_directory_for_write(std::string directory, bool fail_on_existing = false);
  void open_directory_for_read(std::string directory);

  std::string get_directory() const { return m_directory; }
  general_ofstream* get_output_stream();
  general_ifstream* get_input_stream();

  std::string get_next_write_prefix();
  std::string get_next_read_prefix();
  // Open for reading: the lock by which the archive holds the member of
  // `prefix` (null where none is held). Whoever reads the member after the
  // archive is closed keeps a share of it, so the member stays.
  std::shared_ptr<const fileio::member_file_lock> get_member_lock(const std::string& prefix) const;

  void set_metadata(std::string key, std::string value);
  bool get_metadata(std::string key, std::string& value) const;

  // Ends writing (object stream closed, full index written) or reading. On
  // a closed archive it only resets. A write that fails here is discarded
  // (see discard) before the error propagates.
  void close();

  // Abandons an archive open for writing, for a write that failed: removes
  // its initial index first (when no archive was there before), then every
  // file under the member prefixes handed out, its object stream, and the
  // directory when this archive created it and it is left empty; other files
  // stay. An archive it was to replace has not been touched. The archive is
  // then closed. Never throws; on an archive not open for writing it only
  // closes.
  void discard() noexcept;

  static std::string get_directory_metadata(std::string directory, const std::string& key);
  static bool directory_has_existing_archive(
      const std::vector<std::pair<std::string, fileio::file_status>>& dircontents);
  // Deletes the archive's own files (its index, then every file whose name
  // only a write of an archive gives: its object stream and members, and
  // what killed writes left) and then the directory when it is left empty.
  // Members that readers hold stay. Nothing at all while another save is
  // writing a local folder, or when the folder has no index that reads;
  // never throws.
  static void delete_archive(std::string directory);

 private:
  void reset();
  // At close: the new object stream's final name.
  void settle_object_stream();
  // At close on local storage: flushes the new archive's files to the device.
  void sync_new_files();

  dir_archive_impl::archive_index_information m_index_info;
  // Open for writing and not yet closed or discarded.
  bool m_writing = false;
  // The directory did not exist before open_directory_for_write.
  bool m_created_directory = false;
  // Exceptions in flight when opened for writing: more at destruction means
  // the archive is being unwound by an error thrown while it was written.
  int m_uncaught_at_open = 0;
  // The archive this one replaces, let go of only when this one is complete.
  dir_archive_impl::live_archive m_live;
  std::string m_directory;
  // Held on a local folder from the open for writing to the end of the close
  // or discard.
  fileio::folder_write_lock m_write_lock;
  std::unique_ptr<general_ofstream> m_objects_out;
  std::unique_ptr<general_ifstream> m_objects_in;
  // Open for reading: the member locks, by prefix index (see get_member_lock).
  std::vector<std::shared_ptr<const fileio::member_file_lock>> m_member_locks;
  size_t m_read_prefix_index = 0;
};

// Uniform over the whole unsigned 64-bit range, from a process-wide
// generator seeded from the system's random device.
size_t get_next_random_number();

}  // namespace orvane

#endif
