/*
 * Tests orvane's binary archives. oarchive writes values as raw little-endian bytes, with each
 * string or vector preceded by an 8-byte element count, into a buffer it grows itself, into a
 * caller's std::vector or into a stream; iarchive reads them back in the same order. The tests pin
 * the exact bytes, the growth rule of the write buffer and how reads fail: a read past the end
 * throws and leaves the target and the offset unchanged, and oversized element counts throw
 * io_failure. User types hook in through member save and load, or through specializing
 * archive_as_pod and the hard-or-soft-fail serializer templates.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <logger/assertions.hpp>
#include <serialization/serialization_includes.hpp>

#include "../logger/log_capture.hpp"

using orvane::iarchive;
using orvane::oarchive;

namespace {

// Copies only the bytes written so far, up to offset, not the unused capacity past it.
std::vector<unsigned char> bytes_of(const oarchive& o) {
  return std::vector<unsigned char>(o.buffer, o.buffer + o.offset);
}

// Frees the realloc'd buffer of an archive that owns one.
struct own_buffer_archive : oarchive {
  // An oarchive made without a target grows its own buffer; when nothing was written the buffer is
  // null and free does nothing.
  ~own_buffer_archive() { std::free(buffer); }
};

// Serialized through its save and load members, x before y, so a vector of points needs no further
// hook.
struct point {
  int32_t x = 0;
  int32_t y = 0;
  void save(oarchive& o) const { o << x << y; }
  void load(iarchive& i) { i >> x >> y; }
};

struct raw_record {
  uint32_t a;
  uint16_t b;
  uint16_t c;
};

struct hooked {
  std::string text;
};

}  // namespace

namespace orvane {
// Marks raw_record as plain data, so a vector of it is archived as raw bytes rather than field by
// field.
template <>
struct archive_as_pod<raw_record> : std::true_type {};
namespace archive_detail {
template <>
struct serialize_hard_or_soft_fail<oarchive, hooked> {
  // Writes the text as one string with an "H:" prefix; the loader below strips those two
  // characters, so a round trip returns the original text.
  static void exec(oarchive& o, const hooked& h) { o << std::string("H:" + h.text); }
};
template <>
struct deserialize_hard_or_soft_fail<iarchive, hooked> {
  static void exec(iarchive& i, hooked& h) {
    std::string s;
    i >> s;
    h.text = s.substr(2);
  }
};
}  // namespace archive_detail
}  // namespace orvane

TEST(Archive, WorkedBytes) {
  struct bytes_case {
    std::function<void(oarchive&)> write;
    std::vector<unsigned char> expected;
  };
  // Counts and integers are little-endian: 258 is 2 + 1*256, giving bytes 2,1. An int32 of -2 is
  // fe ff ff ff, and a char takes one byte with no padding. The empty string in the last case is
  // just its zero count.
  const std::vector<bytes_case> cases = {
      {[](oarchive& o) { o << size_t(1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
      {[](oarchive& o) { o.direct_assign(size_t(258)); }, {2, 1, 0, 0, 0, 0, 0, 0}},
      {[](oarchive& o) { o << std::string("abc"); }, {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},
      {[](oarchive& o) { o << std::vector<double>{1.0}; },
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {[](oarchive& o) { o << int32_t(-2) << char('z'); }, {0xfe, 0xff, 0xff, 0xff, 'z'}},
      {[](oarchive& o) { o << std::make_pair(uint16_t(1), std::string("x")); },
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'x'}},
      {[](oarchive& o) { o << std::vector<std::string>{"a", ""}; },
       {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    own_buffer_archive o;
    c.write(o);
    EXPECT_EQ(bytes_of(o), c.expected);
  }
}

TEST(Archive, OwnBufferGrowth) {
  own_buffer_archive o;
  o.write("", 0);
  EXPECT_EQ(o.capacity, 0u);
  EXPECT_EQ(o.buffer, nullptr);
  o.write("abcde", 5);
  // Growth sets capacity to twice the old capacity plus the bytes needed: 2*(0+5)=10. Writes of 8
  // and then 10 bytes still fit, and the eleventh byte gives 2*(10+1)=22.
  EXPECT_EQ(o.capacity, 10u);
  o.write("fgh", 3);
  EXPECT_EQ(o.capacity, 10u);
  EXPECT_EQ(o.offset, 8u);
  o.write("ij", 2);
  EXPECT_EQ(o.capacity, 10u);
  o.direct_assign(char('k'));
  EXPECT_EQ(o.capacity, 22u);
  EXPECT_EQ(std::string(o.buffer, o.offset), "abcdefghijk");
  o.expand_buf(100);
  // expand_buf follows the same rule, 2*(22+100)=244, and leaves the written bytes and the offset
  // as they were.
  EXPECT_EQ(o.capacity, 2u * (22u + 100u));
  EXPECT_EQ(o.offset, 11u);
}

TEST(Archive, VectorTarget) {
  std::vector<char> v(100, 'z');
  oarchive o(v);
  // A write that fits goes straight into the vector without resizing it.
  o.write("A", 1);
  EXPECT_EQ(v[0], 'A');
  EXPECT_EQ(v.size(), 100u);
  const std::string big(120, 'b');
  std::vector<char> w(100, 'z');
  oarchive o2(w);
  o2.write(big.data(), 120);
  // A write past the vector's size resizes it to 2*(100+120)=440 and repoints buffer at its new
  // data; the added elements are zero, as w[120] shows.
  EXPECT_EQ(w.size(), 440u);
  EXPECT_EQ(o2.offset, 120u);
  EXPECT_EQ(o2.buffer, w.data());
  EXPECT_EQ(std::string(w.data(), 120), big);
  EXPECT_EQ(w[120], 0);
}

TEST(Archive, StreamRoundTripOfEveryShape) {
  std::stringstream s;
  {
    // A stream-backed writer keeps no buffer, as checked below. Its scope ends before the reader
    // is made on the same stream.
    oarchive o(s);
    o << int64_t(-5) << 2.5 << std::string("hello") << std::vector<int32_t>{1, 2, 3}
      << std::vector<std::pair<std::string, double>>{{"a", 1.5}, {"b", -2}}
      << std::vector<std::vector<uint8_t>>{{1}, {}, {2, 3}} << std::vector<point>{{1, 2}, {3, 4}}
      << std::vector<raw_record>{{7, 8, 9}} << hooked{"value"} << std::vector<bool>{true, false};
    EXPECT_EQ(o.buffer, nullptr);
  }
  iarchive i(s);
  int64_t a;
  double b;
  std::string c;
  std::vector<int32_t> d;
  std::vector<std::pair<std::string, double>> e;
  std::vector<std::vector<uint8_t>> f;
  std::vector<point> g;
  std::vector<raw_record> h;
  hooked k;
  std::vector<bool> l;
  // Values must be read back in the order and types they were written, since the bytes carry no
  // type tags.
  i >> a >> b >> c >> d >> e >> f >> g >> h >> k >> l;
  EXPECT_EQ(a, -5);
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(c, "hello");
  EXPECT_THAT(d, testing::ElementsAre(1, 2, 3));
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].first, "b");
  EXPECT_EQ(e[1].second, -2);
  EXPECT_EQ(f.size(), 3u);
  EXPECT_TRUE(f[1].empty());
  EXPECT_THAT(f[2], testing::ElementsAre(2, 3));
  EXPECT_EQ(g[1].y, 4);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].c, 9);
  EXPECT_EQ(k.text, "value");
  EXPECT_THAT(l, testing::ElementsAre(true, false));
}

TEST(Archive, BufferReadsAdvanceTheOffset) {
  const unsigned char data[16] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
  iarchive i(reinterpret_cast<const char*>(data), 16);
  size_t x = 0, y = 0;
  // read_into and >> each take 8 bytes: 1, then 258 from bytes 2,1.
  i.read_into(x);
  i >> y;
  EXPECT_EQ(x, 1u);
  EXPECT_EQ(y, 258u);
  EXPECT_EQ(i.offset, 16u);
  EXPECT_EQ(i.bytes_left(), 0u);
}

TEST(Archive, ReadingPastTheBufferThrowsAndReadsNothing) {
  stderr_capture cap;
  const char data[4] = {1, 2, 3, 4};
  iarchive i(data, 4);
  size_t x = 77;
  // An 8-byte read from 4 bytes throws before touching x or the offset.
  EXPECT_THROW(i.read_into(x), std::ios_base::failure);
  EXPECT_EQ(x, 77u);
  EXPECT_EQ(i.offset, 0u);
  char two[2];
  i.read(two, 2);
  // After two bytes are read only two remain, so a 3-byte read fails and the offset stays at 2; a
  // null buffer of size 0 fails the same way.
  EXPECT_THROW(i.read(two, 3), orvane::io_failure);
  EXPECT_EQ(i.offset, 2u);
  iarchive empty(nullptr, 0);
  char one;
  EXPECT_THROW(empty.read(&one, 1), orvane::io_failure);
}

TEST(Archive, CorruptCountsFailBeforeAllocating) {
  stderr_capture cap;
  struct count_case {
    std::function<void(iarchive&)> read;
  };
  const std::vector<count_case> cases = {
      {[](iarchive& i) { std::vector<double> v; i >> v; }},
      {[](iarchive& i) { std::string s; i >> s; }},
      {[](iarchive& i) { std::vector<std::string> v; i >> v; }},
      {[](iarchive& i) { std::vector<point> v; i >> v; }},
  };
  // Each count needs more than the 16 zero bytes after it: 100 elements of at least 8 bytes each,
  // up to the largest size_t. Every reader must throw io_failure, from a buffer and from a stream
  // alike.
  for (size_t bogus : {size_t(1) << 60, ~size_t(0), size_t(100)}) {
    for (const auto& c : cases) {
      std::vector<char> bytes(reinterpret_cast<const char*>(&bogus),
                              reinterpret_cast<const char*>(&bogus) + 8);
      bytes.resize(24, 0);
      iarchive i(bytes.data(), bytes.size());
      EXPECT_THROW(c.read(i), orvane::io_failure) << bogus;
      std::stringstream s(std::string(bytes.begin(), bytes.end()));
      iarchive is(s);
      EXPECT_THROW(c.read(is), orvane::io_failure) << bogus;
    }
  }
}

TEST(Archive, ShortStreamReadIsAnError) {
  stderr_capture cap;
  std::stringstream s(std::string("\x05\x00\x00", 3));
  iarchive i(s);
  size_t x = 0;
  try {
    i >> x;
    FAIL() << "no throw";
  } catch (const std::ios_base::failure& e) {
    // The message states how many of the wanted bytes arrived, and the failure is also logged as
    // an error.
    EXPECT_STREQ(e.what(), "Archive stream ended after 3 of 8 bytes");
  }
  EXPECT_THAT(cap.text(), testing::HasSubstr("ERROR:    "));
}

TEST(Archive, CheckCountGuardsCallerAllocations) {
  const char data[10] = {};
  iarchive i(data, 10);
  // A count passes when count times element size fits in the bytes left: 10*1 and 5*2 both equal
  // 10.
  EXPECT_NO_THROW(i.check_count(10, 1));
  EXPECT_NO_THROW(i.check_count(5, 2));
  {
    stderr_capture cap;
    // 11 bytes exceed the 10 left, and the largest count times 8 is refused as well.
    EXPECT_THROW(i.check_count(11, 1), orvane::io_failure);
    EXPECT_THROW(i.check_count(~size_t(0), 8), orvane::io_failure);
  }
  std::stringstream s;
  iarchive is(s);
  // Read from a stream, the check accepts even the largest count.
  EXPECT_NO_THROW(is.check_count(~size_t(0), 8));
}
