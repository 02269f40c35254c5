/*
 * Reads and writes ini sections held in a Boost property tree: sequence sections keyed by
 * zero-filled positions, and dictionary sections keyed by free names. read_sequence_section checks
 * every key with key_position, which uses parse_whole_number, and refuses bad, repeated or missing
 * positions through refuse_sequence before it builds any element; a second pass then converts each
 * child with element_value. The writers put one entry per element under "<section>.<key>". Only
 * the explicit instantiations at the end exist: sequences of std::string and size_t, and
 * dictionaries of std::string.
 */
#include <ini/boost_property_tree_utils.hpp>

#include <cstdint>
#include <cstdio>

#include <boost/property_tree/ptree.hpp>

#include <ini/whole_number.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace ini {

using boost::property_tree::ptree;

std::string sequence_key(size_t i) {
  char buf[32];
  // At least four digits, never cut: 12 gives "0012" and 12345 gives "12345"; 32 bytes hold any
  // size_t.
  std::snprintf(buf, sizeof(buf), "%04zu", i);
  return buf;
}

namespace {

template <typename T>
T element_value(const ptree& child);

template <>
std::string element_value<std::string>(const ptree& child) {
  return child.data();
}

template <>
size_t element_value<size_t>(const ptree& child) {
  // Stream extraction would take "-1" as the largest value.
  uint64_t value = 0;
  // The SIZE_MAX bound keeps the value within size_t where it is narrower than 64 bits; "-1", "+3"
  // or " 3" become ptree_bad_data naming the text.
  if (!parse_whole_number(child.data(), SIZE_MAX, value)) {
    throw boost::property_tree::ptree_bad_data("conversion of data to type size_t failed",
                                               child.data());
  }
  return static_cast<size_t>(value);
}

std::string element_text(const std::string& v) { return v; }
std::string element_text(size_t v) { return std::to_string(v); }

// A key as a message shows it: bytes outside printable ASCII as \xNN, so a
// damaged key cannot garble the log line.
std::string shown_key(const std::string& key) {
  std::string out;
  char buf[8];
  for (unsigned char c : key) {
    // The backslash is escaped too, so a key that holds the text "\x41" cannot look like an
    // escaped byte; a key "a<TAB>b" shows as a\x09b.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// The position a key names: the whole key must be a decimal number below
// `count`. Anything else (a sign, blanks, trailing text, a number past the
// count) names no position.
bool key_position(const std::string& key, size_t count, size_t& position) {
  uint64_t value = 0;
  // count 0 is refused first because count - 1 would wrap to the largest value. With count 3, "2"
  // and "002" give 2, while "3" and "-1" fail.
  if (count == 0 || !parse_whole_number(key, count - 1, value)) return false;
  position = static_cast<size_t>(value);
  return true;
}

[[noreturn]] void refuse_sequence(const std::string& what, const std::string& section,
                                  const std::string& file, const std::string& why) {
  // Without a file name the message ends at the section, e.g. "Invalid ID in cols section: key
  // ...".
  const std::string in_file = file.empty() ? std::string() : " of " + file;
  THROW_LOGGED(what + " " + section + " section" + in_file + why);
}

}  // namespace

template <typename T>
std::vector<T> read_sequence_section(const ptree& tree, std::string section, size_t expected_count,
                                     const std::string& file) {
  // This early return is the only path that accepts a missing section; for a nonzero count,
  // get_child throws boost's ptree_bad_path when the section is absent.
  if (expected_count == 0) {
    // No element is expected, so any entry is one beyond the count.
    auto found = tree.find(section);
    if (found != tree.not_found() && !found->second.empty()) {
      // Only the first entry is named, since one entry is already enough to refuse.
      refuse_sequence("Invalid ID in", section, file,
                      ": key \"" + shown_key(found->second.begin()->first) +
                          "\" is not a decimal number below 0");
    }
    return std::vector<T>();
  }
  // The cap comes before the vector<bool> so that a damaged count cannot cause a huge allocation.
  if (expected_count > max_sequence_count) {
    THROW_LOGGED("Invalid element count " + std::to_string(expected_count) + " for the " +
                 section + " section.");
  }
  const ptree& child = tree.get_child(section);
  // Keys are checked before anything is allocated for the elements.
  std::vector<bool> named(expected_count, false);
  // First pass: one flag per position. Keys "0", "2", "2" with count 3 stop at the second "2" as
  // appearing twice.
  for (const auto& entry : child) {
    size_t position = 0;
    if (!key_position(entry.first, expected_count, position)) {
      refuse_sequence("Invalid ID in", section, file,
                      ": key \"" + shown_key(entry.first) + "\" is not a decimal number below " +
                          std::to_string(expected_count));
    }
    if (named[position]) {
      refuse_sequence("Position " + std::to_string(position) + " appears twice in the", section,
                      file, "");
    }
    named[position] = true;
  }
  // Keys "0" and "2" with count 3 pass the first loop but stop here on position 1. After this loop
  // there is exactly one entry per position.
  for (size_t i = 0; i < expected_count; ++i) {
    if (!named[i]) {
      refuse_sequence("Position " + std::to_string(i) + " is missing from the", section, file, "");
    }
  }
  std::vector<T> result(expected_count);
  for (const auto& entry : child) {
    size_t position = 0;
    // The result is ignored because the first pass has already shown that every key parses.
    key_position(entry.first, expected_count, position);
    // Conversion can still throw here, e.g. for a size_t value "-1", after the keys have been
    // accepted.
    result[position] = element_value<T>(entry.second);
  }
  return result;
}

template <typename T>
void write_sequence_section(ptree& tree, const std::string& section, const std::vector<T>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // put creates the section on the first element, so an empty vector leaves no section; the zero
    // fill keeps positions 0 to 9999 in numeric order when compared as text.
    tree.put(section + "." + sequence_key(i), element_text(values[i]));
  }
}

template <typename T>
std::map<std::string, T> read_dictionary_section(const ptree& tree, std::string section) {
  std::map<std::string, T> result;
  auto found = tree.find(section);
  // When keys repeat within the section, emplace keeps the first value and drops the later ones.
  if (found == tree.not_found()) return result;
  for (const auto& entry : found->second) {
    // get_value uses the tree's own conversion and does not go through parse_whole_number.
    result.emplace(entry.first, entry.second.template get_value<T>());
  }
  return result;
}

template <typename T>
void write_dictionary_section(ptree& tree, const std::string& section,
                              const std::map<std::string, T>& values) {
  // put replaces any value already at the same path; an empty map writes nothing.
  for (const auto& entry : values) tree.put(section + "." + entry.first, entry.second);
}

template std::vector<std::string> read_sequence_section<std::string>(const ptree&, std::string,
                                                                     size_t, const std::string&);
template std::vector<size_t> read_sequence_section<size_t>(const ptree&, std::string, size_t,
                                                           const std::string&);
template void write_sequence_section<std::string>(ptree&, const std::string&,
                                                  const std::vector<std::string>&);
template void write_sequence_section<size_t>(ptree&, const std::string&, const std::vector<size_t>&);
template std::map<std::string, std::string> read_dictionary_section<std::string>(const ptree&,
                                                                                 std::string);
template void write_dictionary_section<std::string>(ptree&, const std::string&,
                                                    const std::map<std::string, std::string>&);

}  // namespace ini
}  // namespace orvane
