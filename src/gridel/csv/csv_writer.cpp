#include <gridel/csv/csv_writer.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <flexible_type/string_escape.hpp>

namespace orvane {

namespace {

// Longest shortest-round-trip double text ("-1.2345678901234567e-308") and
// longest int64, with room to spare.
constexpr size_t NUMBER_BUFFER = 64;

void put_text(std::ostream& out, const char* text, size_t len) {
  out.write(text, static_cast<std::streamsize>(len));
}

void put_integer(std::ostream& out, flex_int value) {
  char buf[NUMBER_BUFFER];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  put_text(out, buf, static_cast<size_t>(r.ptr - buf));
}

// The shortest text that reads back to the same double. Inside a list or a
// dictionary a float must also look like one ("2.0", not "2"), or the value
// parser reads it back as an integer.
void put_float(std::ostream& out, double value, bool must_look_like_float) {
  char buf[NUMBER_BUFFER];
  const auto r = std::to_chars(buf, buf + sizeof buf - 2, value);
  char* end = r.ptr;
  if (value == 0 && std::signbit(value)) {
    // "-0" would be the integer 0 to a reader that guesses kinds, and the
    // integer 0 has no sign.
    *end++ = '.';
    *end++ = '0';
  } else if (must_look_like_float) {
    // Digits and a sign only: "nan", "inf" and exponents read as floats.
    bool integral = true;
    for (const char* c = buf; c < end && integral; ++c) {
      integral = (*c >= '0' && *c <= '9') || *c == '-';
    }
    if (integral) {
      *end++ = '.';
      *end++ = '0';
    }
  }
  put_text(out, buf, static_cast<size_t>(end - buf));
}

// Text that an unquoted string inside brackets would not read back as: the
// value parser would split it, trim it, take it for a number, an undefined
// value or a quoted string, or resolve an escape in it.
bool nested_needs_quotes(const std::string& text) {
  if (text.empty()) return true;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') return true;
  if (text.size() >= 3) {
    char lower[3];
    for (int i = 0; i < 3; ++i) {
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    if (std::memcmp(lower, "nan", 3) == 0 || std::memcmp(lower, "inf", 3) == 0) return true;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr(" ,{}[]:;\"'\\\x7f", c) != nullptr) {
      return true;
    }
  }
  return false;
}

// The text form of a date-time; empty for a time outside the calendar,
// which has none.
std::string date_time_text(const flexible_type& value) {
  try {
    return flexible_type_impl::date_time_to_string(value.get<flex_date_time>());
  } catch (const std::out_of_range&) {
    return std::string();
  }
}

}  // namespace

bool csv_writer::needs_quotes(const std::string& text) const {
  if (text.empty()) return delimiter == ' ';  // a space-delimited line drops it
  if (text[0] == '[' || text[0] == '{') return true;
  if (text.front() == ' ' || text.back() == ' ') return true;
  for (char c : text) {
    if (c == delimiter || c == quote_char || c == comment_char || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

void csv_writer::print_string(std::ostream& out, const std::string& text, bool quote) {
  size_t length = 0;
  escape_string(text, escape_char, quote_char, quote, doubled_quote_is_literal, escape_buffer,
                length);
  escape_length = length;
  put_text(out, escape_buffer.data(), length);
}

void csv_writer::print_empty_field(std::ostream& out) {
  // A space-delimited line keeps an empty field only when it is quoted.
  if (delimiter == ' ') {
    out.put(quote_char);
    out.put(quote_char);
  }
}

void csv_writer::print_value(std::ostream& out, const flexible_type& value, bool nested) {
  switch (value.get_type()) {
    case flex_type_enum::STRING: {
      const std::string& s = value.get<flex_string>();
      print_string(out, s, quote_strings || (nested ? nested_needs_quotes(s) : needs_quotes(s)));
      break;
    }
    case flex_type_enum::INTEGER: put_integer(out, value.get<flex_int>()); break;
    case flex_type_enum::FLOAT: put_float(out, value.get<flex_float>(), nested); break;
    case flex_type_enum::VECTOR: {
      const flex_vec& v = value.get<flex_vec>();
      out.put('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out.put(' ');
        put_float(out, v[i], false);
      }
      out.put(']');
      break;
    }
    case flex_type_enum::LIST: {
      const flex_list& l = value.get<flex_list>();
      out.put('[');
      for (size_t i = 0; i < l.size(); ++i) {
        if (i > 0) out.put(',');
        print_value(out, l[i], true);
      }
      out.put(']');
      break;
    }
    case flex_type_enum::DICT: {
      const flex_dict& d = value.get<flex_dict>();
      out.put('{');
      for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0) out.put(',');
        print_value(out, d[i].first, true);
        out.put(':');
        print_value(out, d[i].second, true);
      }
      out.put('}');
      break;
    }
    case flex_type_enum::DATETIME: {
      const std::string text = date_time_text(value);
      if (text.empty()) {
        if (!nested) print_empty_field(out);
      } else {
        put_text(out, text.data(), text.size());
      }
      break;
    }
    default:
      // Undefined values and images.
      if (!nested) print_empty_field(out);
      break;
  }
}

void csv_writer::csv_print(std::ostream& out, const flexible_type& value) {
  print_value(out, value, false);
}

void csv_writer::write(std::ostream& out, const std::vector<flexible_type>& row) {
  if (row.size() == 1 && prints_nothing(row[0])) {
    // A line with nothing on it is a blank line, which readers skip: a lone
    // empty field is quoted so that the row is not lost.
    out.put(quote_char);
    out.put(quote_char);
    out.put('\n');
    return;
  }
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.put(delimiter);
    print_value(out, row[i], false);
  }
  out.put('\n');
}

bool csv_writer::prints_nothing(const flexible_type& value) const {
  switch (value.get_type()) {
    case flex_type_enum::UNDEFINED:
    case flex_type_enum::IMAGE: return true;
    case flex_type_enum::STRING: return value.get<flex_string>().empty() && !quote_strings;
    case flex_type_enum::DATETIME: return date_time_text(value).empty();
    default: return false;
  }
}

void csv_writer::write_verbatim(std::ostream& out, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.put(delimiter);
    put_text(out, texts[i].data(), texts[i].size());
  }
  out.put('\n');
}

void csv_writer::write_header(std::ostream& out, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.put(delimiter);
    const std::string& name = names[i];
    // Escaping alone would change a name that holds nothing to escape.
    size_t escaped_length = 0;
    escape_string(name, escape_char, quote_char, false, doubled_quote_is_literal, escape_buffer,
                  escaped_length);
    const bool plain = escaped_length == name.size() && !name.empty() && !needs_quotes(name);
    if (plain) {
      put_text(out, name.data(), name.size());
    } else {
      print_string(out, name, true);
    }
  }
  out.put('\n');
}

}  // namespace orvane
