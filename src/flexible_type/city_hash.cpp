// CityHash 1.1, written from the published description of the algorithm.

#include <flexible_type/city_hash.hpp>

#include <cstring>
#include <utility>

namespace orvane {
namespace cityhash_local {

namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;

// Little-endian loads (the target is x86-64).
inline uint64_t Fetch64(const char* p) {
  // memcpy allows unaligned reads; the byte order is that of the host.
  uint64_t r;
  std::memcpy(&r, p, sizeof(r));
  return r;
}
inline uint32_t Fetch32(const char* p) {
  uint32_t r;
  std::memcpy(&r, p, sizeof(r));
  return r;
}

inline uint64_t Rotate(uint64_t val, int shift) {
  // Shift 0 is handled on its own because val << 64 is undefined in C++.
  return shift == 0 ? val : ((val >> shift) | (val << (64 - shift)));
}

// Folds the high 17 bits into the low bits.
inline uint64_t ShiftMix(uint64_t val) { return val ^ (val >> 47); }

// Same steps as the three-argument HashLen16, with a fixed multiplier.
inline uint64_t Hash128to64(const uint128& x) {
  const uint64_t kMul = 0x9ddfea08eb382d69ULL;
  uint64_t a = (x.first ^ x.second) * kMul;
  a ^= (a >> 47);
  uint64_t b = (x.second ^ a) * kMul;
  b ^= (b >> 47);
  b *= kMul;
  return b;
}

inline uint64_t HashLen16(uint64_t u, uint64_t v) { return Hash128to64(uint128(u, v)); }

inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= (a >> 47);
  uint64_t b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}

uint64_t HashLen17to32(const char* s, size_t len) {
  // mul depends on len, so inputs that share the bytes read but differ in length still hash
  // differently.
  uint64_t mul = k2 + len * 2;
  uint64_t a = Fetch64(s) * k1;
  uint64_t b = Fetch64(s + 8);
  // The first 16 and last 16 bytes overlap when len < 32: for len 20 the reads cover bytes 0-15
  // and 4-19.
  uint64_t c = Fetch64(s + len - 8) * mul;
  uint64_t d = Fetch64(s + len - 16) * k2;
  return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

inline uint128 WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a,
                                      uint64_t b) {
  a += w;
  b = Rotate(b + a + z, 21);
  uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  // Mixes 32 bytes and two seeds into a pair.
  return uint128(a + z, b + c);
}

inline uint128 WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a,
                                b);
}

// One 64-byte chunk of the main loop, shared by the 64- and 128-bit hashes.
inline void MixChunk64(const char* s, uint64_t& x, uint64_t& y, uint64_t& z, uint128& v,
                       uint128& w) {
  // Reads all 64 bytes from s to s+63 into the five-word state; the final swap of z and x is part
  // of every step.
  x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
  y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
  x ^= w.second;
  y += v.first + Fetch64(s + 40);
  z = Rotate(z + w.first, 33) * k1;
  v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
  w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
  std::swap(z, x);
}

uint64_t HashLen33to64(const char* s, size_t len) {
  uint64_t mul = k2 + len * 2;
  uint64_t a = Fetch64(s) * k2;
  uint64_t b = Fetch64(s + 8);
  // Reads the first 32 and last 32 bytes, which overlap whenever len < 64.
  uint64_t c = Fetch64(s + len - 24);
  uint64_t d = Fetch64(s + len - 32);
  uint64_t e = Fetch64(s + 16) * k2;
  uint64_t f = Fetch64(s + 24) * 9;
  uint64_t g = Fetch64(s + len - 8);
  uint64_t h = Fetch64(s + len - 16) * mul;
  uint64_t u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
  uint64_t v = ((a + g) ^ d) + f + 1;
  // __builtin_bswap64 is the GCC/Clang byte-reversal builtin.
  uint64_t w = __builtin_bswap64((u + v) * mul) + h;
  uint64_t x = Rotate(e + f, 42) + c;
  uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
  uint64_t z = e + f + c;
  a = __builtin_bswap64((x + z) * mul + y) + b;
  b = ShiftMix((z + a) * mul + d + h) * mul;
  return b + x;
}

}  // namespace

// Has external linkage, unlike the helpers above, and CityMurmur also uses it.
uint64_t HashLen0to16(const char* s, size_t len) {
  // For 8 to 16 bytes, two 8-byte reads that overlap below 16.
  if (len >= 8) {
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch64(s) + k2;
    uint64_t b = Fetch64(s + len - 8);
    uint64_t c = Rotate(b, 37) * mul + a;
    uint64_t d = (Rotate(a, 25) + b) * mul;
    return HashLen16(c, d, mul);
  }
  // For 4 to 7 bytes, two 32-bit reads that overlap: len 5 reads bytes 0-3 and 1-4.
  if (len >= 4) {
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    // For 1 to 3 bytes, the first, middle and last byte: len 1 uses s[0] three times, and len 3
    // uses bytes 0, 1 and 2.
    uint8_t a = static_cast<uint8_t>(s[0]);
    uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    uint8_t c = static_cast<uint8_t>(s[len - 1]);
    uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return ShiftMix(y * k2 ^ z * k0) * k2;
  }
  // Empty input reads nothing from s and hashes to k2.
  return k2;
}

uint64_t CityHash64(const char* s, size_t len) {
  if (len <= 32) {
    if (len <= 16) return HashLen0to16(s, len);
    return HashLen17to32(s, len);
  } else if (len <= 64) {
    return HashLen33to64(s, len);
  }

  // Over 64 bytes: hash the end first, then walk 64-byte chunks keeping
  // 56 bytes of state.
  uint64_t x = Fetch64(s + len - 40);
  // The end state is built from the last 64 bytes before any chunk is walked.
  uint64_t y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
  uint64_t z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
  uint128 v = WeakHashLen32WithSeeds(s + len - 64, len, z);
  uint128 w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + Fetch64(s);

  // Rounds len-1 down to a multiple of 64 to get the bytes the chunk loop covers. len 65 gives 64
  // (one chunk), len 128 gives 64, and len 129 gives 128 (two chunks); the tail was already taken
  // in from the end.
  len = (len - 1) & ~static_cast<size_t>(63);
  // A do-while is valid here because len > 64 makes the rounded length at least 64.
  do {
    MixChunk64(s, x, y, z, v, w);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z,
                   HashLen16(v.second, w.second) + x);
}

uint128 CityMurmur(const char* s, size_t len, uint128 seed) {
  uint64_t a = seed.first;
  uint64_t b = seed.second;
  uint64_t c = 0;
  uint64_t d = 0;
  if (len <= 16) {
    a = ShiftMix(a * k1) * k1;
    c = b * k1 + HashLen0to16(s, len);
    // Below 8 bytes, c stands in for the 8-byte read.
    d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
  } else {
    c = HashLen16(Fetch64(s + len - 8) + k1, a);
    d = HashLen16(b + len, c + Fetch64(s + len - 16));
    a += d;
    // Walks 16-byte steps while more than 16 bytes remain from the start of
    // the step (the published loop on a signed remainder).
    long l = static_cast<long>(len) - 16;
    do {
      a ^= ShiftMix(Fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      l -= 16;
    } while (l > 0);
  }
  a = HashLen16(a, c);
  b = HashLen16(d, b);
  return uint128(a ^ b, HashLen16(b, a));
}

uint128 CityHash128WithSeed(const char* s, size_t len, uint128 seed) {
  // Inputs under 128 bytes take the shorter Murmur-style path.
  if (len < 128) return CityMurmur(s, len, seed);

  uint128 v, w;
  uint64_t x = seed.first;
  uint64_t y = seed.second;
  uint64_t z = len * k1;
  v.first = Rotate(y ^ k1, 49) * k1 + Fetch64(s);
  v.second = Rotate(v.first, 42) * k1 + Fetch64(s + 8);
  w.first = Rotate(y + z, 35) * k1 + x;
  w.second = Rotate(x + Fetch64(s + 88), 53) * k1;

  // The 64-bit hash's inner loop, two chunks per turn.
  do {
    // Two 64-byte chunks per turn, with len dropped once by 128; the loop leaves fewer than 128
    // bytes after s.
    for (int half = 0; half < 2; ++half) {
      MixChunk64(s, x, y, z, v, w);
      s += 64;
    }
    len -= 128;
  } while (len >= 128);
  x += Rotate(v.first + z, 49) * k0;
  y = y * k0 + Rotate(w.second, 37);
  z = z * k0 + Rotate(w.first, 27);
  w.first *= 9;
  v.first *= k0;
  // Up to four 32-byte chunks from the end of what remains.
  for (size_t tail_done = 0; tail_done < len;) {
    tail_done += 32;
    y = Rotate(x + y, 42) * k0 + v.second;
    w.first += Fetch64(s + len - tail_done + 16);
    x = x * k0 + w.first;
    z += w.second + Fetch64(s + len - tail_done);
    w.second += v.first;
    v = WeakHashLen32WithSeeds(s + len - tail_done, v.first + z, v.second);
    v.first *= k0;
  }
  x = HashLen16(x, v.first);
  y = HashLen16(y + z, w.first);
  return uint128(HashLen16(x + v.second, w.second) + y, HashLen16(x + w.second, y + v.second));
}

uint128 CityHash128(const char* s, size_t len) {
  // Inputs of 16 bytes or more seed from their first 16 bytes and hash the rest; shorter ones use
  // a fixed seed.
  return len >= 16 ? CityHash128WithSeed(s + 16, len - 16, uint128(Fetch64(s), Fetch64(s + 8) + k0))
                   : CityHash128WithSeed(s, len, uint128(k0, k1));
}

}  // namespace cityhash_local
}  // namespace orvane
