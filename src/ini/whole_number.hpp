#ifndef ORVANE_INI_WHOLE_NUMBER_HPP
#define ORVANE_INI_WHOLE_NUMBER_HPP

// The one reader of the numbers that index files store: counts, versions,
// sequence keys, column numbers and column types. Every writer stores a
// number as plain decimal digits (a '-' before a negative one), so anything
// else (a sign '+', blanks, trailing text, a value past the field's range)
// is a damaged file, never a number to guess at.

#include <cstdint>
#include <string>

namespace orvane {
namespace ini {

/// Whether `text` is a whole decimal number not above `max`: digits only,
/// leading zeros allowed. The value goes to `out` only when it is.
bool parse_whole_number(const std::string& text, uint64_t max, uint64_t& out);

/// The same for a signed field in [min, max]: digits, with one '-' before
/// them when the number is negative.
bool parse_whole_number(const std::string& text, int64_t min, int64_t max, int64_t& out);

/// The value of `text` as a field of `file` (how a message names the file,
/// e.g. "vellis index file /d/t.vidx", already sanitised). Anything that is
/// not a whole number in [0, max] is refused with "Invalid <what> \"<text>\"
/// in <file>", logged and thrown as std::string.
uint64_t read_whole_number(const std::string& text, uint64_t max, const std::string& what,
                           const std::string& file);

}  // namespace ini
}  // namespace orvane

#endif
