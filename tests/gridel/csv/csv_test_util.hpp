/*
 * Exact-equality helpers for flexible values, plus a capture of standard error, for the CSV tests.
 * same_value first requires equal kinds. It then compares floats and numeric vectors through
 * same_double, recurses into lists through same_values and into dicts pair by pair in stored
 * order, and leaves every other kind to operator==. same_values and same_value call each other,
 * which is why same_value is declared ahead of both.
 */
#ifndef ORVANE_TESTS_GRIDEL_CSV_CSV_TEST_UTIL_HPP
#define ORVANE_TESTS_GRIDEL_CSV_CSV_TEST_UTIL_HPP

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>

namespace csv_tests {

/// Exact equality: same kind at every level, floats bit for bit except that
/// any NaN equals any NaN, dict entries in stored order.
inline bool same_value(const orvane::flexible_type& a, const orvane::flexible_type& b);

inline bool same_double(double x, double y) {
  // Two NaNs match whatever their bits; otherwise the bytes are compared, so 0.0 and -0.0 differ
  // even though == holds for them.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

inline bool same_values(const std::vector<orvane::flexible_type>& a,
                        const std::vector<orvane::flexible_type>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return false;
  }
  return true;
}

inline bool same_value(const orvane::flexible_type& a, const orvane::flexible_type& b) {
  using orvane::flex_type_enum;
  // Kinds must match before anything else, so integer 1 and float 1.0 are unequal.
  if (a.get_type() != b.get_type()) return false;
  switch (a.get_type()) {
    case flex_type_enum::FLOAT: return same_double(a.get<double>(), b.get<double>());
    case flex_type_enum::VECTOR: {
      const auto& x = a.get<orvane::flex_vec>();
      const auto& y = b.get<orvane::flex_vec>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!same_double(x[i], y[i])) return false;
      }
      return true;
    }
    case flex_type_enum::LIST: return same_values(a.get<orvane::flex_list>(), b.get<orvane::flex_list>());
    case flex_type_enum::DICT: {
      const auto& x = a.get<orvane::flex_dict>();
      const auto& y = b.get<orvane::flex_dict>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i].first, y[i].first) || !same_value(x[i].second, y[i].second)) {
          return false;
        }
      }
      return true;
    }
    // Every kind without its own case, integers and strings among them, falls back to operator==.
    default: return a == b;
  }
}

/// Runs f and returns what it wrote to standard error.
template <typename F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace csv_tests

#endif
