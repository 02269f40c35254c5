#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_SPIRIT_PARSER_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_SPIRIT_PARSER_HPP

// The parser of value text: fields of delimited text files into values.
// The grammar lives in the source file so that no includer pays for it.

#include <cstddef>
#include <memory>
#include <utility>

#include "flexible_type/flexible_type.hpp"

namespace orvane {

class flexible_type_parser_impl;

/**
 * Turns text into values, inferring the kind from the text alone: integers,
 * floats, bracketed numeric vectors and lists, braced dictionaries, quoted and
 * unquoted strings, and the undefined value where nothing else matches.
 *
 * Built for one field delimiter (an unquoted top-level string ends at it) and
 * one escape character. Every entry point takes a cursor at the start of the
 * text and the text's length; no character past the length is read, so the
 * text need not end with a NUL. On success the cursor stands after the text
 * read and any whitespace that follows it. After a failed int_parse or
 * double_parse it stands after the leading whitespace; after a failed
 * vector_parse, recursive_parse or dict_parse it has not moved. None of them
 * requires the whole text to be read.
 *
 * Lists and dictionaries nest at most MAX_NESTING_DEPTH deep, and never
 * deeper than the calling thread's stack has room for (a 512-deep text parses
 * on an 8 MiB thread in an optimised build, but may not under the
 * sanitizers); deeper brackets fail to parse like any other unparseable
 * bracket.
 *
 * A real number reads as its nearest double; a decimal text beyond the
 * largest double is no number (read_real_text), so that a typed real or a
 * vector refuses it and a list or dictionary takes it for a string.
 *
 * Parsing does not change the parser: one parser may serve several threads at
 * once, and copies share the grammar.
 */
class flexible_type_parser {
 public:
  static constexpr size_t MAX_NESTING_DEPTH = 512;

  explicit flexible_type_parser(char delimiter = ',', char escape_char = '\\');

  // Never fails: text that matches nothing else is the undefined value.
  std::pair<flexible_type, bool> general_flexible_type_parse(const char** str, size_t len) const;
  // A signed decimal integer that fits in 64 bits; (integer 0, false) otherwise.
  std::pair<flexible_type, bool> int_parse(const char** str, size_t len) const;
  // A real number, digits alone allowed; (integer 0, false) otherwise.
  std::pair<flexible_type, bool> double_parse(const char** str, size_t len) const;
  // A bracketed numeric vector; (empty vector, false) otherwise.
  std::pair<flexible_type, bool> vector_parse(const char** str, size_t len) const;
  // A bracketed list of any values; (empty list, false) otherwise.
  std::pair<flexible_type, bool> recursive_parse(const char** str, size_t len) const;
  // A braced dictionary; (empty dictionary, false) otherwise.
  std::pair<flexible_type, bool> dict_parse(const char** str, size_t len) const;

  // The same for callers that hold a mutable cursor.
  std::pair<flexible_type, bool> general_flexible_type_parse(char** str, size_t len) const;
  std::pair<flexible_type, bool> int_parse(char** str, size_t len) const;
  std::pair<flexible_type, bool> double_parse(char** str, size_t len) const;
  std::pair<flexible_type, bool> vector_parse(char** str, size_t len) const;
  std::pair<flexible_type, bool> recursive_parse(char** str, size_t len) const;
  std::pair<flexible_type, bool> dict_parse(char** str, size_t len) const;

 private:
  std::shared_ptr<const flexible_type_parser_impl> parser;
};

}  // namespace orvane

#endif
