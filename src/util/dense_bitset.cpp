/*
 * Resizes and fills the word array while keeping the bits past size() at 0.
 */
#include <util/dense_bitset.hpp>

namespace orvane {

void dense_bitset::resize(size_t n) {
  const size_t old_words = num_words;
  const size_t new_words = bitset_detail::words_for(n);
  // Only n = 0 gives zero words; the array is freed and words is left null.
  if (new_words == 0) {
    std::free(words);
    words = nullptr;
  } else {
    void* grown = std::realloc(words, new_words * sizeof(uint64_t));
    if (!grown) throw std::bad_alloc();
    words = static_cast<uint64_t*>(grown);
  }
  num_bits = n;
  num_words = new_words;
  if (new_words > old_words) {
    std::memset(words + old_words, 0, (new_words - old_words) * sizeof(uint64_t));
  }
  // New words were zeroed above, and this mask clears the bits past n in the last word. For
  // example, n = 70 keeps bits 0 to 5 of word 1.
  if (n % 64) words[num_words - 1] &= (uint64_t(1) << (n % 64)) - 1;
}

void dense_bitset::fill() {
  if (num_words == 0) return;
  std::memset(words, 0xff, num_words * sizeof(uint64_t));
  if (num_bits % 64) words[num_words - 1] &= (uint64_t(1) << (num_bits % 64)) - 1;
}

}  // namespace orvane
