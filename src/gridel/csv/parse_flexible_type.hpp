#ifndef ORVANE_GRIDEL_PARSE_FLEXIBLE_TYPE_HPP
#define ORVANE_GRIDEL_PARSE_FLEXIBLE_TYPE_HPP

#include <string>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

/**
 * Guesses the value of one cell of delimited text. Blanks and tabs around
 * the text are ignored. A signed decimal integer that fits in 64 bits is an
 * integer; otherwise a number (fraction, exponent, "nan", "inf", "infinity")
 * is a float, read with correct rounding; any other non-empty text is the
 * string itself, trimmed. An empty or blank cell is undefined.
 */
flexible_type parse_flexible_type(const std::string& text);

namespace dataframe_csv_impl {

/// What parse_flexible_type finds in [begin, end), without building a
/// string: the kind, the number for INTEGER and FLOAT (in `number`), and
/// the trimmed text for every kind but UNDEFINED.
struct cell_guess {
  flex_type_enum type = flex_type_enum::UNDEFINED;
  flexible_type number;
  const char* text_begin = nullptr;
  const char* text_end = nullptr;
};
cell_guess guess_cell(const char* begin, const char* end);

/// Narrows [begin, end) to the text without blanks and tabs around it.
void trim_blanks(const char*& begin, const char*& end);

}  // namespace dataframe_csv_impl

}  // namespace orvane

#endif
