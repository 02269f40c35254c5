#include "flexible_type/real_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace orvane {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether [first, last) starts with `word` (lower case), in any letter case.
bool starts_with_word(const char* first, const char* last, const char* word) {
  for (; *word != '\0'; ++word, ++first) {
    if (first == last || (*first | 0x20) != *word) return false;
  }
  return true;
}

// "nan", "nan(...)", "inf" or "infinity" at first; null when none is there.
// An opened parenthesis that is never closed makes no word.
const char* end_of_word(const char* first, const char* last, double& value) {
  if (starts_with_word(first, last, "nan")) {
    const char* p = first + 3;
    if (p != last && *p == '(') {
      ++p;
      while (p != last && *p != ')') ++p;
      if (p == last) return nullptr;
      ++p;
    }
    value = std::numeric_limits<double>::quiet_NaN();
    return p;
  }
  if (starts_with_word(first, last, "inf")) {
    value = std::numeric_limits<double>::infinity();
    return starts_with_word(first + 3, last, "inity") ? first + 8 : first + 3;
  }
  return nullptr;
}

// Whether the number text [first, last) ends in an exponent.
bool ends_in_exponent(const char* first, const char* last) {
  while (last != first && is_digit(last[-1])) --last;
  if (last != first && (last[-1] == '+' || last[-1] == '-')) --last;
  return last != first && (last[-1] == 'e' || last[-1] == 'E');
}

}  // namespace

real_text_read read_real_text(const char* first, const char* last,
                              bool point_or_exponent_required) {
  real_text_read read;
  if (first == last) return read;
  const bool negative = *first == '-';
  const char* p = (negative || *first == '+') ? first + 1 : first;
  if (p == last) return read;
  if (!is_digit(*p) && *p != '.') {
    double word = 0;
    const char* end = end_of_word(p, last, word);
    if (end == nullptr) return read;
    read.end = end;
    read.value = negative ? -word : word;
    return read;
  }
  if (point_or_exponent_required) {
    // Digits alone are left to the integer reader, cheaply: no conversion.
    const char* q = p;
    while (q != last && is_digit(*q)) ++q;
    if (q == last || (*q != '.' && *q != 'e' && *q != 'E')) return read;
  }
  // from_chars takes a '-' itself, but no '+'.
  double value = 0;
  const std::from_chars_result r = std::from_chars(negative ? first : p, last, value);
  if (r.ec == std::errc::invalid_argument) return read;
  // from_chars leaves an 'e' that starts no valid exponent unread; right
  // after the mantissa, such an 'e' makes the text no number ("1e5e" is
  // 1e5 followed by an 'e').
  if (r.ptr != last && (*r.ptr == 'e' || *r.ptr == 'E') && !ends_in_exponent(p, r.ptr)) {
    return read;
  }
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_text_exceeds_doubles(p, r.ptr)) return read;
    value = negative ? -0.0 : 0.0;
  }
  read.end = r.ptr;
  read.value = value;
  return read;
}

bool decimal_text_exceeds_doubles(const char* first, const char* last) {
  const char* p = first;
  if (p != last && (*p == '-' || *p == '+')) ++p;
  // The decimal exponent of the first non-zero digit (the text is d.ddd
  // times 10 to the order), from the mantissa's digits and then from its
  // exponent. Out of range, a text lies above 1e308 or below 1e-323, so the
  // sign of the order decides. Both parts are bounded, so that no run of
  // digits can overflow them.
  constexpr int64_t BOUND = int64_t(1) << 60;
  int64_t order = 0;
  bool seen_non_zero = false;
  bool after_point = false;
  for (; p != last && (is_digit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      after_point = true;
    } else if (!seen_non_zero) {
      seen_non_zero = *p != '0';
      if (after_point) --order;
    } else if (!after_point && order < BOUND) {
      ++order;
    }
  }
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    int64_t exponent = 0;
    for (; p != last && is_digit(*p); ++p) {
      if (exponent < BOUND / 10) exponent = exponent * 10 + (*p - '0');
    }
    order += negative_exponent ? -exponent : exponent;
  }
  return order > 0;
}

}  // namespace orvane
