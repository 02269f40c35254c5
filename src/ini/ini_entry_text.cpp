/*
 * Decides whether an ini key or value would read back unchanged, and shows entries in messages.
 * key_text_flaw and value_text_flaw return a phrase, or an empty one when there is no flaw;
 * metadata_entry_problem wraps those phrases into a full message through shown_entry_text.
 * trimmed_entry_text trims with the same six-character space set that has_outer_space checks.
 */
#include <ini/ini_entry_text.hpp>

namespace orvane {
namespace ini {

namespace {

// White space as the reader trims it (the classic locale's space class).
bool is_trimmed_space(char c) {
  // Only these six characters count as space; bytes above ASCII are never trimmed.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_outer_space(const std::string& text) {
  return !text.empty() && (is_trimmed_space(text.front()) || is_trimmed_space(text.back()));
}

}  // namespace

std::string key_text_flaw(const std::string& key, const char* line_breaks) {
  if (key.empty()) return "cannot be empty";
  // The first flaw found wins: "a.b=c" reports '.' and not '='.
  if (key.find('.') != std::string::npos) return "cannot hold '.'";
  if (key.find('=') != std::string::npos) return "cannot hold '='";
  if (key.find_first_of(line_breaks) != std::string::npos) return "cannot hold a line break";
  if (has_outer_space(key)) return "cannot begin or end with white space";
  // key[0] exists because an empty key returned earlier.
  if (key[0] == '[' || key[0] == '#' || key[0] == ';') {
    return std::string("cannot begin with '") + key[0] + "'";
  }
  return "";
}

std::string value_text_flaw(const std::string& value, const char* line_breaks) {
  // An empty value has no flaw.
  if (value.find_first_of(line_breaks) != std::string::npos) return "cannot hold a line break";
  if (has_outer_space(value)) return "cannot begin or end with white space";
  return "";
}

std::string metadata_entry_problem(const std::string& key, const std::string& value,
                                   const char* line_breaks) {
  // Checked here so that the message does not read "Metadata key '' cannot be empty".
  if (key.empty()) return "Metadata key cannot be empty";
  const std::string key_flaw = key_text_flaw(key, line_breaks);
  if (!key_flaw.empty()) return "Metadata key '" + shown_entry_text(key) + "' " + key_flaw;
  const std::string value_flaw = value_text_flaw(value, line_breaks);
  if (!value_flaw.empty()) {
    return "Metadata value of key '" + shown_entry_text(key) + "' " + value_flaw;
  }
  return "";
}

std::string trimmed_entry_text(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_trimmed_space(text[begin])) ++begin;
  while (end > begin && is_trimmed_space(text[end - 1])) --end;
  // Text made only of spaces leaves begin == end and gives ""; " a b\t" gives "a b".
  return text.substr(begin, end - begin);
}

std::string shown_entry_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Only these three are escaped; other control bytes pass through, unlike shown_key's \xNN.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace ini
}  // namespace orvane
