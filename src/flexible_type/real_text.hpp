#ifndef ORVANE_FLEXIBLE_TYPE_REAL_TEXT_HPP
#define ORVANE_FLEXIBLE_TYPE_REAL_TEXT_HPP

// Reading real numbers from text by one rule: a decimal text stands for its
// nearest double, however long its digits or its exponent, and a text whose
// value lies beyond the largest double (one that would round to infinity)
// is no number at all. Only the words "inf" and "infinity" read as infinity.

namespace orvane {

struct real_text_read {
  // Just past the number; null when the text holds no number.
  const char* end = nullptr;
  double value = 0;
};

/**
 * Reads the real number at the start of [first, last): an optional '+' or
 * '-', then "nan" (optionally followed by a parenthesised text, which is
 * consumed), "inf" or "infinity" in any mix of letter case, or a mantissa of
 * digits with an optional decimal point (digits on at least one side) and an
 * optional exponent ('e' or 'E', an optional sign and digits). An 'e' that
 * starts no valid exponent makes the whole text no number. With
 * point_or_exponent_required, digits alone are no real number either.
 */
real_text_read read_real_text(const char* first, const char* last, bool point_or_exponent_required);

/**
 * For a decimal text [first, last) (optional sign, mantissa, optional
 * exponent) that holds a non-zero digit and whose value cannot be a finite
 * non-zero double: whether that is because it is too large (rather than too
 * small, where its nearest double is zero).
 */
bool decimal_text_exceeds_doubles(const char* first, const char* last);

}  // namespace orvane

#endif
