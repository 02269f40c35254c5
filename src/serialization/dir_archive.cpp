#include <serialization/dir_archive.hpp>

#include <cstdio>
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
#include <ini/boost_property_tree_utils.hpp>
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

// A text as a message may show it: line breaks and tabs escaped.
std::string shown_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// White space as the index text reader trims it from keys and values.
bool is_trimmed_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_outer_space(const std::string& text) {
  return !text.empty() && (is_trimmed_space(text.front()) || is_trimmed_space(text.back()));
}

// Why a metadata entry would not read back unchanged from the index text
// ("key=value" lines, trimmed, where '[' starts a section and '#' or ';' a
// comment, and '.' separates levels of the index tree); empty when it would.
std::string metadata_problem(const std::string& key, const std::string& value) {
  const std::string about_key = "Metadata key '" + shown_text(key) + "' ";
  if (key.empty()) return "Metadata key cannot be empty";
  if (key.find('.') != std::string::npos) return about_key + "cannot hold '.'";
  if (key.find('=') != std::string::npos) return about_key + "cannot hold '='";
  if (key.find('\n') != std::string::npos) return about_key + "cannot hold a line break";
  if (has_outer_space(key)) return about_key + "cannot begin or end with white space";
  if (key[0] == '[' || key[0] == '#' || key[0] == ';') {
    return about_key + "cannot begin with '" + key[0] + "'";
  }
  if (value.find('\n') != std::string::npos) {
    return "Metadata value of key '" + shown_text(key) + "' cannot hold a line break";
  }
  if (has_outer_space(value)) {
    return "Metadata value of key '" + shown_text(key) + "' cannot begin or end with white space";
  }
  return "";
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
      delete_archive(directory);
    } else if (!listing.empty()) {
      THROW_LOGGED_IO_FAILURE("Directory already exists and does not contain a Orvane archive.");
    }
  }
  fileio::create_directory(directory);
  m_directory = directory;
  m_index_info = dir_archive_impl::archive_index_information();
  m_index_info.version = 1;
  dir_archive_impl::write_index_file(directory + "/" + INDEX_FILE_NAME, m_index_info);
  m_index_info.prefixes.push_back(directory + "/" + INDEX_FILE_NAME);
  m_index_info.prefixes.push_back(directory + "/" + OBJECTS_FILE_NAME);
  m_objects_in.reset();
  m_objects_out.reset(new general_ofstream(m_index_info.prefixes[1]));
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
  const std::string why_not = metadata_problem(key, value);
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
    std::unique_ptr<general_ofstream> out = std::move(m_objects_out);
    out->close();
    if (!out->good()) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
    out.reset();
    dir_archive_impl::write_index_file(m_directory + "/" + INDEX_FILE_NAME, m_index_info);
  } else if (m_objects_in) {
    m_objects_in.reset();
  }
  reset();
}

void dir_archive::reset() {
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
    for (const auto& entry : fileio::get_directory_listing(directory)) {
      const std::string& name = entry.first;
      auto lower = prefixes.lower_bound(name);
      bool belongs = (lower != prefixes.end() && *lower == name);
      if (!belongs && lower != prefixes.begin()) belongs = starts_with(name, *std::prev(lower));
      if (!belongs) continue;
      // Not recursive: a non-empty directory that only happens to begin with
      // a member prefix stays, with everything in it.
      try {
        fileio::delete_path(name);
      } catch (...) {
      }
    }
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
