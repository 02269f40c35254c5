#include <fileio/sanitize_url.hpp>

#include <cstdio>

#include <fileio/location.hpp>

namespace orvane {

namespace {

// Control characters as escapes: a line feed or a terminal sequence in a name
// must not reach a log line as itself.
std::string escape_control_characters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", u);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string hide_url_credentials(std::string url) { return fileio::parse_location(url).shown; }

std::string sanitize_url(std::string url) {
  return escape_control_characters(hide_url_credentials(std::move(url)));
}

std::string sanitize_object_path(const std::string& text) {
  return escape_control_characters(fileio::shown_object_path(text));
}

}  // namespace orvane
