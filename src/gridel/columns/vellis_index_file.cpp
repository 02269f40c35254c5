/*
 * Reads and writes the index files that describe stored columns: a version-1 ini file for one
 * column, or a version-2 JSON group index whose segment files are shared by several columns that
 * each keep their own sizes and metadata. Reading loads the text, parses it, reads the version and
 * counts, and then reads sequences whose stored count is checked against the entries present
 * before anything is sized by it. Segment names are then resolved against the index's directory
 * and checked. Writing does the reverse: it turns segment names relative to the directory, builds
 * a property tree, and fails loudly if the bytes did not reach the file. A column is addressed as
 * "group:N", and read_index_file picks that column out of the group record.
 */
#include <gridel/columns/vellis_index_file.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <set>
#include <sstream>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ini_parser.hpp>
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fileio/general_fstream.hpp>
#include <fileio/index_text.hpp>
#include <fileio/location_join.hpp>
#include <fileio/sanitize_url.hpp>
#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/columns/index_file_references.hpp>
#include <ini/boost_property_tree_utils.hpp>
#include <ini/whole_number.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace {

using boost::property_tree::ptree;

// The writer throws this text on its own; the readers add the sanitised file name through
// nsegments_mismatch.
const char* const NSEGMENTS_MISMATCH = "Malformed index_file_information. nsegments mismatch";

// How messages name a column index file.
std::string described(const std::string& shown) { return "vellis index file " + shown; }

// Strips leading and trailing whitespace, returning an empty string when nothing else is left. For
// example, "  g.vidx:2 \n" becomes "g.vidx:2".
std::string trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

// Metadata keys are stored as single path components, so a key holding "."
// stays one flat key instead of turning into nested objects.
void put_metadata(ptree& tree, const std::map<std::string, std::string>& metadata) {
  // An empty map writes no section, and get_metadata then finds none and returns an empty map, so
  // an empty map survives a write and a read.
  if (metadata.empty()) return;
  ptree section;
  for (const auto& kv : metadata) section.push_back(ptree::value_type(kv.first, ptree(kv.second)));
  tree.push_back(ptree::value_type("metadata", section));
}

std::map<std::string, std::string> get_metadata(const ptree& tree) {
  std::map<std::string, std::string> ret;
  // With '\0' as the path separator, the name is looked up as one component, matching how
  // put_metadata stored its keys.
  auto section = tree.get_child_optional(ptree::path_type("metadata", '\0'));
  if (!section) return ret;
  // If a key occurs twice, the map assignment keeps the value that comes last.
  for (const auto& kv : *section) ret[kv.first] = kv.second.data();
  return ret;
}

// The refusal of a count that disagrees with the entries of `shown`.
std::string nsegments_mismatch(const std::string& shown) {
  return std::string(NSEGMENTS_MISMATCH) + " in " + described(shown);
}

// Refuses a segment count larger than the entries that are present, before
// anything is allocated for it.
void check_section_count(const ptree& tree, const std::string& section, size_t nsegments,
                         const std::string& shown) {
  // Zero segments need no entries, so a missing section is accepted in that case.
  if (nsegments == 0) return;
  auto child = tree.get_child_optional(ptree::path_type(section, '\0'));
  // This only refuses too few entries: a count of 3 with 2 entries throws here, while 4 entries
  // pass. The callers check exact equality after reading.
  if (!child || child->size() < nsegments) {
    THROW_LOGGED(nsegments_mismatch(shown));
  }
}

template <typename T>
std::vector<T> read_sequence(const ptree& tree, const std::string& section, size_t nsegments,
                             const std::string& shown) {
  // The count check comes first, so an inflated stored count fails here and is never used to size
  // the sequence that is read next.
  check_section_count(tree, section, nsegments, shown);
  return ini::read_sequence_section<T>(tree, section, nsegments, described(shown));
}

// Segment file names must survive as C strings: a NUL would cut the name
// and open another file.
std::vector<std::string> read_segment_files(const ptree& tree, size_t nsegments,
                                            const std::string& shown) {
  // Reads nsegments names from the "segment_files" section of the tree.
  std::vector<std::string> names =
      read_sequence<std::string>(tree, "segment_files", nsegments, shown);
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) {
      THROW_LOGGED("A segment file name holds a NUL character in " + described(shown));
    }
  }
  return names;
}

// Resolves the segment file names against the index file's directory and
// refuses, before any is opened, one that lies outside the index's storage;
// `how` says how each name is opened.
void resolve_segment_files(const std::string& index_file, const std::string& shown,
                           std::vector<std::string>& names, stored_reference how) {
  // The directory comes from the index file's own name, so relative entries name files beside the
  // index.
  const std::string dir = index_directory_of(index_file);
  for (auto& n : names) {
    // Each name is resolved before it is checked, so the check sees the full name that will be
    // opened.
    n = resolve_against_directory(dir, n);
    check_index_reference(index_file, n, how, "Segment file", described(shown));
  }
}

size_t parse_count(const std::string& stored, const char* what, const std::string& shown) {
  // The upper bound is SIZE_MAX, so any whole number that fits a size_t is accepted. `what` names
  // the field in the error message.
  return static_cast<size_t>(ini::read_whole_number(stored, SIZE_MAX, what, described(shown)));
}

std::vector<size_t> read_segment_sizes(const ptree& tree, size_t nsegments,
                                       const std::string& shown) {
  std::vector<size_t> sizes;
  const std::vector<std::string> texts =
      read_sequence<std::string>(tree, "segment_sizes", nsegments, shown);
  // rows is the running total, used only to detect a sum that wraps around.
  size_t rows = 0;
  for (const std::string& text : texts) {
    sizes.push_back(parse_count(text, "segment size", shown));
    // A column's row count must be a number too, or it would wrap around
    // to agree with anything.
    if (sizes.back() > SIZE_MAX - rows) {
      THROW_LOGGED("Segment sizes add up past 2^64 rows in " + described(shown));
    }
    rows += sizes.back();
  }
  return sizes;
}

// The format version: "Invalid version number. got <n>" for a number the
// reader does not know, a parse error for anything that is no number.
int32_t read_version(const ptree& tree, bool accept_version_2, const std::string& shown) {
  // The version is parsed into 64 bits but bounded to the int32 range, so the cast on return
  // cannot change its value. A missing key makes tree.get throw, and the callers' catch-all turns
  // that into "Unable to parse".
  int64_t version = 0;
  if (!ini::parse_whole_number(tree.get<std::string>("vellis.version"), INT32_MIN, INT32_MAX,
                               version)) {
    THROW_LOGGED(std::string("Unable to parse vellis index file ") + shown);
  }
  // Version 2 passes only when the caller allows it. The version-1 reader does not, so a group
  // index given to it is refused.
  if (version != 1 && !(accept_version_2 && version == 2)) {
    THROW_LOGGED(std::string("Invalid version number. got ") + std::to_string(version) + " in " +
                 described(shown));
  }
  return static_cast<int32_t>(version);
}

// A column whose metadata names no kind of value is refused where its index
// is read, not when its values are.
std::map<std::string, std::string> read_metadata(const ptree& tree, const std::string& shown) {
  std::map<std::string, std::string> metadata = get_metadata(tree);
  auto type = metadata.find(COLUMN_TYPE_KEY);
  // The kind is parsed only to validate it; its value is discarded and the metadata is kept as
  // text.
  if (type != metadata.end()) stored_column_kind(type->second, described(shown));
  return metadata;
}

size_t read_num_segments(const ptree& tree, const std::string& shown) {
  // The count is required. It is bounded only by SIZE_MAX here, and the sequence readers then
  // check it against the entries present.
  return parse_count(tree.get<std::string>("vellis.num_segments"), "segment count", shown);
}

// The text of a column index file. A name that cannot be opened, a missing
// file included, gets this file's own message.
std::string read_index_text(const std::string& name, const std::string& shown) {
  // The name would be cut at a NUL when opened, and so name another file.
  if (name.find('\0') != std::string::npos) {
    // The message shows only the part of the name before the NUL, and sanitises it.
    THROW_LOGGED("A column file name holds a NUL character: " +
                 sanitize_url(name.substr(0, name.find('\0'))));
  }
  // An ios_base::failure from reading, whatever its cause, is reported with this file's own
  // message.
  try {
    return fileio::read_index_text(name);
  } catch (std::ios_base::failure&) {
    THROW_LOGGED(std::string("Unable to open vellis index file at ") + shown);
  }
}

// Index files nest a few levels at most. The JSON reader recurses once per
// level, so deeper text is refused before it gets there.
constexpr size_t MAX_JSON_NESTING = 32;

// Whether arrays and objects in JSON text nest no deeper than the limit.
// Brackets inside strings do not count; a malformed text is left to the
// reader.
bool json_nesting_within(const std::string& text, size_t limit) {
  // depth counts the arrays and objects open at this point. For example, [{"a":[1]}] reaches depth
  // 3.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The backslash skips the character after it, so \" inside a string does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The check is made on opening, so a text one level past the limit is refused before its
      // closers are seen.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is ignored instead of wrapping depth below zero; the JSON reader
      // reports such text.
      --depth;
    }
  }
  return true;
}

// The JSON reader keeps every duplicate of a key and lookups see only the
// first; a damaged file must not be read as two different things.
void check_unique_keys(const ptree& node, const std::string& shown) {
  // The set is kept per node, so the same key may appear in different objects.
  std::set<std::string> seen;
  for (const auto& child : node) {
    // Array elements have empty keys in a property tree, so they are skipped rather than counted
    // as duplicates of each other.
    if (!child.first.empty() && !seen.insert(child.first).second) {
      THROW_LOGGED("Duplicate key \"" + child.first + "\" in vellis index file " + shown);
    }
    // Recursion follows the tree's nesting, which json_nesting_within has already bounded before
    // the parse.
    check_unique_keys(child.second, shown);
  }
}

// These two overloads pick the element type that ini::write_sequence_section is instantiated with.
void write_sequence(ptree& tree, const std::string& section, const std::vector<std::string>& v) {
  ini::write_sequence_section<std::string>(tree, section, v);
}
void write_sequence(ptree& tree, const std::string& section, const std::vector<size_t>& v) {
  ini::write_sequence_section<size_t>(tree, section, v);
}

std::vector<std::string> relative_names(const std::string& index_file,
                                        const std::vector<std::string>& names) {
  // This is the inverse of resolve_segment_files: names under the index's directory are stored
  // without it.
  const std::string dir = index_directory_of(index_file);
  std::vector<std::string> ret;
  ret.reserve(names.size());
  for (const auto& n : names) ret.push_back(relative_to_directory(dir, n));
  return ret;
}

void write_tree(const std::string& filename, const ptree& tree, bool json) {
  // JSON is used for version-2 group indexes and ini for version-1 files. Both paths end in
  // finish_index_write.
  general_ofstream fout(filename);
  if (json) {
    boost::property_tree::write_json(fout, tree, true);
  } else {
    boost::property_tree::write_ini(fout, tree);
  }
  finish_index_write(fout);
}

}  // namespace

void finish_index_write(general_ofstream& fout) {
  // The flush pushes buffered bytes out first, so a full disk shows up in good() here.
  fout.flush();
  if (!fout.good()) {
    THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  }
  // Closing can fail as well, so the stream is checked again afterwards.
  fout.close();
  if (fout.fail()) {
    THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  }
}

std::string index_directory_of(const std::string& index_file) {
  // Taken at the path, so that a web name's query stays behind it.
  const fileio::file_name_split parts = fileio::split_at_path_end(index_file);
  // For example, "data/cols/g.vidx" gives "data/cols". A bare "g.vidx" gives an empty directory,
  // and in that case the rest is dropped as well.
  const std::string directory = boost::filesystem::path(parts.path_part).parent_path().string();
  return directory.empty() ? directory : directory + parts.rest;
}

std::string relative_to_directory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const fileio::file_name_split dir = fileio::split_at_path_end(directory);
  const fileio::file_name_split file = fileio::split_at_path_end(name);
  // A name whose rest differs from the directory's is stored whole.
  if (dir.rest != file.rest) return name;
  const std::string prefix = dir.path_part + "/";
  // The prefix ends in '/', so with directory "d" the name "dx/y" is not stripped, while "d/x"
  // becomes "x".
  if (file.path_part.compare(0, prefix.size(), prefix) != 0) return name;
  size_t start = prefix.size();
  while (start < file.path_part.size() && file.path_part[start] == '/') ++start;
  return file.path_part.substr(start);
}

std::string resolve_against_directory(const std::string& directory, const std::string& name) {
  // Absolute names, and any name read beside a bare index file name, are returned unchanged.
  if (directory.empty() || !is_relative_stored_name(name)) return name;
  return fileio::join_file_name(directory, name);
}

int stored_column_kind(const std::string& text, const std::string& file) {
  uint64_t kind = 0;
  // Only whole numbers from 0 to NUM_FLEX_TYPES - 1 are accepted.
  if (!ini::parse_whole_number(text, NUM_FLEX_TYPES - 1, kind)) {
    THROW_LOGGED(std::string("Invalid column type \"") + text + "\" stored under __type__" +
                 (file.empty() ? std::string() : " in " + file));
  }
  return static_cast<int>(kind);
}

std::pair<std::string, size_t> parse_v2_segment_filename(std::string name) {
  name = trim(name);
  // The last colon is used, so only the final ":N" is taken as the column; "g.vidx:3" gives
  // ("g.vidx", 3).
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos) return {name, size_t(-1)};
  const std::string suffix = name.substr(colon + 1);
  const char* begin = suffix.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // A suffix that is not entirely a base-10 number, as in "g:abc", leaves the whole trimmed name
  // with the all-ones marker.
  if (errno == ERANGE || end != begin + suffix.size()) return {name, size_t(-1)};
  return {name.substr(0, colon), size_t(value)};
}

void write_index_file(std::string index_file, const index_file_information& info) {
  // Sizes and files must both match the count before anything is written, so no partial file is
  // created.
  if (info.nsegments != info.segment_sizes.size() ||
      info.nsegments != info.segment_files.size()) {
    THROW_LOGGED(std::string(NSEGMENTS_MISMATCH));
  }
  ptree tree;
  tree.put("vellis.version", info.version);
  tree.put("vellis.num_segments", info.nsegments);
  tree.put("vellis.content_type", info.content_type);
  // Only version 1 records a block size; the version-2 reader sets it to 0.
  if (info.version == 1) tree.put("vellis.block_size", info.block_size);
  put_metadata(tree, info.metadata);
  write_sequence(tree, "segment_sizes", info.segment_sizes);
  write_sequence(tree, "segment_files", relative_names(index_file, info.segment_files));
  write_tree(index_file, tree, false);
}

void write_array_group_index_file(std::string group_index_file,
                                  const group_index_file_information& info) {
  // A version-1 group holds exactly one column, and it is written as that column's ini file under
  // the group's name.
  if (info.version == 1) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    CHECK_EQ(info.columns.size(), 1);
#pragma GCC diagnostic pop
    write_index_file(group_index_file, info.columns[0]);
    return;
  }
  CHECK_EQ(info.version, 2);
  ptree tree;
  tree.put("vellis.version", info.version);
  tree.put("vellis.num_segments", info.nsegments);
  // Every count mismatch here fails a CHECK rather than throwing the mismatch message.
  CHECK_EQ(info.segment_files.size(), info.nsegments);
  write_sequence(tree, "segment_files", relative_names(group_index_file, info.segment_files));
  ptree columns;
  for (size_t i = 0; i < info.columns.size(); ++i) {
    ptree column;
    column.put("content_type", info.columns[i].content_type);
    put_metadata(column, info.columns[i].metadata);
    CHECK_EQ(info.columns[i].segment_sizes.size(), info.nsegments);
    write_sequence(column, "segment_sizes", info.columns[i].segment_sizes);
    // Children with empty keys are written as a JSON array, which preserves column order for the
    // reader's index j.
    columns.push_back(ptree::value_type("", column));
  }
  tree.add_child("columns", columns);
  write_tree(group_index_file, tree, true);
}

// The ini parse error and every field error give the same "Unable to parse" message, except errors
// thrown as strings, which are logged and rethrown as they are.
index_file_information read_v1_index_file(std::string index_file) {
  index_file_information ret;
  ret.index_file = index_file;
  const std::string shown = sanitize_url(index_file);
  ptree tree;
  {
    std::istringstream fin(read_index_text(index_file, shown));
    try {
      boost::property_tree::ini_parser::read_ini(fin, tree);
    } catch (boost::property_tree::ini_parser_error&) {
      THROW_LOGGED(std::string("Unable to parse vellis index file ") + shown);
    }
  }
  try {
    ret.version = read_version(tree, false, shown);
    ret.nsegments = read_num_segments(tree, shown);
    // content_type is optional and defaults to empty, while block_size is required.
    ret.content_type = tree.get<std::string>("vellis.content_type", "");
    ret.block_size = parse_count(tree.get<std::string>("vellis.block_size"), "block size", shown);
    ret.segment_sizes = read_segment_sizes(tree, ret.nsegments, shown);
    ret.segment_files = read_segment_files(tree, ret.nsegments, shown);
    ret.metadata = read_metadata(tree, shown);
  } catch (std::string& err) {
    LOG_STREAM(LOG_ERROR) << err << std::endl;
    throw;
  } catch (...) {
    THROW_LOGGED(std::string("Unable to parse vellis index file ") + shown);
  }
  // check_section_count only guaranteed enough entries, so this catches sections that hold more
  // than the count.
  if (ret.nsegments != ret.segment_sizes.size() || ret.nsegments != ret.segment_files.size()) {
    THROW_LOGGED(nsegments_mismatch(shown));
  }
  // The version-1 reader opens each segment file by its whole name.
  resolve_segment_files(index_file, shown, ret.segment_files, stored_reference::whole_file);
  return ret;
}

group_index_file_information read_array_group_index_file(std::string group_index_file) {
  group_index_file_information ret;
  ret.group_index_file = group_index_file;
  const std::string shown = sanitize_url(group_index_file);
  ptree tree;
  {
    const std::string text = read_index_text(group_index_file, shown);
    bool parsed = false;
    // JSON is tried first, but only when the nesting is within the limit. Any failure falls back
    // to ini, and only an ini failure as well refuses the file.
    if (json_nesting_within(text, MAX_JSON_NESTING)) {
      try {
        std::istringstream fin(text);
        boost::property_tree::json_parser::read_json(fin, tree);
        parsed = true;
      } catch (...) {
      }
    }
    if (parsed) {
      // This check applies only to JSON; the ini parse has its own rules.
      check_unique_keys(tree, shown);
    } else {
      // A failed JSON parse may have left partial content in the tree, so it is cleared before the
      // ini parse.
      tree.clear();
      try {
        std::istringstream fin(text);
        boost::property_tree::ini_parser::read_ini(fin, tree);
      } catch (...) {
        THROW_LOGGED(std::string("Unable to parse vellis index file ") + shown);
      }
    }
  }
  try {
    ret.version = read_version(tree, true, shown);
    // A version-1 file is read again by the column reader, and the group takes its name, count and
    // files from that one column.
    if (ret.version == 1) {
      index_file_information column = read_v1_index_file(group_index_file);
      ret.version = column.version;
      ret.group_index_file = column.index_file;
      ret.nsegments = column.nsegments;
      ret.segment_files = column.segment_files;
      ret.columns.push_back(std::move(column));
      return ret;
    }
    ret.nsegments = read_num_segments(tree, shown);
    ret.segment_files = read_segment_files(tree, ret.nsegments, shown);
    // The equality check runs before resolving, so a file with extra entries is refused before any
    // name is checked.
    if (ret.segment_files.size() != ret.nsegments) THROW_LOGGED(nsegments_mismatch(shown));
    resolve_segment_files(group_index_file, shown, ret.segment_files,
                          stored_reference::group_segment);
    // j is the column's position in the array. It becomes the ":j" suffix, so column 2 of segment
    // file "d/s.0" is addressed as "d/s.0:2".
    size_t j = 0;
    // A missing "columns" child makes get_child throw, which is reported as "Unable to parse".
    for (const auto& child : tree.get_child("columns")) {
      const ptree& col = child.second;
      index_file_information column;
      column.version = ret.version;
      column.nsegments = ret.nsegments;
      column.block_size = 0;
      const std::string suffix = ":" + std::to_string(j);
      for (const auto& f : ret.segment_files) column.segment_files.push_back(f + suffix);
      column.index_file = group_index_file + suffix;
      column.content_type = col.get<std::string>("content_type", "");
      column.segment_sizes = read_segment_sizes(col, ret.nsegments, shown);
      column.metadata = read_metadata(col, shown);
      if (column.segment_sizes.size() != ret.nsegments) THROW_LOGGED(nsegments_mismatch(shown));
      ret.columns.push_back(std::move(column));
      ++j;
    }
    // This is set only after the loop, when the number of columns is known.
    for (auto& column : ret.columns) column.group_columns = ret.columns.size();
  } catch (std::string& err) {
    LOG_STREAM(LOG_ERROR) << err << std::endl;
    throw;
  } catch (...) {
    THROW_LOGGED(std::string("Unable to parse vellis index file ") + shown);
  }
  return ret;
}

index_file_information read_index_file(std::string index_file) {
  const auto parsed = parse_v2_segment_filename(index_file);
  group_index_file_information group = read_array_group_index_file(parsed.first);
  LOG_STREAM(LOG_INFO) << "Reading index file: " << sanitize_url(parsed.first) << " column "
                       << parsed.second << std::endl;
  // An address without a column reads column 0, so a plain version-1 file name reads its only
  // column.
  const size_t column = parsed.second == size_t(-1) ? 0 : parsed.second;
  // An address like "g:5" for a group of 3 columns is refused, as is "x:1" for a version-1 file,
  // since it holds one column.
  if (column >= group.columns.size()) {
    THROW_LOGGED(std::string("column does not exist in vellis index file at ") +
                 sanitize_url(index_file));
  }
  return group.columns[column];
}

}  // namespace orvane
