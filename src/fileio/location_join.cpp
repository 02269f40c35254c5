#include <fileio/location_join.hpp>

#include <fileio/location.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

namespace {

// Only a web name reads '?' and '#' as the end of its path; a name holding
// neither has its path running to its end whatever its kind, and is not
// parsed. Joins happen per file opened, never per row.
bool may_end_before_name(const std::string& name) {
  return name.find_first_of("?#") != std::string::npos;
}

// A fragment names a place inside a document, not a file: no file of a
// table can be joined to it.
void refuse_fragment(const std::string& name, const file_name_split& parts) {
  if (parts.rest.find('#') == std::string::npos) return;
  const std::string reason = "a fragment (#...) names no file";
  THROW_LOGGED_OPEN_FAILURE("Cannot open " + sanitize_url(name) + ": " + reason, reason);
}

bool ends_scheme(const std::string& text) {
  return text.size() >= 3 && text.compare(text.size() - 3, 3, "://") == 0;
}

}  // namespace

file_name_split split_at_path_end(const std::string& name) {
  if (!may_end_before_name(name)) return {name, ""};
  const location loc = parse_location(name);
  if (loc.kind != storage_kind::web || loc.path_end >= name.size()) return {name, ""};
  return {name.substr(0, loc.path_end), name.substr(loc.path_end)};
}

std::string join_file_name(const std::string& base, const std::string& leaf) {
  if (!may_end_before_name(base)) return base + "/" + leaf;
  const file_name_split parts = split_at_path_end(base);
  refuse_fragment(base, parts);
  return parts.path_part + "/" + leaf + parts.rest;
}

std::string append_to_file_name(const std::string& base, const std::string& suffix) {
  if (!may_end_before_name(base)) return base + suffix;
  const file_name_split parts = split_at_path_end(base);
  refuse_fragment(base, parts);
  return parts.path_part + suffix + parts.rest;
}

std::string directory_of_file_name(const std::string& name) {
  const file_name_split parts = split_at_path_end(name);
  const size_t slash = parts.path_part.rfind('/');
  if (slash == std::string::npos) return name;
  return parts.path_part.substr(0, slash) + parts.rest;
}

std::string leaf_of_file_name(const std::string& name) {
  const file_name_split parts = split_at_path_end(name);
  const size_t slash = parts.path_part.rfind('/');
  return slash == std::string::npos ? parts.path_part : parts.path_part.substr(slash + 1);
}

std::string without_trailing_slashes(const std::string& name) {
  file_name_split parts = split_at_path_end(name);
  std::string& path = parts.path_part;
  while (!path.empty() && path.back() == '/' && !ends_scheme(path)) path.pop_back();
  return path + parts.rest;
}

std::string leaf_in_directory(const std::string& directory, const std::string& name) {
  const file_name_split dir = split_at_path_end(directory);
  const file_name_split file = split_at_path_end(name);
  if (dir.rest != file.rest) return "";
  const std::string inside =
      !dir.path_part.empty() && dir.path_part.back() == '/' ? dir.path_part : dir.path_part + "/";
  if (file.path_part.compare(0, inside.size(), inside) != 0) return "";
  const std::string leaf = file.path_part.substr(inside.size());
  return leaf.find('/') == std::string::npos ? leaf : "";
}

}  // namespace fileio
}  // namespace orvane
