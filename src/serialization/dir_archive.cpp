#include <serialization/dir_archive.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fileio/general_fstream.hpp>
#include <fileio/index_text.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <ini/boost_property_tree_utils.hpp>
#include <ini/ini_entry_text.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <random/random.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {

namespace {

const char* const INDEX_FILE_NAME = "dir_archive.ini";
const char* const OBJECTS_FILE_NAME = "objects.bin";

using boost::algorithm::ends_with;
using boost::algorithm::starts_with;

// "d", "d/" and "d//" all name the directory d; a protocol's "://" is kept.
std::string strip_trailing_slashes(std::string directory) {
  while (!directory.empty() && directory.back() == '/' && !ends_with(directory, "://")) {
    directory.pop_back();
  }
  return directory;
}

// A stored member prefix must stay inside the archive's directory.
bool is_safe_relative_prefix(const std::string& prefix) {
  if (prefix.empty() || prefix[0] == '/' || prefix.find("://") != std::string::npos) {
    return false;
  }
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

// Deletes every entry of the directory whose name begins with one of the
// prefixes (full names), passing over entries that cannot be deleted. Not
// recursive: a non-empty directory that only happens to begin with a prefix
// stays, with everything in it.
void delete_entries_under(const std::string& directory, const std::set<std::string>& prefixes) {
  for (const auto& entry : fileio::get_directory_listing(directory)) {
    const std::string& name = entry.first;
    auto lower = prefixes.lower_bound(name);
    bool belongs = (lower != prefixes.end() && *lower == name);
    if (!belongs && lower != prefixes.begin()) belongs = starts_with(name, *std::prev(lower));
    if (!belongs) continue;
    try {
      fileio::delete_path(name);
    } catch (...) {
    }
  }
}

bool under_any(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (starts_with(name, prefix)) return true;
  }
  return false;
}

void write_text(const std::string& name, const std::string& text) {
  general_ofstream out(name);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out.good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
}

// Takes stock of the archive in the directory that a new one replaces. An
// index that cannot be read names no member files, but its text is still
// kept to be put back.
dir_archive_impl::replaced_archive keep_replaced_archive(const std::string& directory) {
  dir_archive_impl::replaced_archive replaced;
  const std::string index_file = directory + "/" + INDEX_FILE_NAME;
  const std::string objects_file = directory + "/" + OBJECTS_FILE_NAME;
  try {
    replaced.index_text = fileio::read_index_text(index_file);
  } catch (...) {
    return replaced;
  }
  replaced.present = true;
  try {
    const std::string inside = directory + "/";
    for (const std::string& prefix : dir_archive_impl::read_index_file(index_file).prefixes) {
      if (starts_with(prefix, inside) && prefix.size() > inside.size() && prefix != index_file &&
          prefix != objects_file) {
        replaced.member_prefixes.push_back(prefix);
      }
    }
  } catch (...) {
  }
  if (fileio::get_file_status(objects_file) == fileio::file_status::REGULAR_FILE) {
    replaced.objects_copy = get_temp_name();
    fileio::copy(objects_file, replaced.objects_copy);
  }
  return replaced;
}

// The new archive is complete: the replaced one's member files go, except
// any that a new prefix names.
void let_go_of_replaced(const std::string& directory, dir_archive_impl::replaced_archive& replaced,
                        const std::vector<std::string>& new_prefixes) {
  if (!replaced.present) return;
  try {
    for (const auto& entry : fileio::get_directory_listing(directory)) {
      if (under_any(entry.first, replaced.member_prefixes) &&
          !under_any(entry.first, new_prefixes)) {
        fileio::delete_path(entry.first);
      }
    }
  } catch (...) {
  }
  if (!replaced.objects_copy.empty()) delete_temp_file(replaced.objects_copy);
  replaced = dir_archive_impl::replaced_archive();
}

// The new archive was discarded: the replaced one's object stream and then
// its index (last, so that it never names a file not yet back) return.
void put_back_replaced(const std::string& directory,
                       dir_archive_impl::replaced_archive& replaced) {
  if (!replaced.present) return;
  if (!replaced.objects_copy.empty()) {
    fileio::copy(replaced.objects_copy, directory + "/" + OBJECTS_FILE_NAME);
    delete_temp_file(replaced.objects_copy);
  }
  write_text(directory + "/" + INDEX_FILE_NAME, replaced.index_text);
  replaced = dir_archive_impl::replaced_archive();
}

std::string hex_text(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%zx", n);
  return buf;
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
  try {
    const int32_t version = tree.get<int32_t>("archive.version");
    info.version = static_cast<uint64_t>(static_cast<int64_t>(version));
    num_prefixes = tree.get<size_t>("archive.num_prefixes");
  } catch (const boost::property_tree::ptree_error& e) {
    // The tree's own words say which key is missing or not a number.
    fail_to_parse(index_file, e.what());
  }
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

  general_ofstream fout(index_file);
  fout << text.str();
  fout.flush();
  if (!fout.good()) THROW_LOGGED_IO_FAILURE("Fail to write.");
  // Close errors (a full disk, a failed upload) reach the caller.
  fout.close();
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
  m_index_info = dir_archive_impl::read_index_file(directory + "/" + INDEX_FILE_NAME);
  if (m_index_info.version != 1) THROW_LOGGED_IO_FAILURE("Invalid Archive Version");
  m_directory = directory;
  m_objects_out.reset();
  m_objects_in.reset(new general_ifstream(directory + "/" + OBJECTS_FILE_NAME));
  m_read_prefix_index = 2;
}

void dir_archive::open_directory_for_write(std::string directory, bool fail_on_existing) {
  CHECK_TRUE(m_objects_in == nullptr);
  CHECK_TRUE(m_objects_out == nullptr);
  directory = strip_trailing_slashes(directory);
  if (!fileio::is_writable_protocol(fileio::get_protocol(directory))) {
    THROW_LOGGED_IO_FAILURE("Cannot write to " + sanitize_url(directory));
  }
  const int uncaught_at_open = std::uncaught_exceptions();
  fileio::file_status status = fileio::get_file_status(directory);
  if (status == fileio::file_status::REGULAR_FILE) {
    THROW_LOGGED_IO_FAILURE("Cannot create directory " + sanitize_url(directory) +
                            ". It already exists as a file.");
  } else if (status == fileio::file_status::DIRECTORY) {
    auto listing = fileio::get_directory_listing(directory);
    if (directory_has_existing_archive(listing)) {
      if (fail_on_existing) {
        THROW_LOGGED_IO_FAILURE("Directory already contains a Orvane archive.");
      }
      m_replaced = keep_replaced_archive(directory);
    } else if (!listing.empty()) {
      THROW_LOGGED_IO_FAILURE("Directory already exists and does not contain a Orvane archive.");
    }
  }
  m_directory = directory;
  m_index_info = dir_archive_impl::archive_index_information();
  m_index_info.version = 1;
  m_writing = true;
  m_created_directory = status == fileio::file_status::MISSING;
  m_uncaught_at_open = uncaught_at_open;
  try {
    fileio::create_directory(directory);
    dir_archive_impl::write_index_file(directory + "/" + INDEX_FILE_NAME, m_index_info);
    m_index_info.prefixes.push_back(directory + "/" + INDEX_FILE_NAME);
    m_index_info.prefixes.push_back(directory + "/" + OBJECTS_FILE_NAME);
    m_objects_in.reset();
    m_objects_out.reset(new general_ofstream(m_index_info.prefixes[1]));
  } catch (...) {
    // Whatever was begun goes; a replaced archive comes back.
    discard();
    throw;
  }
}

std::string dir_archive::get_next_write_prefix() {
  CHECK_TRUE(m_objects_out != nullptr);
  while (true) {
    std::string candidate = m_directory + "/m_" + hex_text(get_next_random_number());
    bool taken = false;
    for (const auto& entry : fileio::get_directory_listing(m_directory)) {
      if (starts_with(entry.first, candidate)) {
        taken = true;
        break;
      }
    }
    // Prefixes handed out earlier count too, even before their files exist.
    for (const std::string& prefix : m_index_info.prefixes) {
      if (starts_with(prefix, candidate) || starts_with(candidate, prefix)) {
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
    try {
      std::unique_ptr<general_ofstream> out = std::move(m_objects_out);
      out->close();
      if (!out->good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
      out.reset();
      dir_archive_impl::write_index_file(m_directory + "/" + INDEX_FILE_NAME, m_index_info);
      let_go_of_replaced(m_directory, m_replaced, m_index_info.prefixes);
    } catch (...) {
      // An incomplete object stream or a partly written index must not stay
      // behind looking like an archive.
      discard();
      throw;
    }
  } else if (m_objects_in) {
    m_objects_in.reset();
  }
  reset();
}

void dir_archive::discard() noexcept {
  m_objects_out.reset();
  m_objects_in.reset();
  if (m_writing) {
    const std::string index_file = m_directory + "/" + INDEX_FILE_NAME;
    try {
      // The index first: whatever else fails, no index names a missing file.
      fileio::delete_path(index_file);
      delete_entries_under(m_directory, std::set<std::string>(m_index_info.prefixes.begin(),
                                                              m_index_info.prefixes.end()));
      put_back_replaced(m_directory, m_replaced);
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
  m_replaced = dir_archive_impl::replaced_archive();
  m_writing = false;
  m_created_directory = false;
  m_directory.clear();
  m_index_info = dir_archive_impl::archive_index_information();
  m_read_prefix_index = 0;
}

std::string dir_archive::get_directory_metadata(std::string directory, const std::string& key) {
  directory = strip_trailing_slashes(directory);
  dir_archive_impl::archive_index_information info =
      dir_archive_impl::read_index_file(directory + "/" + INDEX_FILE_NAME);
  if (info.version != 1) THROW_LOGGED_IO_FAILURE("Invalid Archive Version");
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
    dir_archive_impl::archive_index_information info =
        dir_archive_impl::read_index_file(directory + "/" + INDEX_FILE_NAME);
    // Only prefixes inside the directory can name the archive's files.
    const std::string inside = ends_with(directory, "/") ? directory : directory + "/";
    std::set<std::string> prefixes;
    for (const std::string& prefix : info.prefixes) {
      if (starts_with(prefix, inside) && prefix.size() > inside.size()) prefixes.insert(prefix);
    }
    delete_entries_under(directory, prefixes);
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
