/*
 * Writes text escaped, and optionally quoted, into a reused output buffer, with output_len giving
 * the bytes written; unescape_char turns the character after a backslash back into what it stands
 * for.
 */
#include "flexible_type/string_escape.hpp"

namespace orvane {

void escape_string(const std::string& text, char escape_char, char quote_char,
                   bool use_quote_char, bool double_quote, std::string& output,
                   size_t& output_len) {
  // Size once for the worst case so the loop below needs no bounds checks.
  const size_t worst_case = 2 * text.size() + 2;
  // The buffer only grows: each byte takes at most two bytes, plus two quotes (text "ab" needs 6),
  // and bytes past output_len are left from earlier use.
  if (output.size() < worst_case) output.resize(worst_case);

  char* out = &output[0];
  char* const begin = out;
  if (use_quote_char) *out++ = quote_char;

  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case '\0': *out++ = escape_char; *out++ = '0'; break;
      case '\b': *out++ = escape_char; *out++ = 'b'; break;
      case '\t': *out++ = escape_char; *out++ = 't'; break;
      case '\n': *out++ = escape_char; *out++ = 'n'; break;
      case '\r': *out++ = escape_char; *out++ = 'r'; break;
      // With double_quote the quote is doubled, so a"b becomes a""b.
      case '"':
        if (double_quote) {
          *out++ = '"';
          *out++ = '"';
        } else {
          *out++ = escape_char;
          *out++ = '"';
        }
        break;
      case '\'': *out++ = escape_char; *out++ = '\''; break;
      case '\\':
        // "\u...." and "\x.." are escapes already; keep them readable.
        if (i + 1 < n && (text[i + 1] == 'u' || text[i + 1] == 'x')) {
          *out++ = '\\';
        } else {
          *out++ = escape_char;
          *out++ = '\\';
        }
        break;
      default: *out++ = c; break;
    }
  }
  if (use_quote_char) *out++ = quote_char;
  output_len = static_cast<size_t>(out - begin);
}

std::string unescape_char(char c) {
  switch (c) {
    case '"': return std::string(1, '"');
    case '\'': return std::string(1, '\'');
    case '/': return std::string(1, '/');
    case '\\': return std::string(1, '\\');
    case 'b': return std::string(1, '\b');
    case 'n': return std::string(1, '\n');
    case 'r': return std::string(1, '\r');
    case 't': return std::string(1, '\t');
    case '0': return std::string(1, '\0');
    // Unknown characters keep their backslash: 'q' gives the two bytes \q.
    default: {
      std::string kept(1, '\\');
      kept.push_back(c);
      return kept;
    }
  }
}

}  // namespace orvane
