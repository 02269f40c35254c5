/*
 * Supplies the table of parser cases shared by the parameterized test and the thread test. Each
 * row names an entry point and a text, and gives the description the parsed value must have,
 * whether the parse reports success, and how far the cursor moves. Rows use ',' as delimiter and
 * '\\' as escape unless they set their own, and the thread test keeps only the rows with those
 * defaults. Expected values use the letter-prefixed form seen throughout: U, I:, F:, S:, V[...],
 * L[...] and D{key=value,...}.
 */
#ifndef ORVANE_TESTS_FLEXIBLE_TYPE_PARSER_CASES_HPP
#define ORVANE_TESTS_FLEXIBLE_TYPE_PARSER_CASES_HPP

#include <string>
#include <vector>

#include "parser_test_util.hpp"

namespace parser_test {

// One row of the table. `name` also becomes the gtest parameter name, so it must be unique and
// hold only letters, digits and underscores.
struct parser_case {
  std::string name;
  // Selects which parser entry point run_parse calls for this row.
  entry how;
  std::string text;
  std::string expected;  // as describe() writes it
  // The success flag the entry point returns; on failure the typed entry points still yield a
  // fallback value, such as "I:0", "V[]", "L[]" or "D{}", which `expected` records.
  bool ok;
  // Counted in characters from the start of `text`. For example, "  12  ,x" consumes 6: two
  // blanks, two digits and two trailing blanks, stopping just before the delimiter.
  size_t consumed;  // where the cursor stands afterwards
  // Defaulted so that most rows can give only six fields; a row that changes the escape must also
  // spell out the delimiter, as caret_escape does.
  char delimiter = ',';
  char escape_char = '\\';
};

// Builds a fresh vector on each call and returns it by value, so callers may filter or reorder
// their copy freely.
inline std::vector<parser_case> parser_cases() {
  // Short alias that keeps the general-entry rows on one line each.
  const entry G = entry::general;
  // Twenty nines exceed the largest int64, 9223372036854775807, which has only 19 digits. The
  // general entry therefore reads the text as a string, and the int_ entry fails with the cursor
  // left at 0.
  const std::string nines(20, '9');
  // Where a longer reading is refused, a shorter one wins. For example, "1e999" is no real,
  // because its exponent overflows, so the integer alternative reads "1" and the cursor stops at
  // 1.
  return {
      // Alternative order: reals, integers, vectors, lists, dicts, strings, nothing.
      {"empty", G, "", "U", true, 0},
      {"whitespace_only", G, "  \t ", "U", true, 4},
      {"integer", G, "12", "I:12", true, 2},
      {"integer_prefix_wins", G, "12abc", "I:12", true, 2},
      {"negative_integer", G, "-3", "I:-3", true, 2},
      {"plus_integer", G, "+7", "I:7", true, 2},
      {"trailing_whitespace_consumed", G, "  12  ,x", "I:12", true, 6},
      {"float_trailing_dot", G, "12.", "F:12", true, 3},
      {"float_with_fraction", G, "12.0", "F:12", true, 4},
      {"float_exponent_only", G, "1e5", "F:100000", true, 3},
      {"float_leading_dot", G, ".5", "F:0.5", true, 2},
      {"float_negative_exponent", G, "2E-3", "F:0.002", true, 4},
      {"missing_exponent_is_integer", G, "1e", "I:1", true, 1},
      {"missing_exponent_after_fraction", G, "1.5e", "I:1", true, 1},
      {"exponent_sign_without_digits", G, "1e+", "I:1", true, 1},
      {"e_after_full_exponent", G, "1e5e", "F:100000", true, 3},
      {"overflowing_exponent_is_no_real", G, "1e999", "I:1", true, 1},
      {"nan", G, "nan", "F:nan", true, 3},
      {"inf_any_case", G, "INF", "F:inf", true, 3},
      {"negative_infinity", G, "-Infinity", "F:-inf", true, 9},
      {"info_is_inf_then_o", G, "info", "F:inf", true, 3},
      {"twenty_nines_are_a_string", G, nines, "S:" + nines, true, 20},
      // Top-level strings.
      {"string_stops_at_delimiter", G, "abc  ,def", "S:abc", true, 5},
      {"delimiter_first_is_undefined", G, ",abc", "U", true, 0},
      {"unquoted_trailing_blanks_trimmed", G, "a b   ", "S:a b", true, 6},
      {"tab_delimiter_skipped_after_value", G, "x y\tz", "S:x y", true, 4, '\t'},
      {"doubled_quote", G, "\"a\"\"b\"", "S:a\"b", true, 6},
      {"doubled_quote_at_end_closes", G, "\"ab\"\"", "S:ab", true, 4},
      {"unterminated_quote", G, "\"abc", "S:abc", true, 4},
      {"quoted_keeps_blanks", G, "\" a \"", "S: a ", true, 5},
      {"apostrophe_quotes_delimiter", G, "'a,b'", "S:a,b", true, 5},
      {"apostrophe_not_doubled", G, "'it''s'", "S:it", true, 4},
      {"escaped_quote_in_quotes", G, "\"a\\\"b\"", "S:a\"b", true, 6},
      {"escape_tab", G, "a\\tb", "S:a\tb", true, 4},
      {"escape_unknown_keeps_backslash", G, "a\\qb", "S:a\\qb", true, 4},
      {"escape_does_not_protect_delimiter", G, "a\\,b", "S:a", true, 2},
      {"trailing_escape_dropped", G, "ab\\", "S:ab", true, 3},
      {"caret_escape", G, "a^tb", "S:a\tb", true, 4, ',', '^'},
      // Vectors.
      {"empty_vector", G, "[]", "V[]", true, 2},
      {"empty_vector_blank", G, "[ ]", "V[]", true, 3},
      {"vector_separators", G, "[1 ,2;3 4]", "V[1,2,3,4]", true, 10},
      {"vector_reals", G, "[1.5, 2e3]", "V[1.5,2000]", true, 10},
      {"vector_then_delimiter", G, "[1,2],x", "V[1,2]", true, 5},
      // Lists and their lookahead.
      {"tab_makes_list_of_one_string", G, "[1\t2]", "L[S:1\t2]", true, 5},
      {"list_empty_element", G, "[1,,2]", "L[I:1,U,I:2]", true, 6},
      {"list_trailing_empty_element", G, "[1,]", "L[I:1,U]", true, 4},
      {"list_string_element", G, "[1,a]", "L[I:1,S:a]", true, 5},
      {"list_number_prefix_is_string", G, "[12abc]", "L[S:12abc]", true, 7},
      {"list_missing_exponent_is_string", G, "[1e]", "L[S:1e]", true, 4},
      {"list_info_is_string", G, "[info]", "L[S:info]", true, 6},
      {"list_of_vectors", G, "[[1,2],[3,4]]", "L[V[1,2],V[3,4]]", true, 13},
      {"list_quoted_number_is_string", G, "[\"1\"]", "L[S:1]", true, 5},
      {"list_quoted_comma", G, "[1, \"x,y\"]", "L[I:1,S:x,y]", true, 10},
      {"list_of_dict", G, "[{a:1}]", "L[D{S:a=I:1}]", true, 7},
      {"unclosed_list_is_string", G, "[1,2", "S:[1", true, 2},
      // Dictionaries and their lookahead.
      {"dict", G, "{a:1, b:[1,x]}", "D{S:a=I:1,S:b=L[I:1,S:x]}", true, 14},
      {"empty_dict", G, "{}", "D{}", true, 2},
      {"dict_duplicate_keys_kept", G, "{a:1,a:2}", "D{S:a=I:1,S:a=I:2}", true, 9},
      {"dict_tab_after_value_makes_string", G, "{a:1\t,b:2}", "D{S:a=S:1,S:b=I:2}", true, 10},
      {"dict_blank_after_value", G, "{a:1 ,b:2}", "D{S:a=I:1,S:b=I:2}", true, 10},
      {"dict_missing_value_is_undefined", G, "{a:}", "D{S:a=U}", true, 4},
      {"dict_key_with_blank_is_no_dict", G, "{a b:1}", "S:{a b:1}", true, 7},
      // The kind-specific entry points.
      {"int_parse_blanks_then_x", entry::int_, "  x", "I:0", false, 2},
      {"int_parse_then_blank", entry::int_, " 42 x", "I:42", true, 4},
      {"int_parse_prefix", entry::int_, "12abc", "I:12", true, 2},
      {"int_parse_twenty_nines", entry::int_, nines, "I:0", false, 0},
      {"int_parse_min", entry::int_, "-9223372036854775808", "I:-9223372036854775808", true, 20},
      {"int_parse_empty", entry::int_, "", "I:0", false, 0},
      {"double_parse_digits_alone", entry::double_, "12", "F:12", true, 2},
      {"double_parse_blanks", entry::double_, " 2.5 ", "F:2.5", true, 5},
      {"double_parse_missing_exponent", entry::double_, "1e", "I:0", false, 0},
      {"double_parse_word", entry::double_, " abc", "I:0", false, 1},
      {"vector_parse", entry::vector, "[1, 2] x", "V[1,2]", true, 7},
      {"vector_parse_unclosed", entry::vector, "[1,2", "V[]", false, 0},
      {"vector_parse_string_element", entry::vector, "[1,x]", "V[]", false, 0},
      {"recursive_parse_empty", entry::list, "[]", "L[]", true, 2},
      {"recursive_parse_empty_blank", entry::list, "[ ]", "L[]", true, 3},
      {"recursive_parse_numbers", entry::list, "[1,2] ", "L[I:1,I:2]", true, 6},
      {"recursive_parse_no_list", entry::list, "x", "L[]", false, 0},
      {"dict_parse", entry::dict, " {a:1} ", "D{S:a=I:1}", true, 7},
      {"dict_parse_unclosed", entry::dict, "{a:1", "D{}", false, 0},
  };
}

}  // namespace parser_test

#endif
