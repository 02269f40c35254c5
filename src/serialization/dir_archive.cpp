#include <serialization/dir_archive.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fileio/durable_local_files.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/index_text.hpp>
#include <fileio/location.hpp>
#include <fileio/member_file_lock.hpp>
#include <fileio/location_join.hpp>
#include <fileio/sanitize_url.hpp>
#include <ini/boost_property_tree_utils.hpp>
#include <ini/ini_entry_text.hpp>
#include <ini/whole_number.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <random/random.hpp>
#include <serialization/dir_archive_file_names.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {

namespace {

using dir_archive_impl::INDEX_FILE_NAME;
using dir_archive_impl::OBJECTS_FILE_NAME;

using boost::algorithm::ends_with;
using boost::algorithm::starts_with;

// "d", "d/" and "d//" all name the directory d; a protocol's "://" is kept.
std::string strip_trailing_slashes(std::string directory) {
  return fileio::without_trailing_slashes(directory);
}

// A stored member prefix must stay inside the archive's directory: a plain
// relative path, as the parse that opens names reads it.
bool is_safe_relative_prefix(const std::string& prefix) {
  if (!fileio::is_plain_path(fileio::parse_location(prefix))) return false;
  if (prefix.empty() || prefix[0] == '/') return false;
  size_t begin = 0;
  while (begin <= prefix.size()) {
    size_t slash = prefix.find('/', begin);
    size_t end = slash == std::string::npos ? prefix.size() : slash;
    if (prefix.compare(begin, end - begin, "..") == 0 && end - begin == 2) return false;
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  return true;
}

// With a reason, the message ends in ": " and the reason.
[[noreturn]] void fail_to_parse(const std::string& index_file, const std::string& reason = "") {
  THROW_LOGGED(std::string("Unable to parse archive index file ") + sanitize_url(index_file) +
               (reason.empty() ? "" : ": " + reason));
}

[[noreturn]] void fail_on_version(const std::string& index_file) {
  THROW_LOGGED_IO_FAILURE("Invalid Archive Version: " + sanitize_url(index_file));
}

// Storage a directory archive can be written to: every kind but web inputs
// and names that do not parse.
bool is_writable_kind(fileio::storage_kind kind) {
  return kind == fileio::storage_kind::local || kind == fileio::storage_kind::cache ||
         kind == fileio::storage_kind::s3 || kind == fileio::storage_kind::hdfs;
}

// The name of `name` in `directory` when it lies there directly; "" for
// any other name.
std::string leaf_in(const std::string& directory, const std::string& name) {
  return fileio::leaf_in_directory(directory, name);
}

// A file that removing an archive's files may take: a regular file itself,
// never a folder and never a link.
bool is_plain_file(const std::pair<std::string, fileio::file_status>& entry) {
  if (fileio::is_local_name(entry.first)) return fileio::is_regular_local_file(entry.first);
  return entry.second == fileio::file_status::REGULAR_FILE;
}

// The names in `directory` of the member prefixes of an index.
std::set<std::string> member_leaves(const std::string& directory,
                                    const dir_archive_impl::archive_index_information& info) {
  std::set<std::string> leaves;
  for (size_t i = 2; i < info.prefixes.size(); ++i) {
    const std::string leaf = leaf_in(directory, info.prefixes[i]);
    if (!leaf.empty()) leaves.insert(leaf);
  }
  return leaves;
}

void delete_quietly(const std::string& name) {
  try {
    fileio::delete_path(name);
  } catch (...) {
  }
}

// The files of a member that its reader opens first and holds while it
// reads (see member_file_lock.hpp): a table's index, a lone column's index.
const char* const MEMBER_INDEX_ENDINGS[] = {".frame_idx", ".vidx"};

bool is_member_index_file(const std::string& name) {
  for (const char* ending : MEMBER_INDEX_ENDINGS) {
    if (ends_with(name, ending)) return true;
  }
  return false;
}

// Deletes the files of one member, all of them or none: on local storage
// only while its index files are held alone, taken without waiting, so that
// a member a reader still holds stays whole (a later write or delete that
// finds it free removes it). Its index files go first: a reader that comes
// meanwhile finds the member gone, not a member missing some files.
void delete_member_unless_read(const std::string& directory,
                               const std::vector<std::string>& files) {
  std::vector<std::string> index_files, other_files;
  for (const std::string& file : files) {
    (is_member_index_file(file) ? index_files : other_files).push_back(file);
  }
  std::vector<fileio::member_file_lock> held;
  if (fileio::is_local_name(directory)) {
    for (const std::string& file : index_files) {
      fileio::member_file_lock lock = fileio::member_file_lock::take_exclusive(file);
      if (lock.result() == fileio::member_file_lock::outcome::busy) {
        LOG_STREAM(LOG_INFO) << "Keeping " << sanitize_url(file) << " while it is read"
                             << std::endl;
        return;
      }
      held.push_back(std::move(lock));
    }
  }
  for (const std::string& file : index_files) delete_quietly(file);
  for (const std::string& file : other_files) delete_quietly(file);
}

// Deletes the plain files lying directly in the directory whose name (in
// it) `belongs` takes, passing over deletions that fail, and keeping the
// files of a member that a reader holds. Nothing else is touched: no folder,
// no link, nothing nested.
void delete_plain_files(const std::string& directory,
                        const std::function<bool(const std::string& leaf)>& belongs) {
  std::map<std::string, std::vector<std::string>> member_files;
  for (const auto& entry : fileio::get_directory_listing(directory)) {
    const std::string leaf = leaf_in(directory, entry.first);
    if (leaf.empty() || !belongs(leaf) || !is_plain_file(entry)) continue;
    const std::string member = dir_archive_impl::member_prefix_of(leaf);
    if (member.empty()) {
      delete_quietly(entry.first);
    } else {
      member_files[member].push_back(entry.first);
    }
  }
  for (const auto& member : member_files) delete_member_unless_read(directory, member.second);
}

// Every entry is a plain file with a name that only a write of an archive
// gives: what a delete left (members that readers held, or the rest of a
// delete killed after the index went).
bool holds_only_written_files(
    const std::string& directory,
    const std::vector<std::pair<std::string, fileio::file_status>>& listing) {
  for (const auto& entry : listing) {
    const std::string leaf = leaf_in(directory, entry.first);
    if (leaf.empty() || !dir_archive_impl::is_written_file_leaf(leaf) || !is_plain_file(entry)) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void fail_on_no_table_yet(const std::string& directory) {
  THROW_LOGGED_IO_FAILURE(sanitize_url(directory) +
                          " holds no table yet: no save into it has completed");
}

// A local reader holds every member of the index it reads (see
// hold_member); when one is gone, a save has switched the index meanwhile,
// and the index is read again, up to this many times in all.
constexpr int READ_ATTEMPTS = 8;

// Holds a member for its reader: the first of its index files that exists,
// shared.
fileio::member_file_lock hold_member(const std::string& prefix) {
  fileio::member_file_lock lock;
  for (const char* ending : MEMBER_INDEX_ENDINGS) {
    lock = fileio::member_file_lock::hold_shared(prefix + ending);
    if (lock.result() != fileio::member_file_lock::outcome::missing) break;
  }
  return lock;
}

// Deletes the files of the member prefixes `leaves` (their names in the
// directory): a prefix not of the form an archive writes names no file.
void delete_member_files(const std::string& directory, const std::set<std::string>& leaves) {
  delete_plain_files(directory, [&leaves](const std::string& leaf) {
    const std::string prefix = dir_archive_impl::member_prefix_of(leaf);
    return !prefix.empty() && leaves.count(prefix) > 0;
  });
}

// The name of the archive index's temporary file, written before it is
// renamed over the index.
std::string temporary_index_name(const std::string& index_file) {
  return fileio::join_file_name(fileio::get_dirname(index_file),
                                dir_archive_impl::temporary_index_leaf(get_next_random_number()));
}

// Deletes the files of the directory that are the archive's own (with the
// names only a write of an archive gives) and that the index `kept` does not
// name: leftovers of writes killed part way, and the members and object
// stream of an archive just replaced.
void delete_files_not_named(const std::string& directory,
                            const dir_archive_impl::archive_index_information& kept) {
  const std::string objects_leaf =
      leaf_in(directory, dir_archive_impl::objects_file_of(directory, kept));
  const std::set<std::string> members = member_leaves(directory, kept);
  delete_plain_files(directory, [&](const std::string& leaf) {
    return dir_archive_impl::is_written_file_leaf(leaf) && leaf != objects_leaf &&
           members.count(dir_archive_impl::member_prefix_of(leaf)) == 0;
  });
}

// The lock that makes a writer of a local folder its only one, on the
// folder its name names, made when missing (`made` says whether it was);
// refused at once while another save holds it.
fileio::folder_write_lock take_write_lock(const std::string& directory, bool& made) {
  std::optional<fileio::folder_write_lock> lock =
      fileio::folder_write_lock::take_for_writing(directory, &made);
  if (!lock) {
    THROW_LOGGED_IO_FAILURE("Cannot write to " + sanitize_url(directory) +
                            ": another save is writing it");
  }
  return std::move(*lock);
}

// Takes stock of the archive in the directory that a new one replaces. An
// index that cannot be read names no member files; its readers are taken to
// read objects.bin.
dir_archive_impl::live_archive take_stock_of_live_archive(const std::string& directory) {
  dir_archive_impl::live_archive live;
  const std::string index_file = fileio::join_file_name(directory, INDEX_FILE_NAME);
  live.present = true;
  live.objects_file = fileio::join_file_name(directory, OBJECTS_FILE_NAME);
  live.reads_objects = true;
  try {
    live.index_text = fileio::read_index_text(index_file);
    live.text_read = true;
    live.info = dir_archive_impl::read_index_file(index_file);
    live.readable = true;
    live.objects_file = dir_archive_impl::objects_file_of(directory, live.info);
    // The index written when an archive is opened names nothing.
    live.reads_objects = live.info.prefixes.size() >= 2;
  } catch (...) {
  }
  return live;
}

// False too when either cannot be read.
bool same_bytes(const std::string& a, const std::string& b) try {
  general_ifstream in_a(a), in_b(b);
  std::vector<char> chunk_a(64 * 1024), chunk_b(64 * 1024);
  while (true) {
    in_a.read(chunk_a.data(), std::streamsize(chunk_a.size()));
    in_b.read(chunk_b.data(), std::streamsize(chunk_b.size()));
    if (in_a.bad() || in_b.bad() || in_a.gcount() != in_b.gcount()) return false;
    if (!std::equal(chunk_a.begin(), chunk_a.begin() + in_a.gcount(), chunk_b.begin())) {
      return false;
    }
    if (in_a.eof() || in_b.eof()) return in_a.eof() && in_b.eof();
  }
} catch (...) {
  return false;
}

void write_text(const std::string& name, const std::string& text) {
  general_ofstream out(name);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

}  // namespace

namespace dir_archive_impl {

archive_index_information read_index_file(std::string index_file) {
  std::istringstream fin(fileio::read_index_text(index_file));
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::ini_parser::read_ini(fin, tree);
  } catch (boost::property_tree::ini_parser_error&) {
    fail_to_parse(index_file);
  }

  archive_index_information info;
  size_t num_prefixes = 0;
  std::string version_text;
  std::string count_text;
  try {
    version_text = tree.get<std::string>("archive.version");
    count_text = tree.get<std::string>("archive.num_prefixes");
  } catch (const boost::property_tree::ptree_error& e) {
    // The tree's own words say which key is missing.
    fail_to_parse(index_file, e.what());
  }
  // The writer stores both as plain decimal digits; anything else is damage.
  int64_t version = 0;
  if (!ini::parse_whole_number(version_text, INT32_MIN, INT32_MAX, version)) {
    fail_to_parse(index_file, "archive.version \"" + version_text + "\" is not a whole number");
  }
  info.version = static_cast<uint64_t>(version);
  uint64_t count = 0;
  if (!ini::parse_whole_number(count_text, SIZE_MAX, count)) {
    fail_to_parse(index_file,
                  "archive.num_prefixes \"" + count_text + "\" is not a whole number");
  }
  num_prefixes = static_cast<size_t>(count);
  info.metadata = ini::read_dictionary_section<std::string>(tree, "metadata");

  // The count must match the entries present, and every entry must be a
  // non-empty relative name inside the directory.
  auto section = tree.get_child_optional("prefixes");
  size_t present = section ? section->size() : 0;
  if (present != num_prefixes) fail_to_parse(index_file);
  std::vector<std::string> stored;
  try {
    stored = ini::read_sequence_section<std::string>(tree, "prefixes", num_prefixes);
  } catch (...) {
    fail_to_parse(index_file);
  }
  std::string directory = fileio::get_dirname(index_file);
  for (const std::string& prefix : stored) {
    if (!is_safe_relative_prefix(prefix)) fail_to_parse(index_file);
    info.prefixes.push_back(fileio::make_absolute_path(directory, prefix));
  }
  return info;
}

void write_index_file(std::string index_file, const archive_index_information& info) {
  LOG_STREAM(LOG_INFO) << "Writing to index file " << sanitize_url(index_file) << std::endl;
  boost::property_tree::ptree tree;
  tree.put("archive.version", std::to_string(info.version));
  tree.put("archive.num_prefixes", std::to_string(info.prefixes.size()));
  ini::write_dictionary_section<std::string>(tree, "metadata", info.metadata);
  std::string directory = fileio::get_dirname(index_file);
  std::vector<std::string> relative;
  relative.reserve(info.prefixes.size());
  for (const std::string& prefix : info.prefixes) {
    relative.push_back(fileio::make_relative_path(directory, prefix));
  }
  ini::write_sequence_section<std::string>(tree, "prefixes", relative);

  // The whole text is built before the file is opened, so that a tree the ini
  // writer refuses leaves the index on storage as it was.
  std::ostringstream text;
  boost::property_tree::ini_parser::write_ini(text, tree);

  if (fileio::is_local_name(index_file)) {
    // A process killed at any moment, or a machine that loses power, leaves
    // the old index or the new one, each whole: the switch is the rename.
    // The rename also replaces whatever stands under the index's name, a
    // link too, and never writes where a link points; the temporary file is
    // new and never a link.
    const std::string temporary = temporary_index_name(index_file);
    fileio::create_local_file_synced(temporary, text.str());
    try {
      fileio::replace_local_file(temporary, index_file);
    } catch (...) {
      fileio::delete_path(temporary);
      throw;
    }
    try {
      fileio::sync_local_path(directory);
    } catch (...) {
      // The new index is in place for every reader; only whether its name
      // survives a power loss is in doubt. Failing now would have the caller
      // undo an archive that readers already see.
      LOG_STREAM(LOG_ERROR) << "Cannot flush the directory of " << sanitize_url(index_file)
                            << "; the archive is in place" << std::endl;
    }
    return;
  }
  // Other stores have no rename that replaces a file in one step. An
  // object-store index goes up in one upload when the stream is closed,
  // replacing the old object whole; an HDFS or in-memory index is rewritten
  // in place.
  general_ofstream fout(index_file);
  fout << text.str();
  fout.flush();
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write.");
  // Close errors (a full disk, a failed upload) reach the caller.
  fout.close();
}

std::string objects_file_of(const std::string& directory, const archive_index_information& info) {
  // Every archive names objects.bin second. Only a name of the kind a write
  // gives, in the directory itself, is taken; any other reads objects.bin as
  // it always did.
  if (info.prefixes.size() >= 2 && is_objects_file_leaf(leaf_in(directory, info.prefixes[1]))) {
    return info.prefixes[1];
  }
  return fileio::join_file_name(directory, OBJECTS_FILE_NAME);
}

}  // namespace dir_archive_impl

size_t get_next_random_number() {
  static std::once_flag seeded;
  static random::generator gen;
  std::call_once(seeded, []() { gen.nondet_seed(); });
  return gen.draw_integer(0, static_cast<size_t>(-1));
}

dir_archive::dir_archive() = default;

dir_archive::~dir_archive() {
  // Unwound by an error thrown while it was being written (a member that
  // failed to save, refused metadata): the archive is incomplete, and its
  // full index would name files that were never written.
  if (m_writing && std::uncaught_exceptions() > m_uncaught_at_open) {
    LOG_STREAM(LOG_WARNING) << "Discarding the unfinished archive " << sanitize_url(m_directory)
                            << std::endl;
    discard();
    return;
  }
  try {
    close();
  } catch (std::exception& e) {
    LOG_STREAM(LOG_ERROR) << "Error closing archive " << sanitize_url(m_directory) << ": "
                          << e.what() << std::endl;
  } catch (...) {
    LOG_STREAM(LOG_ERROR) << "Error closing archive " << sanitize_url(m_directory) << std::endl;
  }
}

general_ofstream* dir_archive::get_output_stream() { return m_objects_out.get(); }
general_ifstream* dir_archive::get_input_stream() { return m_objects_in.get(); }

void dir_archive::open_directory_for_read(std::string directory) {
  CHECK_TRUE(m_objects_in == nullptr);
  CHECK_TRUE(m_objects_out == nullptr);
  directory = strip_trailing_slashes(directory);
  const std::string index_file = fileio::join_file_name(directory, INDEX_FILE_NAME);
  // Members on other stores cannot be held: they are read as they are.
  const bool local = fileio::is_local_name(directory);
  for (int attempt = 1;; ++attempt) {
    const bool last_attempt = !local || attempt == READ_ATTEMPTS;
    try {
      m_index_info = dir_archive_impl::read_index_file(index_file);
    } catch (...) {
      // A folder holding nothing but files of an archive's own kinds: a
      // delete left members that readers held, and no save came since.
      if (fileio::get_file_status(index_file) == fileio::file_status::MISSING &&
          fileio::get_file_status(directory) == fileio::file_status::DIRECTORY) {
        const auto listing = fileio::get_directory_listing(directory);
        if (!listing.empty() && holds_only_written_files(directory, listing)) {
          fail_on_no_table_yet(directory);
        }
      }
      throw;
    }
    if (m_index_info.version != 1) fail_on_version(index_file);
    // The index a write puts there before its archive is complete names no
    // object stream: a first save is writing, or was killed.
    if (m_index_info.prefixes.size() < 2) fail_on_no_table_yet(directory);

    // Every member is held before anything of it is read, so that no save
    // removes it while it is read. A member gone already, or being removed
    // now, means that a save has switched the index meanwhile.
    std::vector<std::shared_ptr<const fileio::member_file_lock>> locks(
        m_index_info.prefixes.size());
    bool switched = false;
    bool removing = false;
    for (size_t i = 2; local && i < m_index_info.prefixes.size(); ++i) {
      fileio::member_file_lock lock = hold_member(m_index_info.prefixes[i]);
      switch (lock.result()) {
        case fileio::member_file_lock::outcome::held:
          locks[i] = std::make_shared<const fileio::member_file_lock>(std::move(lock));
          break;
        case fileio::member_file_lock::outcome::missing:
          switched = true;
          break;
        case fileio::member_file_lock::outcome::busy:
          switched = removing = true;
          break;
        case fileio::member_file_lock::outcome::unavailable:
          break;
      }
    }
    if (switched && !last_attempt) {
      // A remover holds a member only while it deletes its files.
      if (removing) std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
      continue;
    }
    const std::string objects_file = dir_archive_impl::objects_file_of(directory, m_index_info);
    std::unique_ptr<general_ifstream> objects_in;
    try {
      objects_in.reset(new general_ifstream(objects_file));
    } catch (...) {
      if (!last_attempt && fileio::get_file_status(objects_file) == fileio::file_status::MISSING) {
        continue;
      }
      throw;
    }
    m_directory = directory;
    m_member_locks = std::move(locks);
    m_objects_out.reset();
    m_objects_in = std::move(objects_in);
    m_read_prefix_index = 2;
    return;
  }
}

void dir_archive::open_directory_for_write(std::string directory, bool fail_on_existing) {
  CHECK_TRUE(m_objects_in == nullptr);
  CHECK_TRUE(m_objects_out == nullptr);
  directory = strip_trailing_slashes(directory);
  const fileio::storage_kind kind = fileio::parse_location(directory).kind;
  if (!is_writable_kind(kind)) {
    THROW_LOGGED_IO_FAILURE("Cannot write to " + sanitize_url(directory));
  }
  const int uncaught_at_open = std::uncaught_exceptions();
  fileio::file_status status = fileio::get_file_status(directory);
  if (status == fileio::file_status::REGULAR_FILE) {
    THROW_LOGGED_IO_FAILURE("Cannot create directory " + sanitize_url(directory) +
                            ". It already exists as a file.");
  }
  bool created = status == fileio::file_status::MISSING;
  fileio::folder_write_lock lock;
  if (kind == fileio::storage_kind::local) {
    // One writer at a time: the folder is locked before anything in it is
    // looked at, so that nothing a live writer has written is taken for a
    // leftover. The lock needs the folder.
    lock = take_write_lock(directory, created);
    status = fileio::file_status::DIRECTORY;
  }
  if (status == fileio::file_status::DIRECTORY) {
    auto listing = fileio::get_directory_listing(directory);
    if (directory_has_existing_archive(listing)) {
      if (fail_on_existing) {
        THROW_LOGGED_IO_FAILURE("Directory already contains a Orvane archive.");
      }
      m_live = take_stock_of_live_archive(directory);
    } else if (!listing.empty()) {
      if (!holds_only_written_files(directory, listing)) {
        THROW_LOGGED_IO_FAILURE(
            "Directory already exists and does not contain a Orvane archive.");
      }
      // Only what earlier writes and deletes left: an empty archive folder.
      delete_plain_files(directory, dir_archive_impl::is_written_file_leaf);
    }
  }
  m_write_lock = std::move(lock);
  m_directory = directory;
  m_index_info = dir_archive_impl::archive_index_information();
  m_index_info.version = 1;
  m_writing = true;
  m_created_directory = created;
  m_uncaught_at_open = uncaught_at_open;
  const std::string index_file = fileio::join_file_name(directory, INDEX_FILE_NAME);
  std::string objects_file = fileio::join_file_name(directory, OBJECTS_FILE_NAME);
  try {
    if (!m_live.present) {
      fileio::create_directory(directory);
      dir_archive_impl::write_index_file(index_file, m_index_info);
    } else {
      // What writes killed part way left behind goes now; while the index
      // cannot be read, nothing is known to be left over.
      if (m_live.readable) delete_files_not_named(directory, m_live.info);
      // The live archive keeps reading its object stream until the switch.
      if (m_live.reads_objects && m_live.objects_file == objects_file) {
        objects_file = fileio::join_file_name(
            directory, dir_archive_impl::objects_file_leaf(get_next_random_number()));
      }
    }
    // Written where it stands, in the folder: never through a link. Refused
    // before it is named, so that undoing this write leaves what stands
    // there.
    if (kind == fileio::storage_kind::local) fileio::prepare_plain_local_file(objects_file);
    m_index_info.prefixes.push_back(index_file);
    m_index_info.prefixes.push_back(objects_file);
    m_objects_in.reset();
    m_objects_out.reset(new general_ofstream(objects_file));
  } catch (...) {
    // Whatever was begun goes; a live archive was never touched.
    discard();
    throw;
  }
}

std::string dir_archive::get_next_write_prefix() {
  CHECK_TRUE(m_objects_out != nullptr);
  while (true) {
    std::string candidate = fileio::join_file_name(
        m_directory, dir_archive_impl::member_prefix_leaf(get_next_random_number()));
    bool taken = false;
    for (const auto& entry : fileio::get_directory_listing(m_directory)) {
      if (starts_with(entry.first, candidate)) {
        taken = true;
        break;
      }
    }
    // Prefixes handed out earlier count too, even before their files exist,
    // and so do the live archive's, whose files go after the switch. A
    // candidate may not begin with one of them either, unless it is of
    // another form than writes give (a damaged index's "m_" would refuse
    // every candidate).
    std::vector<std::string> known = m_index_info.prefixes;
    known.insert(known.end(), m_live.info.prefixes.begin(), m_live.info.prefixes.end());
    for (const std::string& prefix : known) {
      if (starts_with(prefix, candidate) ||
          (starts_with(candidate, prefix) &&
           dir_archive_impl::is_member_prefix_leaf(leaf_in(m_directory, prefix)))) {
        taken = true;
        break;
      }
    }
    if (taken) continue;
    m_index_info.prefixes.push_back(candidate);
    return candidate;
  }
}

std::string dir_archive::get_next_read_prefix() {
  CHECK_TRUE(m_objects_in != nullptr);
  CHECK_LT(m_read_prefix_index, m_index_info.prefixes.size());
  return m_index_info.prefixes[m_read_prefix_index++];
}

std::shared_ptr<const fileio::member_file_lock> dir_archive::get_member_lock(
    const std::string& prefix) const {
  for (size_t i = 0; i < m_member_locks.size() && i < m_index_info.prefixes.size(); ++i) {
    if (m_index_info.prefixes[i] == prefix) return m_member_locks[i];
  }
  return nullptr;
}

void dir_archive::set_metadata(std::string key, std::string value) {
  // Refused now, while the caller can still react: at close the object
  // stream is already complete, and an index that does not read back would
  // lose the whole archive.
  const std::string why_not = ini::metadata_entry_problem(key, value);
  if (!why_not.empty()) THROW_LOGGED(why_not);
  m_index_info.metadata[key] = value;
}

bool dir_archive::get_metadata(std::string key, std::string& value) const {
  auto it = m_index_info.metadata.find(key);
  if (it == m_index_info.metadata.end()) return false;
  value = it->second;
  return true;
}

void dir_archive::close() {
  if (m_objects_out) {
    const std::string index_file = fileio::join_file_name(m_directory, INDEX_FILE_NAME);
    const bool local = fileio::is_local_name(index_file);
    bool index_begun = false;
    try {
      std::unique_ptr<general_ofstream> out = std::move(m_objects_out);
      out->close();
      if (!out->good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
      out.reset();
      settle_object_stream();
      if (local) sync_new_files();
      index_begun = true;
      dir_archive_impl::write_index_file(index_file, m_index_info);
    } catch (...) {
      // A store that rewrites the index in place may hold part of the new
      // one: the old text goes back.
      if (index_begun && !local && m_live.text_read) {
        try {
          write_text(index_file, m_live.index_text);
        } catch (...) {
        }
      }
      // An incomplete object stream or a partly written index must not stay
      // behind looking like an archive.
      discard();
      throw;
    }
    // The new archive is in place: the old one's files, and whatever killed
    // writes left, go.
    try {
      delete_files_not_named(m_directory, m_index_info);
    } catch (...) {
    }
  } else if (m_objects_in) {
    m_objects_in.reset();
  }
  reset();
}

void dir_archive::settle_object_stream() {
  // The new stream has a name of its own only when the live archive reads
  // objects.bin. When it holds the same bytes (a table's is empty), the new
  // archive reads the live file instead, so that an archive saved again and
  // again keeps the file names a fresh one has.
  std::string& objects_file = m_index_info.prefixes[1];
  if (objects_file == fileio::join_file_name(m_directory, OBJECTS_FILE_NAME)) return;
  if (same_bytes(objects_file, m_live.objects_file)) {
    fileio::delete_path(objects_file);
    objects_file = m_live.objects_file;
  }
}

void dir_archive::sync_new_files() {
  // A machine that loses power after the switch must find every file the
  // new index names.
  const std::set<std::string> members = member_leaves(m_directory, m_index_info);
  for (const auto& entry : fileio::get_directory_listing(m_directory)) {
    const std::string leaf = leaf_in(m_directory, entry.first);
    if (members.count(dir_archive_impl::member_prefix_of(leaf)) > 0 && is_plain_file(entry)) {
      fileio::sync_local_path(entry.first);
    }
  }
  fileio::sync_local_path(m_index_info.prefixes[1]);
}

void dir_archive::discard() noexcept {
  m_objects_out.reset();
  m_objects_in.reset();
  if (m_writing) {
    const std::string index_file = fileio::join_file_name(m_directory, INDEX_FILE_NAME);
    try {
      // The index first, when this write put it there: whatever else fails,
      // no index names a missing file.
      if (!m_live.present) fileio::delete_path(index_file);
      delete_member_files(m_directory, member_leaves(m_directory, m_index_info));
      if (m_index_info.prefixes.size() >= 2) {
        const std::string& objects_file = m_index_info.prefixes[1];
        if (!m_live.present || objects_file != m_live.objects_file) {
          fileio::delete_path(objects_file);
        }
      }
      if (m_created_directory && fileio::get_directory_listing(m_directory).empty()) {
        fileio::delete_path(m_directory);
      }
    } catch (std::exception& e) {
      LOG_STREAM(LOG_ERROR) << "Error discarding archive " << sanitize_url(m_directory) << ": "
                            << e.what() << std::endl;
    } catch (...) {
      LOG_STREAM(LOG_ERROR) << "Error discarding archive " << sanitize_url(m_directory)
                            << std::endl;
    }
  }
  reset();
}

void dir_archive::reset() {
  m_live = dir_archive_impl::live_archive();
  m_writing = false;
  m_created_directory = false;
  m_directory.clear();
  m_index_info = dir_archive_impl::archive_index_information();
  m_read_prefix_index = 0;
  // Whoever still reads a member keeps its own share of the lock.
  m_member_locks.clear();
  // Last: the write is over, and another may begin.
  m_write_lock.release();
}

std::string dir_archive::get_directory_metadata(std::string directory, const std::string& key) {
  directory = strip_trailing_slashes(directory);
  const std::string index_file = fileio::join_file_name(directory, INDEX_FILE_NAME);
  dir_archive_impl::archive_index_information info = dir_archive_impl::read_index_file(index_file);
  if (info.version != 1) fail_on_version(index_file);
  auto it = info.metadata.find(key);
  if (it == info.metadata.end()) THROW_LOGGED(std::string("Cannot find metadata '") + key + "'");
  return it->second;
}

bool dir_archive::directory_has_existing_archive(
    const std::vector<std::pair<std::string, fileio::file_status>>& dircontents) {
  const std::string suffix = std::string("/") + INDEX_FILE_NAME;
  for (const auto& entry : dircontents) {
    if (ends_with(entry.first, suffix)) return true;
  }
  return false;
}

void dir_archive::delete_archive(std::string directory) {
  try {
    directory = strip_trailing_slashes(directory);
    // A folder that a save is writing is left to it.
    fileio::folder_write_lock lock;
    if (fileio::is_local_name(directory)) {
      std::optional<fileio::folder_write_lock> taken =
          fileio::folder_write_lock::take_for_writing(directory);
      if (!taken) return;
      lock = std::move(*taken);
    }
    const std::string index_file = fileio::join_file_name(directory, INDEX_FILE_NAME);
    // Only a folder with an index that reads is taken for an archive.
    dir_archive_impl::read_index_file(index_file);
    // The index first: no reader starts on the archive from now on. Then
    // every file of the archive's own kinds, the index's members and what
    // killed writes left alike; members that readers hold stay.
    delete_plain_files(directory,
                       [](const std::string& leaf) { return leaf == INDEX_FILE_NAME; });
    delete_plain_files(directory, dir_archive_impl::is_written_file_leaf);
    if (fileio::get_directory_listing(directory).empty()) fileio::delete_path(directory);
  } catch (...) {
  }
}

// Archives on a directory archive read and write its object stream.
oarchive::oarchive(dir_archive& d) : out(d.get_output_stream()), dir(&d) {}

iarchive::iarchive(dir_archive& d) : in(d.get_input_stream()), dir(&d) {}

std::string oarchive::get_prefix() {
  CHECK_COMPARE(dir, !=, NULL);
  return dir->get_next_write_prefix();
}

std::string iarchive::get_prefix() {
  CHECK_COMPARE(dir, !=, NULL);
  return dir->get_next_read_prefix();
}

}  // namespace orvane
