#include <lambda/base64_text.hpp>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The one or two bytes after the last group of three, with "=" padding.
inline char* write_last_group(const unsigned char* in, size_t left, char* out) {
  if (left == 0) return out;
  const bool two = left > 1;
  const uint32_t v = uint32_t(in[0]) << 16 | (two ? uint32_t(in[1]) << 8 : 0);
  out[0] = alphabet[v >> 18];
  out[1] = alphabet[(v >> 12) & 63];
  out[2] = two ? alphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
  return out + 4;
}

#if defined(__x86_64__)
// Twelve bytes into sixteen characters with byte shuffles (SSSE3): each
// group of three bytes is spread over a 32-bit lane, its four 6-bit
// indices moved into the lane's four bytes by two masked multiplies, and
// each index turned into its character by adding the offset of its range
// of the alphabet. Reads 16 bytes per round from byte i on; returns the
// first byte it left.
__attribute__((target("ssse3"))) size_t write_base64_ssse3(const unsigned char* in, size_t i,
                                                           size_t size, char*& out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                        '/' - 63, 'A', 0, 0);
  for (; i + 16 <= size; i += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    // Lane bytes (b, a, c, b) of bytes a, b, c: indices a>>2 and
    // ((b&15)<<2)|(c>>6) by a high multiply, ((a&3)<<4)|(b>>4) and c&63 by a
    // low one.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(high, low);
    // Offset slot: 13 for 0-25, 0 for 26-51, 1-12 for 52-63.
    __m128i slot = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    slot = _mm_or_si128(slot, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, slot), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
    out += 16;
  }
  return i;
}

// The same twice over in the two 128-bit halves of an AVX2 register: 24
// bytes into 32 characters per round, each half shuffled on its own.
// Reads 28 bytes.
__attribute__((target("avx2"))) inline void base64_round_avx2(const unsigned char* in, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
  v = _mm256_shuffle_epi8(v, spread);
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(high, low);
  __m256i slot = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  slot = _mm256_or_si256(slot, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i text = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, slot), indices);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
}

// Rounds while they read within `size` bytes; returns the first byte left.
__attribute__((target("avx2"))) size_t write_base64_avx2(const unsigned char* in, size_t size,
                                                         char*& out) {
  size_t i = 0;
  for (; i + 28 <= size; i += 24, out += 32) base64_round_avx2(in + i, out);
  return i;
}

// Rounds over the whole groups of three of `size` bytes, the last one
// reading and writing past their end.
__attribute__((target("avx2"))) void write_base64_avx2_over(const unsigned char* in, size_t size,
                                                            char* out) {
  for (size_t i = 0; i < size; i += 24, out += 32) base64_round_avx2(in + i, out);
}

// 48 bytes into 64 characters per round (AVX-512 VBMI): one byte permute
// spreads each group of three bytes a, b, c over a 32-bit lane as (b, a, c,
// b), one multishift picks the lane's four 6-bit indices out of it (bits
// 10, 4, 22 and 16 on), and a second permute looks each index up in the
// alphabet.
// (g++ 12 takes the undefined vectors the permute intrinsics start from for
// uninitialized values.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct avx512vbmi_round {
  __m512i lookup, spread, shifts;
  __attribute__((target("avx512f,avx512bw,avx512vbmi"))) avx512vbmi_round()
      : lookup(_mm512_loadu_si512(alphabet)),
        spread(_mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a,  //
                                 0x0d0e0c0d, 0x10110f10, 0x13141213, 0x16171516,  //
                                 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,  //
                                 0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e)),
        shifts(_mm512_set1_epi64(0x3036242a1016040a)) {}
  // The text of the first 48 bytes of `v`.
  __attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i operator()(__m512i v) const {
    const __m512i indices = _mm512_multishift_epi64_epi8(shifts, _mm512_permutexvar_epi8(spread, v));
    return _mm512_permutexvar_epi8(indices, lookup);
  }
};
#pragma GCC diagnostic pop

// The text of `whole` bytes, a multiple of three. Loads and stores past
// them are masked off, so nothing outside the groups is read or written.
// Returns the end of the text.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) char* write_base64_avx512vbmi(
    const unsigned char* in, size_t whole, char* out) {
  const avx512vbmi_round round;
  size_t i = 0;
  for (; i + 64 <= whole; i += 48, out += 64)
    _mm512_storeu_si512(out, round(_mm512_loadu_si512(in + i)));
  for (; i < whole; i += 48) {
    const size_t take = whole - i < 48 ? whole - i : 48;
    const size_t length = take / 3 * 4;
    const __m512i text = round(_mm512_maskz_loadu_epi8((__mmask64(1) << take) - 1, in + i));
    _mm512_mask_storeu_epi8(out, ~__mmask64(0) >> (64 - length), text);
    out += length;
  }
  return out;
}

// The same with whole rounds only, the last one reading up to 64 bytes past
// the groups and writing up to 64 characters past their text.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void write_base64_avx512vbmi_over(
    const unsigned char* in, size_t whole, char* out) {
  const avx512vbmi_round round;
  for (size_t i = 0; i < whole; i += 48, out += 64)
    _mm512_storeu_si512(out, round(_mm512_loadu_si512(in + i)));
}

base64_rounds widest_supported() {
  static const base64_rounds widest = __builtin_cpu_supports("avx512vbmi") &&
                                              __builtin_cpu_supports("avx512bw")
                                          ? base64_rounds::avx512vbmi
                                      : __builtin_cpu_supports("avx2")  ? base64_rounds::avx2
                                      : __builtin_cpu_supports("ssse3") ? base64_rounds::ssse3
                                                                        : base64_rounds::scalar;
  return widest;
}
#else
base64_rounds widest_supported() { return base64_rounds::scalar; }
#endif

}  // namespace

bool base64_rounds_supported(base64_rounds rounds) { return rounds <= widest_supported(); }

namespace {
__attribute__((always_inline)) inline char* write_text(base64_rounds widest, const char* data,
                                                       size_t size, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
#if defined(__x86_64__)
  if (widest >= base64_rounds::avx512vbmi) {
    i = size - size % 3;
    out = write_base64_avx512vbmi(in, i, out);
  }
  if (widest >= base64_rounds::avx2 && size - i >= 28) i = write_base64_avx2(in, size, out);
  if (widest >= base64_rounds::ssse3 && size - i >= 16) i = write_base64_ssse3(in, i, size, out);
#endif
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
  return write_last_group(in + i, size - i, out);
}

__attribute__((always_inline)) inline char* write_text_with_slack(base64_rounds widest,
                                                                  const char* data, size_t size,
                                                                  char* out) {
#if defined(__x86_64__)
  if (widest >= base64_rounds::avx2) {
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const size_t whole = size - size % 3;
    if (widest >= base64_rounds::avx512vbmi)
      write_base64_avx512vbmi_over(in, whole, out);
    else
      write_base64_avx2_over(in, whole, out);
    return write_last_group(in + whole, size - whole, out + whole / 3 * 4);
  }
#endif
  return write_text(widest, data, size, out);
}
}  // namespace

char* write_base64_using(base64_rounds widest, const char* data, size_t size, char* out) {
  return write_text(widest, data, size, out);
}

char* write_base64_with_slack_using(base64_rounds widest, const char* data, size_t size,
                                    char* out) {
  return write_text_with_slack(widest, data, size, out);
}

char* write_base64(const char* data, size_t size, char* out) {
  return write_text(widest_supported(), data, size, out);
}

char* write_base64_with_slack(const char* data, size_t size, char* out) {
  return write_text_with_slack(widest_supported(), data, size, out);
}

}  // namespace lambda
}  // namespace orvane
