/*
 * Packs unsigned integers into 1, 2, 4, 8, 16 or 32 bits each, keeping only each value's low bits,
 * and unpacks them back to 64-bit values. The sub-byte widths share pack_small and unpack_small,
 * which right-align the values in a byte range sized by packed_size; the wider widths are plain
 * narrowing copies that return the bytes written. fail_bad_group raises malformed_group with a
 * message naming the fault and value.
 */
#include <gridel/blocks/integer_pack.hpp>

#include <cstring>
#include <string>

namespace orvane {
namespace integer_pack {
namespace {

// Widths below 8: values are laid out after (8B - n*w) leading zero bits, so
// the first values of a count that is not a multiple of 8/w sit in the high
// bits of the first byte.
template <unsigned W>
size_t pack_small(const uint64_t* src, size_t n, uint8_t* out) {
  const size_t nbytes = packed_size(n, W);
  if (nbytes == 0) return 0;
  // Cleared first because values are ORed in.
  std::memset(out, 0, nbytes);
  // With a one-byte result for n = 3 and W = 2, bit starts at 2 and the values take bits 2-3, 4-5
  // and 6-7.
  size_t bit = nbytes * 8 - n * W;
  for (size_t i = 0; i < n; ++i, bit += W) {
    // Higher bits are masked off: with W = 2 the value 6 is stored as 2.
    out[bit >> 3] |= (uint8_t)((src[i] & ((1u << W) - 1)) << (bit & 7));
  }
  return nbytes;
}

template <unsigned W>
void unpack_small(const uint8_t* src, size_t n, uint64_t* out) {
  const size_t nbytes = packed_size(n, W);
  // Must compute the same starting offset as packing, so n must be the count that was packed.
  size_t bit = nbytes * 8 - n * W;
  for (size_t i = 0; i < n; ++i, bit += W) {
    out[i] = (src[bit >> 3] >> (bit & 7)) & ((1u << W) - 1);
  }
}

}  // namespace

size_t pack_1(const uint64_t* src, size_t n, uint8_t* out) { return pack_small<1>(src, n, out); }
size_t pack_2(const uint64_t* src, size_t n, uint8_t* out) { return pack_small<2>(src, n, out); }
size_t pack_4(const uint64_t* src, size_t n, uint8_t* out) { return pack_small<4>(src, n, out); }

size_t pack_8(const uint64_t* src, size_t n, uint8_t* out) {
  // Narrowing keeps the low byte: 300 is stored as 44.
  for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)src[i];
  return n;
}
size_t pack_16(const uint64_t* src, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = (uint16_t)src[i];
  return 2 * n;
}
size_t pack_32(const uint64_t* src, size_t n, uint32_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = (uint32_t)src[i];
  return 4 * n;
}

void unpack_1(const uint8_t* src, size_t n, uint64_t* out) { unpack_small<1>(src, n, out); }
void unpack_2(const uint8_t* src, size_t n, uint64_t* out) { unpack_small<2>(src, n, out); }
void unpack_4(const uint8_t* src, size_t n, uint64_t* out) { unpack_small<4>(src, n, out); }

void unpack_8(const uint8_t* src, size_t n, uint64_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = src[i];
}
void unpack_16(const uint16_t* src, size_t n, uint64_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = src[i];
}
void unpack_32(const uint32_t* src, size_t n, uint64_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = src[i];
}

void fail_bad_group(const char* what, uint64_t value) {
  // For what "count" and value 5 the message is "Malformed integer group: count (5)".
  throw malformed_group(std::string("Malformed integer group: ") + what + " (" +
                        std::to_string(value) + ")");
}

}  // namespace integer_pack
}  // namespace orvane
