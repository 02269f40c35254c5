#include <gridel/csv/csv_line_tokenizer.hpp>

#include <cstring>
#include <utility>

#include <flexible_type/flexible_type_spirit_parser.hpp>
#include <flexible_type/string_escape.hpp>
#include <logger/assertions.hpp>

namespace orvane {

namespace {

constexpr size_t INITIAL_FIELD_BUFFER_SIZE = 1024;

// White space as the C library classifies it in the classic locale.
inline bool is_classic_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of text less its trailing spaces, never cutting into the first
// `kept` bytes (those came from a quoted section).
inline size_t trimmed_length(const char* text, size_t len, size_t kept) {
  while (len > kept && text[len - 1] == ' ') --len;
  return len;
}

// Stores a parse result into out; a failed parse leaves out empty of its
// own kind, so the kinds a caller set up survive a bad field.
inline bool take_parse(std::pair<flexible_type, bool>&& result, flexible_type& out) {
  if (result.second) {
    out = std::move(result.first);
  } else {
    out.reset(out.get_type());
  }
  return result.second;
}

// Where a bracketed value at a field start ends, given where the value
// parser's cursor stopped. `next` is null when the value is not a field of
// its own (the parse failed or read nothing, or other text follows it).
struct value_extent {
  const char* value_end = nullptr;  // end of the field's text
  const char* next = nullptr;       // where the next field starts
  bool next_pending = false;        // a delimiter was consumed
};

value_extent bracketed_value_extent(const char* start, const char* cursor, const char* end,
                                    bool parsed, char delimiter) {
  value_extent extent;
  if (!parsed || cursor == start) return extent;
  // The parser also read the white space after the value; the field is the
  // value's own text.
  extent.value_end = cursor;
  while (extent.value_end > start + 1 && is_classic_space(extent.value_end[-1])) {
    --extent.value_end;
  }
  if (is_classic_space(delimiter)) {
    // That white space may hold delimiters: the first one ends this field,
    // so that empty fields after it keep their place.
    const char* q = extent.value_end;
    while (q < cursor && *q != delimiter) ++q;
    extent.next_pending = q < cursor;
    extent.next = extent.next_pending ? q + 1 : cursor;
    return extent;
  }
  const char* q = cursor;
  while (q < end && *q == ' ') ++q;
  if (q == end) {
    extent.next = end;
  } else if (*q == delimiter) {
    extent.next = q + 1;
    extent.next_pending = true;
  }
  return extent;
}

}  // namespace

csv_line_tokenizer::csv_line_tokenizer() : field_buffer(INITIAL_FIELD_BUFFER_SIZE, '\0') {}
csv_line_tokenizer::csv_line_tokenizer(const csv_line_tokenizer&) = default;
csv_line_tokenizer::csv_line_tokenizer(csv_line_tokenizer&&) noexcept = default;
csv_line_tokenizer& csv_line_tokenizer::operator=(const csv_line_tokenizer&) = default;
csv_line_tokenizer& csv_line_tokenizer::operator=(csv_line_tokenizer&&) noexcept = default;
csv_line_tokenizer::~csv_line_tokenizer() = default;

void csv_line_tokenizer::init() {
  parser = std::make_shared<flexible_type_parser>(delimiter, escape_char);
}

void csv_line_tokenizer::check_initialized() const {
  CHECK_MESSAGE(parser, "Uninitialized tokenizer.");
}

/*
 * The one state machine behind the three entry points.
 *
 * sink(text, len, kept) receives each finished field; `kept` is the number of
 * leading bytes that came from the quoted section and may not be trimmed. It
 * returns false to stop the line.
 *
 * bracket handles a '[' or '{' at a field start:
 *   has_target()         false: the bracket is an ordinary byte
 *   parse(&cursor, len)  runs the value parser from the bracket
 *   deliver(text, len)   the value was taken as a field; false stops the line
 */
template <typename FieldSink, typename BracketHandler>
bool csv_line_tokenizer::tokenize_line_impl(const char* line, size_t len, FieldSink& sink,
                                            BracketHandler& bracket) {
  // A moved-from tokenizer has no buffer; give it one again.
  if (field_buffer.empty()) field_buffer.assign(INITIAL_FIELD_BUFFER_SIZE, '\0');
  field_length = 0;
  if (delimiter == '\n') return sink(line, len, 0);

  enum state_t { FIELD_START, ESCAPE_UNQUOTED, UNQUOTED, QUOTED, ESCAPE_QUOTED };
  state_t state = FIELD_START;
  // A delimiter has just ended a field: a line that ends now ends with an
  // empty field.
  bool pending_field = false;
  // Leading bytes of the current field that came from its quoted section.
  size_t quoted_length = 0;

  const char* const end = line + len;
  // With a space delimiter, blanks that end the line separate nothing: they
  // make no empty last field. Blanks inside a quote or after an escape stay.
  const char* content_end = end;
  if (delimiter == ' ') {
    while (content_end > line && content_end[-1] == ' ') --content_end;
  }
  const char* p = line;
  while (p < end) {
    if (p >= content_end && (state == FIELD_START || state == UNQUOTED)) {
      pending_field = false;
      break;
    }
    const char c = *p;
    switch (state) {
      case FIELD_START:
        if (c == quote_char) {
          field_length = 0;
          quoted_length = 0;
          pending_field = false;
          if (literal_quotes) {
            store(c);
            state = UNQUOTED;
          } else {
            state = QUOTED;
          }
        } else if (c == escape_char) {
          field_length = 0;
          quoted_length = 0;
          pending_field = false;
          state = ESCAPE_UNQUOTED;
        } else if (c == ' ' && skip_leading_spaces) {
          // dropped
        } else if (c == delimiter) {
          if (!sink(field_buffer.data(), 0, 0)) return false;
          field_length = 0;
          pending_field = true;
        } else if (c == comment_char) {
          pending_field = false;
          p = end;
          continue;
        } else {
          if ((c == '[' || c == '{') && bracket.has_target()) {
            const char* cursor = p;
            const bool parsed = bracket.parse(&cursor, static_cast<size_t>(end - p));
            const value_extent extent = bracketed_value_extent(p, cursor, end, parsed, delimiter);
            if (extent.next) {
              if (!bracket.deliver(p, static_cast<size_t>(extent.value_end - p))) return false;
              field_length = 0;
              quoted_length = 0;
              pending_field = extent.next_pending;
              p = extent.next;
              continue;
            }
            // Not a value of its own: the bracket is an ordinary byte.
          }
          field_length = 0;
          quoted_length = 0;
          store(c);
          pending_field = false;
          state = UNQUOTED;
        }
        break;
      case ESCAPE_UNQUOTED:
        store(unescape_char(c));
        state = UNQUOTED;
        break;
      case UNQUOTED:
        if (c == escape_char) {
          state = ESCAPE_UNQUOTED;
        } else if (c == delimiter) {
          if (!sink(field_buffer.data(), field_length, quoted_length)) return false;
          field_length = 0;
          quoted_length = 0;
          pending_field = true;
          state = FIELD_START;
        } else if (c == comment_char) {
          return sink(field_buffer.data(), field_length, quoted_length);
        } else {
          store(c);
        }
        break;
      case QUOTED:
        if (c == escape_char) {
          state = ESCAPE_QUOTED;
        } else if (c == quote_char) {
          if (doubled_quote_is_literal && p + 1 < end && p[1] == quote_char) {
            store(c);
            ++p;
          } else {
            quoted_length = field_length;
            state = UNQUOTED;
          }
        } else {
          store(c);
        }
        break;
      case ESCAPE_QUOTED:
        store(unescape_char(c));
        state = QUOTED;
        break;
    }
    ++p;
  }

  switch (state) {
    case FIELD_START:
      if (pending_field) return sink(field_buffer.data(), 0, 0);
      return true;
    case QUOTED:
    case ESCAPE_QUOTED:
      // An unterminated quote: everything stored came from it.
      quoted_length = field_length;
      break;
    default:
      break;
  }
  return sink(field_buffer.data(), field_length, quoted_length);
}

bool csv_line_tokenizer::tokenize_line(const char* line, size_t len,
                                       std::vector<std::string>& out) {
  check_initialized();
  out.clear();
  auto sink = [&out](const char* text, size_t n, size_t kept) {
    out.emplace_back(text, trimmed_length(text, n, kept));
    return true;
  };
  struct {
    std::vector<std::string>& out;
    const flexible_type_parser& parser;
    bool has_target() const { return true; }
    bool parse(const char** cursor, size_t n) const {
      return parser.general_flexible_type_parse(cursor, n).second;
    }
    bool deliver(const char* text, size_t n) {
      out.emplace_back(text, n);
      return true;
    }
  } bracket{out, *parser};
  tokenize_line_impl(line, len, sink, bracket);
  return true;
}

bool csv_line_tokenizer::tokenize_line(const char* line, size_t len,
                                       const std::function<bool(std::string&, size_t)>& fn) {
  check_initialized();
  std::string field;
  auto sink = [&fn, &field](const char* text, size_t n, size_t) {
    field.assign(text, n);
    return fn(field, n);
  };
  struct {
    decltype(sink)& deliver_field;
    const flexible_type_parser& parser;
    bool has_target() const { return true; }
    bool parse(const char** cursor, size_t n) const {
      return parser.general_flexible_type_parse(cursor, n).second;
    }
    bool deliver(const char* text, size_t n) { return deliver_field(text, n, n); }
  } bracket{sink, *parser};
  return tokenize_line_impl(line, len, sink, bracket);
}

size_t csv_line_tokenizer::tokenize_line(const char* line, size_t len,
                                         std::vector<flexible_type>& out,
                                         bool empty_as_undefined) {
  return tokenize_line(line, len, out.data(), out.size(), empty_as_undefined);
}

size_t csv_line_tokenizer::tokenize_line(const char* line, size_t len, flexible_type* out,
                                         size_t width, bool empty_as_undefined) {
  check_initialized();
  size_t stored = 0;
  auto sink = [&](const char* text, size_t n, size_t kept) {
    if (stored >= width) {
      // An extra field is ignored only where trailing spaces make one.
      if (delimiter != ' ') return false;
      for (size_t i = 0; i < n; ++i) {
        if (text[i] != ' ') return false;
      }
      return true;
    }
    flexible_type& value = out[stored];
    if (n == 0 && empty_as_undefined && value.get_type() != flex_type_enum::STRING) {
      value.set_undefined();
    } else {
      const char* cursor = text;
      if (!parse_field_as(&cursor, n, kept, true, value)) return false;
    }
    ++stored;
    return true;
  };
  struct {
    csv_line_tokenizer& self;
    flexible_type* out;
    size_t width;
    size_t& stored;
    bool has_target() const { return stored < width; }
    bool parse(const char** cursor, size_t n) {
      flexible_type& target = out[stored];
      if (target.get_type() == flex_type_enum::STRING) {
        return self.parser->general_flexible_type_parse(cursor, n).second;
      }
      return self.parse_field_as(cursor, n, 0, false, target);
    }
    bool deliver(const char* text, size_t n) {
      flexible_type& target = out[stored];
      if (target.get_type() == flex_type_enum::STRING) {
        target.mutable_get<flex_string>().assign(text, n);
      }
      ++stored;
      return true;
    }
  } bracket{*this, out, width, stored};
  if (!tokenize_line_impl(line, len, sink, bracket)) return 0;
  return stored;
}

bool csv_line_tokenizer::parse_as(char** str, size_t len, flexible_type& out) {
  check_initialized();
  return parse_field_as(const_cast<const char**>(str), len, 0, false, out);
}

bool csv_line_tokenizer::parse_field_as(const char** str, size_t len, size_t kept,
                                        bool whole_field, flexible_type& out) {
  const char* const text = *str;
  const flexible_type_parser& p = *parser;
  bool parsed = false;
  switch (out.get_type()) {
    case flex_type_enum::INTEGER: parsed = take_parse(p.int_parse(str, len), out); break;
    case flex_type_enum::FLOAT: parsed = take_parse(p.double_parse(str, len), out); break;
    case flex_type_enum::VECTOR: parsed = take_parse(p.vector_parse(str, len), out); break;
    case flex_type_enum::LIST: parsed = take_parse(p.recursive_parse(str, len), out); break;
    case flex_type_enum::DICT: parsed = take_parse(p.dict_parse(str, len), out); break;
    case flex_type_enum::STRING:
      out.mutable_get<flex_string>().assign(text, trimmed_length(text, len, kept));
      parsed = true;
      break;
    default:
      return false;
  }
  // "12abc" is not the integer 12: a field must be read to its end.
  if (parsed && whole_field && out.get_type() != flex_type_enum::STRING &&
      *str != text + len) {
    parsed = false;
  }
  if (missing_value_texts.empty()) return parsed;
  const bool is_string = out.get_type() == flex_type_enum::STRING;
  if (parsed && !is_string) return true;
  if (!parsed && is_string) return false;
  if (is_missing_value(text, trimmed_length(text, len, kept))) {
    out.set_undefined();
    return true;
  }
  return parsed;
}

bool csv_line_tokenizer::is_missing_value(const char* text, size_t len) const {
  for (const std::string& missing : missing_value_texts) {
    if (missing.size() == len && (len == 0 || std::memcmp(missing.data(), text, len) == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace orvane
