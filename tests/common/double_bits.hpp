#ifndef ORVANE_TESTS_COMMON_DOUBLE_BITS_HPP
#define ORVANE_TESTS_COMMON_DOUBLE_BITS_HPP

#include <cstdint>
#include <cstring>

namespace test_doubles {

// The bits of a double, so that tests tell -0 from 0 and see every unit in
// the last place.
inline uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

inline double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace test_doubles

#endif
