#ifndef ORVANE_GRIDEL_CSV_WRITER_HPP
#define ORVANE_GRIDEL_CSV_WRITER_HPP

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

/**
 * Writes rows of values as CSV lines that csv_line_tokenizer, set to the same
 * dialect, reads back. The defaults match the tokenizer's defaults.
 *
 * Strings are escaped with escape_string; they are quoted when quote_strings
 * is set, and also whenever the plain text would not read back (it holds the
 * delimiter, the quote or comment character or a line break, begins with a
 * bracket or brace, or begins or ends with a space). Lists and dictionaries
 * are written in bracket notation with the same rules for nested strings;
 * floats in the shortest text that reads back to the same double; date-times
 * in their text form; undefined values and images as empty fields.
 *
 * One writer serves one thread at a time (it reuses a scratch buffer).
 */
class csv_writer {
 public:
  char delimiter = ',';
  char escape_char = '\\';
  /// A double quote inside a string is written as two double quotes.
  bool doubled_quote_is_literal = false;
  char quote_char = '"';
  bool quote_strings = true;
  /// The reader's comment character: strings holding it are quoted.
  char comment_char = '#';

  /// The values with the delimiter between them, then a line feed.
  void write(std::ostream& out, const std::vector<flexible_type>& row);
  /// The texts as they are, with the delimiter between them, then a line feed.
  void write_verbatim(std::ostream& out, const std::vector<std::string>& texts);
  /// Column names: as they are, except that a name that would not read
  /// back is escaped and quoted.
  void write_header(std::ostream& out, const std::vector<std::string>& names);
  /// One value as one field.
  void csv_print(std::ostream& out, const flexible_type& value);

 private:
  void print_value(std::ostream& out, const flexible_type& value, bool nested);
  void print_string(std::ostream& out, const std::string& text, bool quote);
  void print_empty_field(std::ostream& out);
  bool prints_nothing(const flexible_type& value) const;
  bool needs_quotes(const std::string& text) const;

  std::string escape_buffer;
  uint64_t escape_length = 0;
};

}  // namespace orvane

#endif
