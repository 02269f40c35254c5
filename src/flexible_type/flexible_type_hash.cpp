// 64-bit and 128-bit hashes of values. The hash does not follow equality
// across kinds: the integer 1 equals the float 1.0 but hashes differently.

#include <flexible_type/flexible_type.hpp>

#include <cstring>

#include <flexible_type/city_hash.hpp>

namespace orvane {
namespace flexible_type_impl {

namespace {

// Fixed 64-bit multipliers and seeds. Changing any of them changes every hash these functions
// give.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
constexpr uint64_t c1 = 0x87c37b91114253d5ULL;
constexpr uint64_t c2 = 0x4cf5ad432745937fULL;
constexpr uint64_t C = 0x73a3916ae45d01e5ULL;   // 64-bit combine seed
constexpr uint64_t C1 = 0x5b73ff027f14f66aULL;  // 128-bit combine seed
constexpr uint64_t C2 = 0x8f84e92c0587b7e3ULL;  // 128-bit finish seed
constexpr uint64_t d_seed = 0x6e626e7774e95a48ULL;

// Right rotation. r must be in 1..63, because a shift by 64 is undefined; every call here passes
// 27, 31 or 33.
inline uint64_t rotr(uint64_t x, int r) { return (x >> r) | (x << (64 - r)); }

// Scrambles one word: xor with k0, multiply, fold the high bits down with a 47-bit shift, then
// multiply again.
inline uint64_t mix(uint64_t v) {
  uint64_t b = (v ^ k0) * m;
  return (b ^ (b >> 47)) * m;
}

// Folds h into the accumulator a. The two inputs go through different constants and rotations, so
// swapping two list elements generally changes the result.
inline uint64_t combine(uint64_t a, uint64_t h) {
  uint64_t ka = rotr(a * c1, 31) * c2;
  uint64_t kh = rotr(h * c2, 33) * c1;
  uint64_t h1 = rotr(C ^ ka, 27) + C;
  h1 = h1 * 5 + 0x52dce729;
  uint64_t h2 = rotr(C ^ kh, 31) + h1;
  h2 = h2 * 5 + 0x38495ab5;
  return h1 ^ h2;
}

using u128 = std::pair<uint64_t, uint64_t>;  // (low, high)

// The 128-bit counterpart of combine: both halves of the accumulator and of the element feed four
// chained words, and the last two become the new (low, high).
inline u128 comb128(const u128& a, const u128& e) {
  uint64_t K1 = rotr(a.second * c1, 31) * c2;
  uint64_t K2 = rotr(a.first * c2, 33) * c1;
  uint64_t K3 = rotr(e.second * c1, 31) * c2;
  uint64_t K4 = e.first * c2 * c1;
  uint64_t H1 = rotr(C1 ^ K1, 27) + C1;
  H1 = H1 * 5 + 0x52dce729;
  uint64_t H2 = rotr(C1 ^ K2, 31) + H1;
  H2 = H2 * 5 + 0x38495ab5;
  uint64_t H3 = rotr(H1 ^ K3, 27) + H2;
  H3 = H3 * 5 + 0x52dce729;
  uint64_t H4 = rotr(H2 ^ K4, 31) + H3;
  H4 = H4 * 5 + 0x38495ab5;
  return u128(H3, H4);
}

// The last step for 128-bit list hashes. An empty list gives fin128 of (0, 0).
inline u128 fin128(const u128& a) {
  uint64_t K1 = rotr(a.second * c1, 31) * c2;
  uint64_t K2 = rotr(a.first * c2, 33) * c1;
  uint64_t F1 = rotr(C2 ^ K1, 27) + C2;
  F1 = F1 * 5 + 0x52dce729;
  uint64_t F2 = rotr(C2 ^ K2, 31) + F1;
  F2 = F2 * 5 + 0x38495ab5;
  return u128(F1, F2);
}

// The low half is the integer mixed alone. The high half mixes the integer with d_seed and then
// with the low half, so both halves depend on the value.
inline u128 int_hash128(int64_t iv) {
  uint64_t v = static_cast<uint64_t>(iv);
  uint64_t a = v * m;
  uint64_t low = (a ^ (a >> 47)) * m;
  uint64_t b = (v ^ d_seed) * m;
  b = (b ^ (b >> 47)) * m;
  uint64_t high = (b ^ low) * m;
  return u128(low, high);
}

inline u128 bytes_hash128(const char* s, size_t len) { return cityhash_local::CityHash128(s, len); }

}  // namespace

uint64_t city_hash_visitor::operator()(const flex_int& i) const {
  return mix(static_cast<uint64_t>(i));
}
// The double's bit pattern is returned unmixed as the hash.
uint64_t city_hash_visitor::operator()(const flex_float& d) const {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}
uint64_t city_hash_visitor::operator()(const flex_string& s) const {
  return cityhash_local::CityHash64(s.data(), s.size());
}
uint64_t city_hash_visitor::operator()(const flex_vec& v) const {
  return cityhash_local::CityHash64(reinterpret_cast<const char*>(v.data()),
                                    v.size() * sizeof(double));
}
// Starts at 0 and folds in each element's hash in list order, then mixes the total once.
uint64_t city_hash_visitor::operator()(const flex_list& l) const {
  uint64_t a = 0;
  for (const flexible_type& e : l) a = combine(a, e.hash());
  return mix(a);
}
uint64_t city_hash_visitor::operator()(const flex_dict& d) const {
  // OR keeps the hash independent of entry order, as dict equality is.
  uint64_t keys = 0, values = 0;
  for (const auto& e : d) {
    keys |= e.first.hash();
    values |= e.second.hash();
  }
  // Keys and values are ORed separately, so which key goes with which value never reaches the
  // hash. For example, {1:2, 3:4} and {1:4, 3:2} both give combine(h(1)|h(3), h(2)|h(4)).
  return combine(keys, values);
}
uint64_t city_hash_visitor::operator()(const flex_date_time& dt) const {
  // Only the seconds are hashed, so date-times that differ only in zone hash alike. The result
  // also equals the hash of the integer holding the same seconds, since both go through mix.
  return mix(static_cast<uint64_t>(dt.posix_timestamp()));
}

u128 city_hash128_visitor::operator()(const flex_int& i) const { return int_hash128(i); }
u128 city_hash128_visitor::operator()(const flex_float& d) const {
  // Floats hash their 8 bytes with the seed (k0, k1), while strings and vectors use the unseeded
  // bytes hash.
  return cityhash_local::CityHash128WithSeed(reinterpret_cast<const char*>(&d), sizeof(d),
                                             u128(k0, k1));
}
u128 city_hash128_visitor::operator()(const flex_string& s) const {
  return bytes_hash128(s.data(), s.size());
}
u128 city_hash128_visitor::operator()(const flex_vec& v) const {
  return bytes_hash128(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}
u128 city_hash128_visitor::operator()(const flex_list& l) const {
  u128 acc(0, 0);
  for (const flexible_type& e : l) acc = comb128(acc, e.hash128());
  return fin128(acc);
}
// The same order-free OR scheme as the 64-bit dict hash, applied to each half on its own.
u128 city_hash128_visitor::operator()(const flex_dict& d) const {
  u128 keys(0, 0), values(0, 0);
  for (const auto& e : d) {
    u128 hk = e.first.hash128();
    u128 hv = e.second.hash128();
    keys.first |= hk.first;
    keys.second |= hk.second;
    values.first |= hv.first;
    values.second |= hv.second;
  }
  return comb128(keys, values);
}
u128 city_hash128_visitor::operator()(const flex_date_time& dt) const {
  // Shares int_hash128 with integers, so a date-time and the integer of its seconds give the same
  // 128-bit hash.
  return int_hash128(dt.posix_timestamp());
}

}  // namespace flexible_type_impl

size_t flexible_type::hash() const {
  // Dispatches on the held kind. List and dict hashes call back into hash() for each element, so
  // nesting depth sets recursion depth.
  return apply_visitor(flexible_type_impl::city_hash_visitor());
}

flex_hash128 flexible_type::hash128() const {
  return apply_visitor(flexible_type_impl::city_hash128_visitor());
}

}  // namespace orvane
