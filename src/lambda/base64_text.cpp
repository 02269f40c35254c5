#include <lambda/base64_text.hpp>

#include <array>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace lambda {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group, first character in the low
// byte, so that three input bytes take two table reads instead of four
// shifts and masks.
constexpr std::array<uint16_t, 4096> make_pairs() {
  std::array<uint16_t, 4096> pairs{};
  for (size_t v = 0; v < pairs.size(); ++v)
    pairs[v] = uint16_t(uint8_t(alphabet[v >> 6]) | uint16_t(uint8_t(alphabet[v & 63])) << 8);
  return pairs;
}
constexpr std::array<uint16_t, 4096> pairs = make_pairs();

inline void put_pair(char* out, uint32_t twelve_bits) {
  const uint16_t two = pairs[twelve_bits];
  std::memcpy(out, &two, 2);
}

}  // namespace

char* write_base64(const char* data, size_t size, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  // Six bytes at a time from an eight-byte load read as a big-endian number
  // (its last two bytes belong to the next round).
  for (; i + 8 <= size; i += 6) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    word = __builtin_bswap64(word);
    put_pair(out, uint32_t(word >> 52) & 0xfff);
    put_pair(out + 2, uint32_t(word >> 40) & 0xfff);
    put_pair(out + 4, uint32_t(word >> 28) & 0xfff);
    put_pair(out + 6, uint32_t(word >> 16) & 0xfff);
    out += 8;
  }
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    put_pair(out, v >> 12);
    put_pair(out + 2, v & 0xfff);
    out += 4;
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = two ? alphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return out;
}

}  // namespace lambda
}  // namespace orvane
