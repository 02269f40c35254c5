#ifndef ORVANE_GRIDEL_INTEGER_PACK_HPP
#define ORVANE_GRIDEL_INTEGER_PACK_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orvane {
namespace integer_pack {

// Bit-packed bodies. A body of m values of width w takes ceil(m*w/8) bytes,
// read as one little-endian bit string whose first (8B - m*w) bits are zero
// padding; value i starts at bit padding + i*w, least significant bit first.
size_t pack_1(const uint64_t* src, size_t n, uint8_t* out);
size_t pack_2(const uint64_t* src, size_t n, uint8_t* out);
size_t pack_4(const uint64_t* src, size_t n, uint8_t* out);
size_t pack_8(const uint64_t* src, size_t n, uint8_t* out);
size_t pack_16(const uint64_t* src, size_t n, uint16_t* out);
size_t pack_32(const uint64_t* src, size_t n, uint32_t* out);
void unpack_1(const uint8_t* src, size_t n, uint64_t* out);
void unpack_2(const uint8_t* src, size_t n, uint64_t* out);
void unpack_4(const uint8_t* src, size_t n, uint64_t* out);
void unpack_8(const uint8_t* src, size_t n, uint64_t* out);
void unpack_16(const uint16_t* src, size_t n, uint64_t* out);
void unpack_32(const uint32_t* src, size_t n, uint64_t* out);

/// Bytes of a packed body of n values of width w (w = 0 takes none).
inline size_t packed_size(size_t n, size_t width) { return (n * width + 7) / 8; }

/// Number of significant bits of v (0 for 0).
inline unsigned bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

inline uint64_t zigzag_encode(uint64_t d) {
  return (d << 1) ^ (uint64_t)((int64_t)d >> 63);
}
inline uint64_t zigzag_decode(uint64_t u) { return (u >> 1) ^ (0 - (u & 1)); }

/// Thrown for a frame-of-reference group that cannot be coded: a width code
/// of 8 or more, or a group of more than 128 values. Decoders of stored
/// blocks catch it and report the block as corrupt.
class malformed_group : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail_bad_group(const char* what, uint64_t value);

// ---------------------------------------------------------------------------
// Variable-length unsigned integers: 1 to 7 bytes for values below 2^49 (the
// run of low one bits of the first byte gives the length), else 0x7F and the
// value as 8 bytes little-endian.

template <typename OutArchive>
void variable_encode(OutArchive& oarc, uint64_t value) {
  unsigned char buf[9];
  for (unsigned k = 1; k <= 7; ++k) {
    if (value < (uint64_t(1) << (7 * k))) {
      uint64_t stored = (value << k) | ((uint64_t(1) << (k - 1)) - 1);
      for (unsigned i = 0; i < k; ++i) buf[i] = (unsigned char)(stored >> (8 * i));
      oarc.write(reinterpret_cast<const char*>(buf), k);
      return;
    }
  }
  buf[0] = 0x7F;
  for (unsigned i = 0; i < 8; ++i) buf[1 + i] = (unsigned char)(value >> (8 * i));
  oarc.write(reinterpret_cast<const char*>(buf), 9);
}

template <typename InArchive>
void variable_decode(InArchive& iarc, uint64_t& value) {
  unsigned char buf[8];
  iarc.read(reinterpret_cast<char*>(buf), 1);
  unsigned ones = 0;
  while (ones < 7 && (buf[0] >> ones) & 1) ++ones;
  if (ones == 7) {
    iarc.read(reinterpret_cast<char*>(buf), 8);
    value = 0;
    for (unsigned i = 0; i < 8; ++i) value |= uint64_t(buf[i]) << (8 * i);
    return;
  }
  const unsigned k = ones + 1;
  if (k > 1) iarc.read(reinterpret_cast<char*>(buf + 1), k - 1);
  uint64_t stored = 0;
  for (unsigned i = 0; i < k; ++i) stored |= uint64_t(buf[i]) << (8 * i);
  value = stored >> k;
}

// ---------------------------------------------------------------------------
// Frame-of-reference groups of 1 to 128 values.

namespace detail {
inline size_t pack_body(const uint64_t* vals, size_t n, unsigned width, unsigned char* out) {
  switch (width) {
    case 1: return pack_1(vals, n, out);
    case 2: return pack_2(vals, n, out);
    case 4: return pack_4(vals, n, out);
    case 8: return pack_8(vals, n, out);
    case 16: return pack_16(vals, n, reinterpret_cast<uint16_t*>(out));
    case 32: return pack_32(vals, n, reinterpret_cast<uint32_t*>(out));
    default:
      for (size_t i = 0; i < n; ++i) {
        for (unsigned b = 0; b < 8; ++b) out[8 * i + b] = (unsigned char)(vals[i] >> (8 * b));
      }
      return 8 * n;
  }
}
/// Whether stored 64-bit words (little-endian) are the machine's own.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool WORDS_AS_STORED = true;
#else
constexpr bool WORDS_AS_STORED = false;
#endif

/// The n little-endian 64-bit words at `in`; one copy where the machine's
/// order is the same (the compiler does not merge the byte-wise form).
inline void read_words_64(const unsigned char* in, size_t n, uint64_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n) std::memcpy(out, in, 8 * n);
#else
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (unsigned b = 0; b < 8; ++b) v |= uint64_t(in[8 * i + b]) << (8 * b);
    out[i] = v;
  }
#endif
}

inline void unpack_body(const unsigned char* in, size_t n, unsigned width, uint64_t* out) {
  switch (width) {
    case 1: unpack_1(in, n, out); return;
    case 2: unpack_2(in, n, out); return;
    case 4: unpack_4(in, n, out); return;
    case 8: unpack_8(in, n, out); return;
    case 16: {
      uint16_t w[128];
      std::memcpy(w, in, 2 * n);
      unpack_16(w, n, out);
      return;
    }
    case 32: {
      uint32_t w[128];
      std::memcpy(w, in, 4 * n);
      unpack_32(w, n, out);
      return;
    }
    default:
      read_words_64(in, n, out);
  }
}
inline unsigned width_for_bits(unsigned bits) {
  unsigned w = 1;
  while (w < bits) w <<= 1;
  return bits == 0 ? 0 : w;
}
inline unsigned width_code(unsigned width) {
  return width == 0 ? 0 : (unsigned)__builtin_ctz(width) + 1;
}
}  // namespace detail

/// Appends one group of n values (1 to 128; 0 writes nothing). Non-decreasing
/// groups are stored as offsets from the minimum (mode 0); others as zig-zag
/// differences (mode 2) only when those need strictly fewer bits.
template <typename OutArchive>
void frame_of_reference_encode_128(const uint64_t* input, size_t n, OutArchive& oarc) {
  if (n == 0) return;
  if (n > 128) fail_bad_group("group larger than 128 values", n);
  uint64_t minval = input[0];
  bool nondecreasing = true;
  for (size_t i = 1; i < n; ++i) {
    if (input[i] < minval) minval = input[i];
    if (input[i] < input[i - 1]) nondecreasing = false;
  }
  uint64_t values[128];
  uint64_t acc = 0;
  for (size_t i = 0; i < n; ++i) {
    values[i] = input[i] - minval;
    acc |= values[i];
  }
  unsigned bits = bit_length(acc);
  unsigned mode = 0;
  size_t npacked = n;
  if (!nondecreasing) {
    uint64_t diffs[128];
    uint64_t dacc = 0;
    for (size_t i = 1; i < n; ++i) {
      diffs[i - 1] = zigzag_encode(input[i] - input[i - 1]);
      dacc |= diffs[i - 1];
    }
    unsigned dbits = bit_length(dacc);
    if (dbits < bits) {
      mode = 2;
      bits = dbits;
      npacked = n - 1;
      std::memcpy(values, diffs, sizeof(uint64_t) * npacked);
    }
  }
  const unsigned width = detail::width_for_bits(bits);
  const unsigned char header = (unsigned char)(mode + 4 * detail::width_code(width));
  oarc.write(reinterpret_cast<const char*>(&header), 1);
  variable_encode(oarc, mode == 0 ? minval : input[0]);
  if (width == 0) return;
  unsigned char body[1024];
  size_t nbytes = detail::pack_body(values, npacked, width, body);
  oarc.write(reinterpret_cast<const char*>(body), nbytes);
}

/// What the header byte of a group of n values (1 to 128) says of the bytes
/// after it: a variable-length number (the reference, or the first value in
/// the difference modes) unless the mode is plain, then `body_bytes` bytes
/// packing `packed` values of `width` bits (none for width 0, where every
/// value is the reference). Width codes of 8 and above are refused.
struct group_layout {
  unsigned mode;
  unsigned width;
  bool has_reference;
  size_t packed;
  size_t body_bytes;
};

inline group_layout group_layout_of(unsigned char header, size_t n) {
  const unsigned mode = header & 3;
  const unsigned code = header >> 2;
  if (code == 0) return {mode, 0, true, 0, 0};
  if (code >= 8) fail_bad_group("invalid width code in group header", code);
  const unsigned width = 1u << (code - 1);
  // Modes 1 and 2 keep the first value apart from the packed differences.
  const size_t packed = mode == 0 || mode == 3 ? n : n - 1;
  return {mode, width, mode != 3, packed, width == 64 ? 8 * packed : packed_size(packed, width)};
}

/// Reads one group of exactly n values (1 to 128; 0 reads nothing). All four
/// modes are accepted; width codes of 8 and above are refused.
template <typename InArchive>
void frame_of_reference_decode_128(InArchive& iarc, size_t n, uint64_t* output) {
  if (n == 0) return;
  if (n > 128) fail_bad_group("group larger than 128 values", n);
  unsigned char header;
  iarc.read(reinterpret_cast<char*>(&header), 1);
  const group_layout g = group_layout_of(header, n);
  if (g.width == 0) {
    uint64_t ref;
    variable_decode(iarc, ref);
    for (size_t i = 0; i < n; ++i) output[i] = ref;
    return;
  }
  unsigned char body[1024];
  // Plain and offset groups pack every value; difference groups all but the
  // first, which stands in the reference's place.
  uint64_t ref = 0;
  uint64_t* packed = output;
  if (g.mode == 0) {
    variable_decode(iarc, ref);
  } else if (g.mode != 3) {
    variable_decode(iarc, output[0]);
    packed = output + 1;
  }
  if (g.width == 64 && detail::WORDS_AS_STORED) {
    iarc.read(reinterpret_cast<char*>(packed), g.body_bytes);
  } else {
    iarc.read(reinterpret_cast<char*>(body), g.body_bytes);
    detail::unpack_body(body, g.packed, g.width, packed);
  }
  switch (g.mode) {
    case 0:
      for (size_t i = 0; i < n; ++i) output[i] += ref;
      return;
    case 1:
      for (size_t i = 1; i < n; ++i) output[i] += output[i - 1];
      return;
    case 2:
      for (size_t i = 1; i < n; ++i) output[i] = output[i - 1] + zigzag_decode(output[i]);
      return;
    default:
      return;
  }
}

/// Steps over one group of exactly n values with the reads and checks of
/// frame_of_reference_decode_128, unpacking nothing. The archive must be
/// able to skip bytes.
template <typename InArchive>
void frame_of_reference_skip_128(InArchive& iarc, size_t n) {
  if (n == 0) return;
  if (n > 128) fail_bad_group("group larger than 128 values", n);
  unsigned char header;
  iarc.read(reinterpret_cast<char*>(&header), 1);
  const group_layout g = group_layout_of(header, n);
  if (g.has_reference) {
    uint64_t ref;
    variable_decode(iarc, ref);
  }
  iarc.skip(g.body_bytes);
}

}  // namespace integer_pack
}  // namespace orvane

#endif
