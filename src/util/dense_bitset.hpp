#ifndef ORVANE_UTIL_DENSE_BITSET_HPP
#define ORVANE_UTIL_DENSE_BITSET_HPP

// Bit sets stored as little-endian 64-bit words: bit i is bit (i mod 64) of
// word i / 64. Bits of the last word past the end always hold 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include <logger/assertions.hpp>

namespace orvane {

namespace bitset_detail {
inline size_t words_for(size_t bits) { return bits / 64 + (bits % 64 ? 1 : 0); }
// Position of the first set bit at or after pos, or limit when none.
inline size_t next_set_bit(const uint64_t* words, size_t num_words, size_t pos, size_t limit) {
  if (pos >= limit) return limit;
  size_t w = pos / 64;
  uint64_t word = words[w] & (~uint64_t(0) << (pos % 64));
  while (true) {
    if (word) {
      size_t p = w * 64 + static_cast<size_t>(__builtin_ctzll(word));
      return p < limit ? p : limit;
    }
    if (++w >= num_words) return limit;
    word = words[w];
  }
}

// Ascending walk over the set bits of either bit set.
template <typename BitSet>
class bit_pos_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = size_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const size_t*;
  using reference = size_t;
  bit_pos_iterator() = default;
  bit_pos_iterator(const BitSet* set, size_t pos) : db(set), pos(pos) {}
  size_t operator*() const { return pos; }
  bit_pos_iterator& operator++() {
    pos = db->next_bit(pos + 1);
    return *this;
  }
  bit_pos_iterator operator++(int) {
    bit_pos_iterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const bit_pos_iterator& other) const { return !(*this != other); }
  bool operator!=(const bit_pos_iterator& other) const {
    CHECK_TRUE(db == other.db);
    return pos != other.pos;
  }

 private:
  const BitSet* db = nullptr;
  size_t pos = 0;
};
}  // namespace bitset_detail

class dense_bitset {
 public:
  dense_bitset() = default;
  explicit dense_bitset(size_t n) { resize(n); clear(); }
  dense_bitset(const dense_bitset& other) { *this = other; }
  dense_bitset(dense_bitset&& other) noexcept { swap(other); }
  dense_bitset& operator=(const dense_bitset& other) {
    if (this == &other) return *this;
    resize(other.num_bits);
    if (num_words) std::memcpy(words, other.words, num_words * sizeof(uint64_t));
    return *this;
  }
  dense_bitset& operator=(dense_bitset&& other) noexcept {
    swap(other);
    return *this;
  }
  ~dense_bitset() { std::free(words); }

  void swap(dense_bitset& other) noexcept {
    std::swap(words, other.words);
    std::swap(num_bits, other.num_bits);
    std::swap(num_words, other.num_words);
  }

  // Sets the number of bits; kept bits stay, new bits are 0.
  void resize(size_t n);

  void clear() {
    if (num_words) std::memset(words, 0, num_words * sizeof(uint64_t));
  }
  // Sets every bit below size().
  void fill();

  bool get(size_t i) const { return (words[i / 64] >> (i % 64)) & 1; }
  bool operator[](size_t i) const { return get(i); }
  // Sets bit i atomically on its word; returns its old value.
  bool set_bit(size_t i) {
    const uint64_t mask = uint64_t(1) << (i % 64);
    return __atomic_fetch_or(&words[i / 64], mask, __ATOMIC_RELAXED) & mask;
  }
  // Clears bit i atomically on its word; returns its old value.
  bool clear_bit(size_t i) {
    const uint64_t mask = uint64_t(1) << (i % 64);
    return __atomic_fetch_and(&words[i / 64], ~mask, __ATOMIC_RELAXED) & mask;
  }
  void set_bit_unsync(size_t i) { words[i / 64] |= uint64_t(1) << (i % 64); }
  void clear_bit_unsync(size_t i) { words[i / 64] &= ~(uint64_t(1) << (i % 64)); }
  void set(size_t i, bool value) {
    if (value) set_bit_unsync(i); else clear_bit_unsync(i);
  }

  size_t size() const { return num_bits; }
  bool empty() const { return popcount() == 0; }
  // Number of set bits.
  size_t popcount() const {
    size_t c = 0;
    for (size_t w = 0; w < num_words; ++w) c += static_cast<size_t>(__builtin_popcountll(words[w]));
    return c;
  }

  // The words, num_words() of them, in memory order (8 bytes each).
  uint64_t* data() { return words; }
  const uint64_t* data() const { return words; }
  size_t word_count() const { return num_words; }
  size_t byte_count() const { return num_words * sizeof(uint64_t); }

  // First set bit at or after pos; size() when none.
  size_t next_bit(size_t pos) const {
    return bitset_detail::next_set_bit(words, num_words, pos, num_bits);
  }
  size_t first_bit() const { return next_bit(0); }

  bool operator==(const dense_bitset& other) const {
    return num_bits == other.num_bits &&
           (num_words == 0 || std::memcmp(words, other.words, num_words * 8) == 0);
  }
  bool operator!=(const dense_bitset& other) const { return !(*this == other); }

  // Walks the positions of the set bits in ascending order.
  using bit_pos_iterator = bitset_detail::bit_pos_iterator<dense_bitset>;
  using iterator = bit_pos_iterator;
  bit_pos_iterator begin() const { return bit_pos_iterator(this, first_bit()); }
  bit_pos_iterator end() const { return bit_pos_iterator(this, num_bits); }

 private:
  uint64_t* words = nullptr;
  size_t num_bits = 0;
  size_t num_words = 0;
};

// A bit set of a fixed number of bits (16 in this system).
template <size_t len>
class fixed_dense_bitset {
 public:
  static constexpr size_t num_words = len / 64 + (len % 64 ? 1 : 0);

  fixed_dense_bitset() { clear(); }
  void clear() {
    for (auto& w : words) w = 0;
  }
  void fill() {
    for (auto& w : words) w = ~uint64_t(0);
    if (len % 64) words[num_words - 1] &= (uint64_t(1) << (len % 64)) - 1;
  }
  bool get(size_t i) const { return (words[i / 64] >> (i % 64)) & 1; }
  bool operator[](size_t i) const { return get(i); }
  bool set_bit(size_t i) {
    const uint64_t mask = uint64_t(1) << (i % 64);
    bool old = words[i / 64] & mask;
    words[i / 64] |= mask;
    return old;
  }
  bool clear_bit(size_t i) {
    const uint64_t mask = uint64_t(1) << (i % 64);
    bool old = words[i / 64] & mask;
    words[i / 64] &= ~mask;
    return old;
  }
  void set(size_t i, bool value) {
    if (value) set_bit(i); else clear_bit(i);
  }
  static constexpr size_t size() { return len; }
  size_t popcount() const {
    size_t c = 0;
    for (auto w : words) c += static_cast<size_t>(__builtin_popcountll(w));
    return c;
  }
  bool empty() const { return popcount() == 0; }
  uint64_t* data() { return words; }
  const uint64_t* data() const { return words; }
  size_t next_bit(size_t pos) const {
    return bitset_detail::next_set_bit(words, num_words, pos, len);
  }
  size_t first_bit() const { return next_bit(0); }
  bool operator==(const fixed_dense_bitset& o) const {
    return std::memcmp(words, o.words, sizeof(words)) == 0;
  }
  bool operator!=(const fixed_dense_bitset& o) const { return !(*this == o); }

  using bit_pos_iterator = bitset_detail::bit_pos_iterator<fixed_dense_bitset>;
  using iterator = bit_pos_iterator;
  bit_pos_iterator begin() const { return bit_pos_iterator(this, first_bit()); }
  bit_pos_iterator end() const { return bit_pos_iterator(this, len); }

 private:
  uint64_t words[num_words];
};

}  // namespace orvane

#endif
