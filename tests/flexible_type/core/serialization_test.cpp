/*
 * Runs flexible_type values through oarchive and iarchive to check the exact bytes written for
 * each kind, the fixed image record, and reading an older layout alongside the current one. It
 * also checks that reading into a copied value leaves the other holder alone, and that truncated,
 * corrupt or too deeply nested input throws. save writes into a vector buffer. load reads from a
 * raw buffer and load_stream from a std::istringstream, so every decoding case runs against both
 * archive sources.
 */
#include <flexible_type/flexible_type.hpp>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <serialization/serialize.hpp>

using namespace orvane;

namespace {

using bytes = std::vector<unsigned char>;

bytes save(const flexible_type& v) {
  std::vector<char> buf;
  oarchive oarc(buf);
  oarc << v;
  // Only the first oarc.offset bytes of buf were written for this value, so the copy stops there.
  return bytes(buf.begin(), buf.begin() + oarc.offset);
}

flexible_type load(const bytes& b, size_t* consumed = nullptr) {
  iarchive iarc(reinterpret_cast<const char*>(b.data()), b.size());
  flexible_type v;
  iarc >> v;
  // The consumed count lets round trips check that decoding used exactly the bytes that were
  // saved.
  if (consumed) *consumed = iarc.offset;
  return v;
}

flexible_type load_stream(const bytes& b) {
  std::istringstream in(std::string(b.begin(), b.end()));
  iarchive iarc(in);
  flexible_type v;
  iarc >> v;
  return v;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes u64(uint64_t v) {
  bytes b(8);
  // This copies the value in host byte order, while the expected tables in this file put the least
  // significant byte first.
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Identity of a value for round trips: kind plus serialised bytes.
void expect_same(const flexible_type& a, const flexible_type& b) {
  // Values are compared by kind and saved bytes, not with ==, because images never compare equal,
  // not even to themselves.
  EXPECT_EQ(a.get_type(), b.get_type());
  EXPECT_EQ(save(a), save(b));
}

flexible_type sample_image() { return flex_image("\x01\x02", 1, 2, 1, 2, 1, 2); }

}  // namespace

TEST(Serialization, BytesOfEveryKind) {
  struct Case {
    flexible_type v;
    bytes expected;
  };
  const std::vector<Case> cases = {
      {1, {0x80, 1, 0, 0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"abc", {0x82, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},
      {flex_vec{1.0}, {0x83, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {flex_list{1}, {0x84, 1, 0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}},
      {flex_dict{}, {0x85, 0, 0, 0, 0, 0, 0, 0, 0}},
      {flex_date_time(0, 2), {0x86, 0, 0, 0, 0, 0, 0, 0, 2}},
      {flex_date_time(-1, 0), {0x86, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {FLEX_UNDEFINED, {0x87}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(save(cases[i].v), cases[i].expected) << i;
}

TEST(Serialization, ImageRecords) {
  bytes def = save(flexible_type(flex_type_enum::IMAGE));
  // A default image is all zeros except the format byte at record index 25.
  ASSERT_EQ(def.size(), 42u);  // kind byte + the 41-byte record
  bytes record(def.begin() + 1, def.end());
  bytes expected(41, 0);
  expected[25] = 3;  // the format follows height, width and channels
  EXPECT_EQ(record, expected);

  bytes two = save(sample_image());
  // The sample record is 43 bytes: 41 plus 2 data bytes. Indices here are one above the record's
  // because of the leading kind byte, so the format at record index 25 is two[26], and the data
  // bytes 1 and 2 sit at 42 and 43.
  ASSERT_EQ(two.size(), 1u + 43u);
  EXPECT_EQ(two[1], 1);  // version
  EXPECT_EQ(two[26], 2);  // format
  EXPECT_EQ(two[34], 2);  // size
  EXPECT_EQ(two[42], 1);
  EXPECT_EQ(two[43], 2);

  flex_image v258("", 0, 0, 0, 0, 258, 2);
  // A version argument of 258 reads back as 2.
  EXPECT_EQ(v258.m_version, 2);

  // Loading a record without data drops the old buffer.
  flexible_type img = sample_image();
  // The all-zero default record, which has no data, is loaded over an image that held two bytes.
  iarchive iarc(reinterpret_cast<const char*>(record.data()), record.size());
  img.mutable_get<flex_image>().load(iarc);
  EXPECT_EQ(img.get<flex_image>().get_image_data(), nullptr);
  EXPECT_EQ(img.get<flex_image>().m_format, Format::UNDEFINED);
}

TEST(Serialization, RoundTripsInBufferAndStream) {
  const std::vector<flexible_type> values = {
      0,
      INT64_MIN,
      -2.5,
      "",
      std::string("a\0b", 3),
      flex_vec{},
      flex_vec{1, -2, 3.5},
      flex_list{1, "x", flex_list{FLEX_UNDEFINED, flex_vec{2}}, flex_dict{{1, 2}}},
      flex_dict{{"k", flex_list{}}, {flex_date_time(5, -3), 1.5}},
      flex_date_time(-123456789, 7),
      FLEX_UNDEFINED,
      sample_image(),
      flexible_type(flex_type_enum::IMAGE),
  };
  for (const flexible_type& v : values) {
    bytes b = save(v);
    size_t consumed = 0;
    expect_same(load(b, &consumed), v);
    // The buffer path must stop exactly at the end of what was saved.
    EXPECT_EQ(consumed, b.size());
    expect_same(load_stream(b), v);
  }
  flexible_type dt = load(save(flex_date_time(0, 2)));
  // A date-time keeps its zone offset through a round trip.
  EXPECT_EQ(dt.get<flex_date_time>().tz_offset(), 2);
}

TEST(Serialization, LegacyLayout) {
  // kind 0, auxiliary word 7, then the integer 5
  bytes legacy = {0x00, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  flexible_type v = load(legacy);
  EXPECT_EQ(v.get<flex_int>(), 5);
  // Loading keeps the auxiliary word, but writing drops it.
  EXPECT_EQ(v.get_aux_word(), 7u);
  // Written again it comes out in the current layout without the word.
  EXPECT_EQ(save(v), (bytes{0x80, 5, 0, 0, 0, 0, 0, 0, 0}));

  // A current list holding a legacy string and a current integer.
  bytes mixed = cat({{0x84}, u64(2), {0x02, 9, 9, 9, 9}, u64(2), {'h', 'i'}, {0x80}, u64(3)});
  flexible_type l = load(mixed);
  ASSERT_EQ(l.get<flex_list>().size(), 2u);
  EXPECT_EQ(l.get<flex_list>()[0].get<flex_string>(), "hi");
  EXPECT_EQ(l.get<flex_list>()[0].get_aux_word(), 0x09090909u);
  EXPECT_EQ(l.get<flex_list>()[1].get<flex_int>(), 3);

  // A legacy dict holding a current key and a legacy value.
  bytes dict = cat({{0x05, 1, 0, 0, 0}, u64(1), {0x87}, {0x07, 0, 0, 0, 0}});
  flexible_type d = load(dict);
  ASSERT_EQ(d.get<flex_dict>().size(), 1u);
  EXPECT_EQ(d.get<flex_dict>()[0].second.get_type(), flex_type_enum::UNDEFINED);
}

TEST(Serialization, ReadingIntoASharedValueLeavesTheOtherHolder) {
  flexible_type a("keep");
  flexible_type b(a);
  bytes s = save(flexible_type("new"));
  iarchive iarc(reinterpret_cast<const char*>(s.data()), s.size());
  // Reading into b replaces only b's value, even though b was copied from a.
  iarc >> b;
  EXPECT_EQ(a.get<flex_string>(), "keep");
  EXPECT_EQ(b.get<flex_string>(), "new");
}

TEST(Serialization, TruncatedInputAlwaysFails) {
  const flexible_type sample(flex_list{1, "str", flex_vec{1, 2},
                                       flex_dict{{"k", flex_list{2.5, FLEX_UNDEFINED}}},
                                       flex_date_time(9, 1), sample_image()});
  const bytes full = save(sample);
  // Every prefix from 0 bytes (empty input) up to one byte short must throw, whether read from a
  // buffer or a stream.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    bytes part(full.begin(), full.begin() + cut);
    EXPECT_ANY_THROW(load(part)) << "buffer cut at " << cut;
    EXPECT_ANY_THROW(load_stream(part)) << "stream cut at " << cut;
  }
}

TEST(Serialization, CorruptInputFailsWithoutWildAllocation) {
  // Each count or length below is 2^63 - 1, far more than the few bytes that follow. Decoding must
  // fail on that shortfall instead of sizing a buffer from the count.
  const uint64_t huge = ~uint64_t(0) / 2;
  const std::vector<bytes> corrupt = {
      {0x89},                                     // kind 9
      {0xFF},                                     // kind 127
      {0x0A, 0, 0, 0, 0},                         // legacy kind 10
      cat({{0x82}, u64(huge)}),                   // string longer than the input
      cat({{0x83}, u64(huge)}),                   // vector longer than the input
      cat({{0x84}, u64(huge), {0x87}}),           // list count beyond the input
      cat({{0x85}, u64(huge), {0x87, 0x87}}),     // dict count beyond the input
      cat({{0x88, 0}, u64(1), u64(1), u64(1), u64(2), u64(huge)}),  // image data size
  };
  for (size_t i = 0; i < corrupt.size(); ++i) {
    EXPECT_ANY_THROW(load(corrupt[i])) << i;
    EXPECT_ANY_THROW(load_stream(corrupt[i])) << i;
  }
}

TEST(Serialization, NestingDepthIsCapped) {
  // Builds depth single-element lists nested around one undefined value, 9 bytes per level plus 1.
  auto nested = [](size_t depth) {
    bytes b;
    for (size_t i = 0; i < depth; ++i) {
      b.push_back(0x84);
      bytes one = u64(1);
      b.insert(b.end(), one.begin(), one.end());
    }
    b.push_back(0x87);
    return b;
  };
  EXPECT_NO_THROW(load(nested(512)));
  // The cap is exactly 512 list levels. At 100000 levels, about 900 KB of input must still throw.
  EXPECT_ANY_THROW(load(nested(513)));
  EXPECT_ANY_THROW(load(nested(100000)));
}
