/*
 * Checks the 64- and 128-bit CityHash functions against fixed expected values for each length
 * branch, then pins down how flexible_type values hash and compare. The CityHash cases all hash
 * slices of one shared buffer built by city_test_data, each named by offset and length, so a
 * change to either the generator or the hash shows up as a mismatch. The value tests fix exact
 * hash constants per kind, the per-kind hashing rules, an equality table checked in both argument
 * orders, and how an unordered_set treats values that are equal across kinds.
 */
#include <flexible_type/flexible_type.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/city_hash.hpp>

using namespace orvane;
using namespace orvane::cityhash_local;

namespace {

// The pseudo-random bytes that the published CityHash test table hashes:
// row i hashes i bytes starting at offset i * i.
const std::vector<char>& city_test_data() {
  // Built once on first call by the static lambda, and shared by every later call. Its 1 << 20 =
  // 1048576 bytes are enough for the largest case, which hashes the whole buffer from offset 0.
  static const std::vector<char> data = [] {
    const uint64_t k0 = 0xc3a5c85c97cb3127ULL;
    std::vector<char> d(1 << 20);
    uint64_t a = 9, b = 777;
    // Each step mixes the two unsigned 64-bit states, whose overflow wraps by the language's
    // rules, and keeps bits 37 to 44 of b as the byte. The buffer is therefore the same on every
    // platform.
    for (size_t i = 0; i < d.size(); ++i) {
      a += b;
      b += a;
      a = (a ^ (a >> 41)) * k0;
      b = (b ^ (b >> 41)) * k0 + i;
      d[i] = static_cast<char>(static_cast<uint8_t>(b >> 37));
    }
    return d;
  }();
  return data;
}

}  // namespace

TEST(CityHash, EveryLengthClass) {
  const char* s = city_test_data().data();
  struct Case {
    size_t offset, len;
    uint64_t h64, lo128, hi128;
  };
  // One row per code path: empty, 1-3, 4-7, 8-16, 17-32, 33-64, over 64 bytes,
  // and the 128-bit hash below and above 128 bytes (and with a 16-byte seed).
  const std::vector<Case> cases = {
      {0, 0, 0x9ae16a3b2f90404fULL, 0x3df09dfc64c09a2bULL, 0x3cb540c392e51e29ULL},
      {1, 1, 0x541150e87f415e96ULL, 0xc3cdc41e1df33513ULL, 0x2c138ff2596d42f6ULL},
      {4, 2, 0x0f3786a4b25827c1ULL, 0x3149ba1dac77270dULL, 0x070e2e076e30703cULL},
      {9, 3, 0xef923a7a1af78eabULL, 0x2193fb7620cbf23bULL, 0x8b6a8ff06cda8302ULL},
      {16, 4, 0x11df592596f41d88ULL, 0x4d09e42f09cc3495ULL, 0x666236631b9f253bULL},
      {25, 5, 0x831f448bdc5600b3ULL, 0x0dc07df53b949c6bULL, 0xd2b11b2081aeb002ULL},
      {0, 20, 0x5217f0003c789709ULL, 0x54fc40a76b87bae9ULL, 0x711c554f404cfaacULL},
      {0, 40, 0x3f9e95ef634cd4e9ULL, 0x6f3a35e6183ea1f0ULL, 0xd5e7cec99db0cfa0ULL},
      {0, 70, 0x877b891a9540cd12ULL, 0xc0a5c4edc9f08044ULL, 0x0115022fdcd98786ULL},
      {0, 130, 0xfc48050241811bbeULL, 0x16db912108cfab66ULL, 0x99b0baefdf041689ULL},
      {89401, 299, 0x76a01ca05ae918b5ULL, 0xef53cfdf3de8eb1cULL, 0xdd85e6a14a44c6a7ULL},
      {0, 1 << 20, 0x5fb5e48ac7b7fa4fULL, 0x6cc09e60700563e9ULL, 0xd18f23221e964791ULL},
  };
  // The length is streamed into each failure message so a broken row names its branch. The offset
  // 89401 row reads up to byte 89700, well inside the buffer.
  for (const Case& c : cases) {
    EXPECT_EQ(CityHash64(s + c.offset, c.len), c.h64) << c.len;
    uint128 h = CityHash128(s + c.offset, c.len);
    EXPECT_EQ(h.first, c.lo128) << c.len;
    EXPECT_EQ(h.second, c.hi128) << c.len;
  }
  // Lengths 8 and 16 sit at the edges of the short path.
  EXPECT_NE(HashLen0to16(s, 8), HashLen0to16(s, 7));
  // A 16-byte input still takes the short path, so the public entry point and the helper agree at
  // that length.
  EXPECT_EQ(CityHash64(s, 16), HashLen0to16(s, 16));
}

TEST(ValueHash, StatedConstants) {
  EXPECT_EQ(flexible_type(0).hash(), 0xb2aed596f5a8ecdaULL);
  EXPECT_EQ(flexible_type(1).hash(), 0xd3495d4c4bff66deULL);
  EXPECT_EQ(flexible_type(1.0).hash(), 0x3ff0000000000000ULL);
  EXPECT_EQ(flexible_type(flex_list{1}).hash(), 0xd9b86897caffb062ULL);
  EXPECT_EQ(flexible_type(flex_dict{{1, 2}}).hash(), 0x6f8d88f2c24483b0ULL);
  // An empty list hashes to the same value as the integer 0, so an equal hash says nothing about
  // the kind.
  EXPECT_EQ(flexible_type(flex_list{}).hash(), 0xb2aed596f5a8ecdaULL);
  EXPECT_EQ(flexible_type(flex_dict{}).hash(), 0x2512350d09d1f96aULL);
  // Undefined and a default image both hash to zero.
  EXPECT_EQ(FLEX_UNDEFINED.hash(), 0u);
  EXPECT_EQ(flexible_type(flex_image()).hash(), 0u);
  // std::hash gives the same result as hash(), so hashed containers use these values.
  EXPECT_EQ(std::hash<flexible_type>()(flexible_type(1)), 0xd3495d4c4bff66deULL);

  auto empty_list = flexible_type(flex_list{}).hash128();
  EXPECT_EQ(empty_list.first, 0x426b7c1621953a18ULL);
  EXPECT_EQ(empty_list.second, 0x83669b527b6498e5ULL);
  auto empty_dict = flexible_type(flex_dict{}).hash128();
  EXPECT_EQ(empty_dict.first, 0x5c755ebe5cf15a22ULL);
  EXPECT_EQ(empty_dict.second, 0xecf6d83e4b8be316ULL);
}

TEST(ValueHash, KindRules) {
  EXPECT_EQ(flexible_type("abc").hash(), CityHash64("abc", 3));
  flex_vec v{1.0, 2.0};
  EXPECT_EQ(flexible_type(v).hash(),
            CityHash64(reinterpret_cast<const char*>(v.data()), 16));
  // The two zeros hash apart.
  EXPECT_NE(flexible_type(0.0).hash(), flexible_type(-0.0).hash());
  // A date-time hashes as the integer of its seconds, whatever its zone.
  EXPECT_EQ(flexible_type(flex_date_time(42, 5)).hash(), flexible_type(42).hash());
  EXPECT_EQ(flexible_type(flex_date_time(42, 5)).hash128(), flexible_type(42).hash128());
  // The zone offsets 1 and -2 differ, yet the hashes match because only the seconds, -3, are
  // hashed.
  EXPECT_EQ(flexible_type(flex_date_time(-3, 1)).hash(), flexible_type(flex_date_time(-3, -2)).hash());
  // Dict hashes ignore entry order.
  EXPECT_EQ(flexible_type(flex_dict{{"a", 1}, {"b", 2}}).hash(),
            flexible_type(flex_dict{{"b", 2}, {"a", 1}}).hash());
  EXPECT_EQ(flexible_type(flex_dict{{"a", 1}, {"b", 2}}).hash128(),
            flexible_type(flex_dict{{"b", 2}, {"a", 1}}).hash128());
  // 128-bit string hash of 16 bytes or more seeds with the first 16 bytes.
  std::string long_text(40, 'q');
  // 40 bytes is past the 16-byte threshold, so the value's 128-bit hash must match CityHash128
  // over all of its bytes.
  EXPECT_EQ(flexible_type(long_text).hash128(), CityHash128(long_text.data(), long_text.size()));
  double one = 1.0;
  // A float's 128-bit hash is the seeded CityHash128 over its 8 raw bytes, with the fixed seed
  // pair shown.
  EXPECT_EQ(flexible_type(1.0).hash128(),
            CityHash128WithSeed(reinterpret_cast<const char*>(&one), 8,
                                uint128(0xc3a5c85c97cb3127ULL, 0xb492b66fbe98f273ULL)));
}

// Rules the table fixes: an integer equals a float of the same value, but dict keys 1 and 1.0 do
// not match. A date-time equals an integer of its seconds and never a float. NaN equals nothing.
// Dicts compare as multisets, where order is ignored but duplicate entries count.
TEST(ValueEquality, Table) {
  const double nan = std::nan("");
  struct Case {
    flexible_type a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {1, 1.0, true},
      {1, 2, false},
      {flex_list{1}, flex_list{1.0}, true},
      {flex_dict{{1, "a"}}, flex_dict{{1.0, "a"}}, false},  // keys hash differently
      {flex_dict{{"a", 1}}, flex_dict{{"a", 1.0}}, true},
      {flex_dict{{1, "a"}}, flex_dict{{flex_date_time(1, 3), "a"}}, true},
      {flex_date_time(5, 1), flex_date_time(5, -4), true},
      {flex_date_time(2), 2.5, false},
      {flex_date_time(2), 2.0, false},  // a float never equals a date-time
      {flex_date_time(2), 2, true},
      {2, flex_date_time(2), true},
      {flex_date_time(3), 2.5, false},
      {nan, nan, false},
      {flex_list{nan}, flex_list{nan}, false},
      {0.0, -0.0, true},
      {flex_image(), flex_image(), false},
      {flex_dict{{"a", 1}, {"b", 2}}, flex_dict{{"b", 2}, {"a", 1}}, true},
      {flex_dict{{"a", 1}, {"a", 1}}, flex_dict{{"a", 1}, {"a", 2}}, false},
      {flex_dict{{"a", 1}, {"a", 2}}, flex_dict{{"a", 2}, {"a", 1}}, true},
      {flex_dict{{"a", 1}}, flex_dict{{"a", 1}, {"a", 1}}, false},
      {flex_dict{{nan, 1}}, flex_dict{{nan, 1}}, false},
      {flex_vec{1.0, 2.0}, flex_list{1.0, 2.0}, false},
      {flex_vec{1.0, 2.0}, flex_vec{1.0, 2.0}, true},
      {flex_vec{1.0}, flex_vec{1.0, 2.0}, false},
      {"1", 1, false},
      {"abc", "abc", true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {FLEX_UNDEFINED, FLEX_UNDEFINED, true},
      {FLEX_UNDEFINED, 0, false},
  };
  // Each case is checked in both orders, and != must be the exact negation of ==.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i << ": " << cases[i].a << " vs " << cases[i].b;
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << i << " (swapped)";
    EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << i;
  }
  flexible_type img(flex_image{});
  // An image compares unequal even to itself.
  EXPECT_FALSE(img == img);
}

TEST(ValueEquality, HashTablesKeepIntAndFloatApart) {
  std::unordered_set<flexible_type> set;
  set.insert(1);
  set.insert(1.0);
  // Three inserts leave two elements. The integer 1 and the float 1.0 have different hashes (see
  // the constants above), so both stay. The date-time hashes like the integer 1 and equals it, so
  // it is not added.
  set.insert(flex_date_time(1, 2));  // same hash and equal to the integer 1
  EXPECT_EQ(set.size(), 2u);
}
