#include <serialization/dir_archive_file_names.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvane {
namespace dir_archive_impl {

const char* const INDEX_FILE_NAME = "dir_archive.ini";
const char* const OBJECTS_FILE_NAME = "objects.bin";

namespace {

const char* const MEMBER_PREFIX_STEM = "m_";
const char* const TEMPORARY_INDEX_END = ".tmp";

// Text that hex_text gives for some 64-bit number, and nothing else.
bool is_hex_number(const std::string& text) {
  if (text.empty() || text.size() > 16) return false;
  if (text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  return hex_text(std::strtoull(text.c_str(), nullptr, 16)) == text;
}

// A segment file's number as the column group writer puts it after its
// name: decimal, at least four digits ("%04llu").
bool is_segment_number(const std::string& text) {
  if (text.size() < 4 || text.size() > 20) return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  char written[32];
  std::snprintf(written, sizeof(written), "%04llu", n);
  return text == written;
}

// What a member puts after its prefix: a table its index (".frame_idx"), the
// index of its column group (".vidx") and the group's segment files ("."
// and the segment's number).
bool is_member_file_ending(const std::string& ending) {
  if (ending == ".frame_idx" || ending == ".vidx") return true;
  return ending.size() > 1 && ending[0] == '.' && is_segment_number(ending.substr(1));
}

// `leaf` is `stem` followed by a number as hex_text writes it and then `end`.
bool is_numbered(const std::string& leaf, const std::string& stem, const std::string& end) {
  if (leaf.size() <= stem.size() + end.size()) return false;
  if (leaf.compare(0, stem.size(), stem) != 0) return false;
  if (leaf.compare(leaf.size() - end.size(), end.size(), end) != 0) return false;
  return is_hex_number(leaf.substr(stem.size(), leaf.size() - stem.size() - end.size()));
}

}  // namespace

std::string hex_text(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%zx", n);
  return buf;
}

std::string member_prefix_leaf(size_t n) { return MEMBER_PREFIX_STEM + hex_text(n); }

std::string objects_file_leaf(size_t n) {
  return std::string(OBJECTS_FILE_NAME) + "." + hex_text(n);
}

std::string temporary_index_leaf(size_t n) {
  return std::string(INDEX_FILE_NAME) + "." + hex_text(n) + TEMPORARY_INDEX_END;
}

bool is_member_prefix_leaf(const std::string& leaf) {
  return is_numbered(leaf, MEMBER_PREFIX_STEM, "");
}

std::string member_prefix_of(const std::string& leaf) {
  // Every ending starts with the prefix's first '.': a prefix holds none.
  const size_t dot = leaf.find('.');
  if (dot == std::string::npos) return "";
  const std::string prefix = leaf.substr(0, dot);
  if (!is_member_prefix_leaf(prefix)) return "";
  if (!is_member_file_ending(leaf.substr(dot))) return "";
  return prefix;
}

bool is_objects_file_leaf(const std::string& leaf) {
  return leaf == OBJECTS_FILE_NAME ||
         is_numbered(leaf, std::string(OBJECTS_FILE_NAME) + ".", "");
}

bool is_temporary_index_leaf(const std::string& leaf) {
  return is_numbered(leaf, std::string(INDEX_FILE_NAME) + ".", TEMPORARY_INDEX_END);
}

bool is_written_file_leaf(const std::string& leaf) {
  return !member_prefix_of(leaf).empty() || is_objects_file_leaf(leaf) ||
         is_temporary_index_leaf(leaf);
}

}  // namespace dir_archive_impl
}  // namespace orvane
