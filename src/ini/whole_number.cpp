/*
 * Parses stored decimal fields strictly. The unsigned overload scans digits and stops at the first
 * step past the bound; the signed one strips a single '-' and reuses the unsigned overload with
 * |min| as the bound; read_whole_number turns a failed unsigned parse into a logged throw.
 */
#include <ini/whole_number.hpp>

#include <logger/assertions.hpp>

namespace orvane {
namespace ini {

bool parse_whole_number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so nothing overflows even for max = UINT64_MAX. With max 255,
    // value 25 and digit 6: (255 - 6) / 10 = 24 < 25, refused, since 256 > 255. digit > max
    // catches max < 9.
    if (digit > max || value > (max - digit) / 10) return false;  // value * 10 + digit > max
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool parse_whole_number(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (negative) {
    // "-0" is no number a writer makes.
    if (min >= 0 || !parse_whole_number(text.substr(1), uint64_t(0) - uint64_t(min), magnitude) ||
        magnitude == 0) {
      return false;
    }
    // Negation in unsigned arithmetic avoids signed overflow; a magnitude of 2^63 becomes
    // INT64_MIN.
    out = static_cast<int64_t>(uint64_t(0) - magnitude);
    return true;
  }
  if (max < 0 || !parse_whole_number(text, static_cast<uint64_t>(max), magnitude)) return false;
  // Refuses values below a positive min: with min 1, "0" fails.
  if (static_cast<int64_t>(magnitude) < min) return false;
  out = static_cast<int64_t>(magnitude);
  return true;
}

uint64_t read_whole_number(const std::string& text, uint64_t max, const std::string& what,
                           const std::string& file) {
  uint64_t value = 0;
  if (!parse_whole_number(text, max, value)) {
    THROW_LOGGED("Invalid " + what + " \"" + text + "\" in " + file);
  }
  return value;
}

}  // namespace ini
}  // namespace orvane
