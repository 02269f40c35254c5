#ifndef ORVANE_GRIDEL_CSV_LINE_TOKENIZER_HPP
#define ORVANE_GRIDEL_CSV_LINE_TOKENIZER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

class flexible_type_parser;

/**
 * Splits one line of CSV text (without its line end) into fields.
 *
 * The dialect is the public settings below; set them, then call init(),
 * which builds the value text parser for the delimiter and escape
 * character. Tokenizing before init() fails the check "Uninitialized
 * tokenizer.".
 *
 * A field that starts with '[' or '{' is handed to the value text parser, so
 * a vector, list or dictionary literal may hold the delimiter unquoted. When
 * the literal does not parse, or is not followed by the end of the line or a
 * delimiter, the bracket is an ordinary character.
 *
 * Escapes are resolved by orvane::unescape_char (so the escape character
 * followed by '0' is a NUL byte). Trailing spaces of a field are dropped,
 * except spaces inside its quoted section.
 *
 * One tokenizer serves one thread at a time (every call rewrites the field
 * buffer). Copies share the parser, so a copy per thread is cheap and the
 * copies may run at once.
 */
class csv_line_tokenizer {
 public:
  /// When true, a quote character at a field start is an ordinary character.
  bool literal_quotes = false;
  char escape_char = '\\';
  /// Spaces (0x20 only) at the start of a field are dropped.
  bool skip_leading_spaces = true;
  /// A newline as delimiter makes the whole line one field.
  char delimiter = ',';
  /// At a field start or in an unquoted field, ends the line.
  char comment_char = '#';
  /// In a quoted section, two quote characters stand for one.
  bool doubled_quote_is_literal = false;
  char quote_char = '"';
  /// Field texts that parse_as (and so the typed tokenize_line) turns into
  /// the undefined value.
  std::vector<std::string> missing_value_texts;

  csv_line_tokenizer();
  csv_line_tokenizer(const csv_line_tokenizer&);
  csv_line_tokenizer(csv_line_tokenizer&&) noexcept;
  csv_line_tokenizer& operator=(const csv_line_tokenizer&);
  csv_line_tokenizer& operator=(csv_line_tokenizer&&) noexcept;
  ~csv_line_tokenizer();

  /// Builds the value text parser from the current delimiter and escape
  /// character. Call after the settings are final, and again after changing
  /// either of them.
  void init();

  /// Replaces out with the fields of the line. Always returns true.
  bool tokenize_line(const char* line, size_t len, std::vector<std::string>& out);

  /// Calls fn(field text, its length) for each field in order; the text
  /// keeps its trailing spaces. Stops and returns false as soon as fn does.
  bool tokenize_line(const char* line, size_t len,
                     const std::function<bool(std::string&, size_t)>& fn);

  /**
   * Parses field k into out[k], keeping the kind out[k] has on entry (see
   * parse_as). A typed field counts as parsed only when the whole field is
   * read. With empty_as_undefined an empty field of a non-string value
   * becomes undefined. Returns the number of values stored, or 0 as soon as
   * a field cannot be stored (a bad field, or a field beyond out.size()
   * unless the delimiter is a space and the field is blank). Values stored
   * before a bad field stay in out.
   */
  size_t tokenize_line(const char* line, size_t len, std::vector<flexible_type>& out,
                       bool empty_as_undefined);
  /// The same into the `width` values at out.
  size_t tokenize_line(const char* line, size_t len, flexible_type* out, size_t width,
                       bool empty_as_undefined);

  /**
   * Parses the len bytes at *str as the kind out has on entry: integer,
   * float, vector, list or dictionary through the value text parser (the
   * cursor moves past what was read and the white space after it), or a
   * string (the text less its trailing spaces; the cursor does not move).
   * Date-time, undefined and image values are refused. A failed parse
   * leaves out empty of its kind. A text equal to one of
   * missing_value_texts (less trailing spaces) that would otherwise fail,
   * or that is read as a string, makes out undefined.
   */
  bool parse_as(char** str, size_t len, flexible_type& out);

 private:
  template <typename FieldSink, typename BracketHandler>
  bool tokenize_line_impl(const char* line, size_t len, FieldSink& sink,
                          BracketHandler& bracket);
  // parse_as over a field whose first `kept` bytes are never trimmed;
  // with whole_field, a parse that stops before the end fails.
  bool parse_field_as(const char** str, size_t len, size_t kept, bool whole_field,
                      flexible_type& out);
  bool is_missing_value(const char* text, size_t len) const;
  void check_initialized() const;
  void store(char c) {
    if (field_length == field_buffer.size()) field_buffer.resize(2 * field_buffer.size());
    field_buffer[field_length++] = c;
  }
  void store(const std::string& text) {
    for (char c : text) store(c);
  }

  // The field being built; reused from field to field and line to line and
  // only ever grown.
  std::string field_buffer;
  uint64_t field_length = 0;
  std::shared_ptr<flexible_type_parser> parser;
};

}  // namespace orvane

#endif
