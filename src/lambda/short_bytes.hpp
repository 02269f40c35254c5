#ifndef ORVANE_LAMBDA_SHORT_BYTES_HPP
#define ORVANE_LAMBDA_SHORT_BYTES_HPP

// Copies and compares of the short runs of bytes a pickle is mostly made of
// (keys, small strings), done inline without a library call: a run of 4 to
// 16 bytes is taken as two words loaded from its two ends, which overlap
// when the run is shorter than two words; longer runs go to the library.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace lambda {
namespace short_bytes {

// The first and the last word of a run of at least sizeof(Word) bytes.
template <typename Word>
struct ends {
  Word head, tail;
  __attribute__((always_inline)) explicit ends(const char* p, size_t n) {
    std::memcpy(&head, p, sizeof(Word));
    std::memcpy(&tail, p + n - sizeof(Word), sizeof(Word));
  }
  __attribute__((always_inline)) void store(char* p, size_t n) const {
    std::memcpy(p, &head, sizeof(Word));
    std::memcpy(p + n - sizeof(Word), &tail, sizeof(Word));
  }
  bool operator==(const ends& o) const { return ((head ^ o.head) | (tail ^ o.tail)) == 0; }
};

__attribute__((always_inline)) inline void copy(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    ends<uint64_t>(from, n).store(to, n);
  } else if (n >= 4) {
    ends<uint32_t>(from, n).store(to, n);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

__attribute__((always_inline)) inline bool equal(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return ends<uint64_t>(a, n) == ends<uint64_t>(b, n);
  if (n >= 4) return ends<uint32_t>(a, n) == ends<uint32_t>(b, n);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace short_bytes
}  // namespace lambda
}  // namespace orvane

#endif
