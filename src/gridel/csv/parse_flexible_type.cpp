/*
 * Classifies one cell of delimited text without allocating, then builds the value from that
 * classification. guess_cell trims blanks and tabs, tries the whole text as a 64-bit integer, then
 * as a double, and otherwise keeps it as a string. An empty cell keeps the default UNDEFINED kind.
 * parse_flexible_type only copies out the number, or the trimmed text as a string.
 */
#include <gridel/csv/parse_flexible_type.hpp>

#include <charconv>
#include <limits>
#include <system_error>

#include <flexible_type/real_text.hpp>

namespace orvane {
namespace dataframe_csv_impl {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the digits of a signed number start: after a '+', which from_chars
// does not take itself (a '-' it does). Null when the text cannot be a number.
const char* number_start(const char* begin, const char* end) {
  if (*begin != '+') return begin;
  ++begin;
  if (begin == end || *begin == '-') return nullptr;
  return begin;
}

}  // namespace

void trim_blanks(const char*& begin, const char*& end) {
  while (begin != end && is_blank(*begin)) ++begin;
  while (end != begin && is_blank(end[-1])) --end;
}

cell_guess guess_cell(const char* begin, const char* end) {
  cell_guess guess;
  trim_blanks(begin, end);
  if (begin == end) return guess;
  guess.text_begin = begin;
  guess.text_end = end;

  if (const char* digits = number_start(begin, end)) {
    flex_int i = 0;
    auto int_result = std::from_chars(digits, end, i);
    // The integer is taken only when the whole text was read. "12abc" stops early and becomes a
    // string; "99999999999999999999" overflows flex_int and falls through to the float read as
    // 1e20.
    if (int_result.ec == std::errc() && int_result.ptr == end) {
      guess.type = flex_type_enum::INTEGER;
      guess.number = i;
      return guess;
    }
    flex_float d = 0;
    auto float_result = std::from_chars(digits, end, d, std::chars_format::general);
    if (float_result.ptr == end) {
      // "1e999" becomes infinity and "1e-999" becomes 0.0; the sign is taken from the leading '-',
      // so "-1e999" becomes minus infinity.
      if (float_result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity or zero of the right sign.
        const double magnitude = decimal_text_exceeds_doubles(digits, end)
                                     ? std::numeric_limits<double>::infinity()
                                     : 0.0;
        d = *digits == '-' ? -magnitude : magnitude;
      } else if (float_result.ec != std::errc()) {
        guess.type = flex_type_enum::STRING;
        return guess;
      }
      guess.type = flex_type_enum::FLOAT;
      guess.number = d;
      return guess;
    }
  }
  guess.type = flex_type_enum::STRING;
  return guess;
}

}  // namespace dataframe_csv_impl

flexible_type parse_flexible_type(const std::string& text) {
  dataframe_csv_impl::cell_guess guess =
      dataframe_csv_impl::guess_cell(text.data(), text.data() + text.size());
  switch (guess.type) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
      return guess.number;
    case flex_type_enum::STRING:
      return flex_string(guess.text_begin, guess.text_end);
    // Only the empty-cell case reaches here, as every other path sets a kind.
    default:
      return FLEX_UNDEFINED;
  }
}

}  // namespace orvane
