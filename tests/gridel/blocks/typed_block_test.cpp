#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <logger/logger.hpp>
#include <serialization/oarchive.hpp>

#include "block_test_util.hpp"
#include "typed_block_util.hpp"

using namespace orvane;
using namespace orvane::v2_block_impl;
using blocks_test::hex;
using blocks_test::to_hex;
using blocks_test::decode;
using blocks_test::typed_info;
using blocks_test::logged_errors;

namespace {

std::string encode(const std::vector<flexible_type>& values, block_info* info_out = nullptr) {
  std::vector<char> buf;
  block_info info;
  oarchive oarc(buf);
  typed_encode(values, info, oarc);
  EXPECT_EQ(info.num_elem, values.size());
  EXPECT_TRUE(info.flags & FLAG_TYPED);
  EXPECT_EQ(info.block_size, oarc.offset);
  if (info_out) *info_out = info;
  return std::string(buf.data(), oarc.offset);
}

// A column encoded as one block, and what decoding the whole block gives.
struct decoded_block {
  block_info info;
  std::string bytes;
  std::vector<flexible_type> whole;
  bool decoded;
};

decoded_block encode_and_decode(const std::vector<flexible_type>& values) {
  decoded_block b;
  b.bytes = encode(values, &b.info);
  b.decoded = typed_decode(b.info, b.bytes.data(), b.bytes.size(), b.whole);
  return b;
}

std::string window_name(const std::pair<size_t, size_t>& w) {
  return std::to_string(w.first) + ":" + std::to_string(w.second);
}

// Kind-aware equality: the value type's own == treats 1 and 1.0 as equal.
void expect_same(const std::vector<flexible_type>& a, const std::vector<flexible_type>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].get_type(), b[i].get_type());
    if (a[i].get_type() == b[i].get_type() && a[i].get_type() == flex_type_enum::DATETIME) {
      EXPECT_EQ(a[i].raw_word(), b[i].raw_word());
    } else if (a[i].get_type() != flex_type_enum::UNDEFINED) {
      EXPECT_TRUE(a[i] == b[i]) << a[i] << " vs " << b[i];
    }
  }
}

// The serialised form of a value: equal forms mean equal kinds and contents,
// images included (whose == compares buffers by address).
std::string saved_form(const flexible_type& v) {
  std::vector<char> buf;
  oarchive oarc(buf);
  v.save(oarc);
  return std::string(buf.data(), oarc.offset);
}

std::vector<flexible_type> distinct_strings(size_t n) {
  std::vector<flexible_type> v;
  for (size_t i = 0; i < n; ++i) v.emplace_back(std::string(1 + i % 3, char('a' + i % 26)) + std::to_string(i));
  return v;
}

std::vector<flexible_type> ints_from(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

// The error lines a whole-block decode logs as it refuses the bytes.
std::vector<std::string> refusal_of(const std::string& bytes, size_t n) {
  logged_errors logged;
  std::vector<flexible_type> out;
  EXPECT_FALSE(decode(bytes, n, out));
  return logged.lines;
}

}  // namespace

TEST(TypedBlock, WorkedBlocks) {
  const flexible_type U = FLEX_UNDEFINED;
  struct Case {
    const char* name;
    std::vector<flexible_type> values;
    std::string bytes;
  } cases[] = {
      {"none", {}, hex("00")},
      {"two missing", {U, U}, hex("01 07")},
      {"integer 5", {5}, hex("01 00 00 0A")},
      {"5, missing", {5, U}, hex("02 00 02 00 00 00 00 00 00 00 00 0A")},
      {"missing, 5", {U, 5}, hex("02 00 01 00 00 00 00 00 00 00 00 0A")},
      {"7 and -1", {7, -1}, hex("01 00 1C 0E") + std::string(8, '\0') + hex("F8 FF FF FF FF FF FF FF")},
      {"float 1.0", {1.0}, hex("01 01 00 7F 00 00 00 00 00 00 E0 7F")},
      {"a b a", {"a", "b", "a"}, hex("01 02 01 04 02 61 02 62 04 00 40")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(encode(c.values)), to_hex(c.bytes));
    std::vector<flexible_type> back{flexible_type("stale"), flexible_type(2.5)};
    ASSERT_TRUE(decode(c.bytes, c.values.size(), back));
    expect_same(back, c.values);
  }
}

TEST(TypedBlock, DictionarySwitchesToPlainAtThe65thString) {
  std::vector<flexible_type> v64 = distinct_strings(64);
  v64.push_back(v64[3]);  // a repeat keeps the dictionary
  std::string b64 = encode(v64);
  EXPECT_EQ(to_hex(b64.substr(0, 4)), "01 02 01 80");  // flag 1, 64 entries (varint 80 = 64)

  std::vector<flexible_type> v65 = distinct_strings(65);
  std::string b65 = encode(v65);
  EXPECT_EQ(to_hex(b65.substr(0, 3)), "01 02 00");
  // Plain form: one group of 65 lengths, then the bytes.
  size_t total = 0;
  for (auto& s : v65) total += s.get<flex_string>().size();
  EXPECT_EQ(b65.substr(b65.size() - total, 2), std::string("a0"));

  for (auto* vals : {&v64, &v65}) {
    std::vector<flexible_type> back;
    std::string bytes = encode(*vals);
    ASSERT_TRUE(decode(bytes, vals->size(), back));
    expect_same(back, *vals);
  }
}

TEST(TypedBlock, AnyNonZeroDictionaryFlagSelectsTheDictionary) {
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(hex("01 02 05 04 02 61 02 62 04 00 40"), 3, back));
  expect_same(back, {"a", "b", "a"});
}

TEST(TypedBlock, StringsEdgeCases) {
  const flexible_type U = FLEX_UNDEFINED;
  struct Case {
    const char* name;
    std::vector<flexible_type> values;
  } cases[] = {
      {"empty string in dictionary", {"", "x", "", U}},
      {"first occurrence order", {"c", "b", "c", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flexible_type> back;
    ASSERT_TRUE(decode(encode(c.values), c.values.size(), back));
    expect_same(back, c.values);
  }
  // Plain form with empty strings: 65 distinct plus empties.
  std::vector<flexible_type> plain = distinct_strings(65);
  plain.insert(plain.begin() + 10, flexible_type(""));
  plain.push_back(U);
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(encode(plain), plain.size(), back));
  expect_same(back, plain);
  // Dictionary entries share one payload per entry.
  std::vector<flexible_type> rep{"same", "same"};
  ASSERT_TRUE(decode(encode(rep), 2, back));
  EXPECT_EQ(&back[0].get<flex_string>(), &back[1].get<flex_string>());
}

TEST(TypedBlock, MissingValueBitmapWords) {
  const flexible_type U = FLEX_UNDEFINED;
  std::vector<flexible_type> v64(64, flexible_type(1));
  v64[63] = U;
  std::string b = encode(v64);
  EXPECT_EQ(b.substr(2, 8), blocks_test::le64(uint64_t(1) << 63));
  EXPECT_EQ(b[10], '\x00');  // body follows a single word

  std::vector<flexible_type> v65(65, flexible_type(1));
  v65[64] = U;
  b = encode(v65);
  EXPECT_EQ(b.substr(2, 16), blocks_test::le64(0) + blocks_test::le64(1));
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(b, 65, back));
  expect_same(back, v65);
}

TEST(TypedBlock, IntegerGroupsOf128) {
  std::vector<flexible_type> v;
  for (int i = 0; i < 129; ++i) v.emplace_back(i * 3);
  std::string b = encode(v);
  // First group: mode 0, width 16 (max offset 381), reference 0, 256 bytes; then one value.
  EXPECT_EQ((unsigned char)b[2], 0x14);
  EXPECT_EQ(to_hex(b.substr(b.size() - 4)), "01 00 01 06");  // ..381 LE, then header 00, varint(384)
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(b, 129, back));
  expect_same(back, v);

  std::vector<flexible_type> with_missing = v;
  with_missing.insert(with_missing.begin() + 5, FLEX_UNDEFINED);
  ASSERT_TRUE(decode(encode(with_missing), 130, back));
  expect_same(back, with_missing);
}

TEST(TypedBlock, FloatsVectorsDatetimesRoundTrip) {
  const flexible_type U = FLEX_UNDEFINED;
  struct Case {
    const char* name;
    std::vector<flexible_type> values;
  } cases[] = {
      {"floats with signs", {1.5, -1.5, 0.0, -0.0, 1e300, U, -2.25}},
      {"vectors incl. empty", {flex_vec{1, 2}, flex_vec{}, U, flex_vec{-3.5}, flex_vec{0, 0, 7}}},
      {"datetimes keep zone", {flex_date_time(0, 2), flex_date_time(-86400, -7), U,
                               flex_date_time(1700000000, 0)}},
      {"integers negative next to positive", {-5, 3, INT64_MIN, INT64_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flexible_type> back;
    ASSERT_TRUE(decode(encode(c.values), c.values.size(), back));
    expect_same(back, c.values);
  }
  // A sign change costs one bit: 1.0 and -1.0 differ only in bit 0 when rotated.
  std::string b = encode({1.0, -1.0});
  EXPECT_EQ(to_hex(b), "01 01 04 7F 00 00 00 00 00 00 E0 7F 80");
}

TEST(TypedBlock, ListsDictsImagesRoundTrip) {
  const flexible_type U = FLEX_UNDEFINED;
  flex_list nested{flexible_type(1), flexible_type("x"), flexible_type(flex_list{flexible_type(2.5)})};
  flex_dict dict{{flexible_type("k"), flexible_type(1)}, {flexible_type(2), U}};
  flex_image img("\x01\x02\x03\x04", 2, 2, 1, 4, 1, 2);
  struct Case {
    const char* name;
    std::vector<flexible_type> values;
    std::string bytes;
  } cases[] = {
      {"list", {flex_list{flexible_type(1)}}, hex("01 04 01 00 00 00 00 00 00 00 80 01 00 00 00 00 00 00 00")},
      {"lists", {nested, U, flex_list{}}, ""},
      {"dicts", {dict, flex_dict{}, U}, ""},
      {"images", {flexible_type(img), U, flexible_type(flex_image())}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = encode(c.values);
    if (!c.bytes.empty()) {
      EXPECT_EQ(to_hex(bytes), to_hex(c.bytes));
    }
    std::vector<flexible_type> back;
    ASSERT_TRUE(decode(bytes, c.values.size(), back));
    ASSERT_EQ(back.size(), c.values.size());
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].get_type(), c.values[i].get_type());
      if (back[i].get_type() == flex_type_enum::IMAGE) {
        const flex_image& a = back[i].get<flex_image>();
        const flex_image& e = c.values[i].get<flex_image>();
        EXPECT_EQ(a.m_image_data_size, e.m_image_data_size);
        EXPECT_EQ(a.m_height, e.m_height);
        EXPECT_EQ(a.m_format, e.m_format);
      } else if (back[i].get_type() != flex_type_enum::UNDEFINED) {
        EXPECT_TRUE(back[i] == c.values[i]);
      }
    }
  }
}

// Elements of lists and dicts come back exactly as stored, kinds and all,
// whether they are read in place or by the general value reader (images,
// nesting beyond the levels read in place).
TEST(TypedBlock, NestedElementsOfEveryKindReadBackExactly) {
  const flexible_type U = FLEX_UNDEFINED;
  auto saved = [](const flexible_type& v) {
    std::vector<char> buf;
    oarchive oarc(buf);
    v.save(oarc);
    return std::string(buf.data(), oarc.offset);
  };
  flexible_type deep = flexible_type(flex_list{flexible_type("bottom"), flexible_type(int64_t(-1))});
  for (int i = 0; i < 20; ++i)
    deep = flexible_type(flex_list{deep, flexible_type(flex_dict{{flexible_type(int64_t(i)), deep}})});
  const flex_image img("\x01\x02\x03\x04", 2, 2, 1, 4, 1, 2);
  const flexible_type every_kind = flex_list{
      flexible_type(int64_t(7)), flexible_type(1.0), flexible_type(""), flexible_type(std::string("a\0b", 3)),
      flexible_type(flex_vec{}), flexible_type(flex_vec{1.5, -2.0}), flexible_type(flex_date_time(1400000000, -3)),
      U, flexible_type(flex_list{}), flexible_type(flex_dict{}),
      flexible_type(flex_dict{{flexible_type(2.5), U}, {U, flexible_type("v")}, {flexible_type(int64_t(1)), flexible_type(1.0)}}),
      flexible_type(flex_list{flexible_type(flex_list{flexible_type(img), flexible_type("after image")}), flexible_type(int64_t(3))})};
  const std::vector<flexible_type> values = {
      every_kind, deep,
      flexible_type(flex_list{flexible_type(flex_dict{{flexible_type("nested"), every_kind}, {flexible_type(img), deep}})}), U,
      flexible_type(flex_list{flexible_type(img)})};
  const std::string bytes = encode(values);
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(bytes, values.size(), back));
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(to_hex(saved(back[i])), to_hex(saved(values[i])));
  }
}

// Images come back byte for byte in every place a block holds them: as the
// block's own values (with and without missing values), inside lists and
// dicts (keys too), deep down, and in the legacy layout, whatever their
// sizes, versions and format codes.
TEST(TypedBlock, ImagesOfEveryLayoutReadBackExactly) {
  const flexible_type U = FLEX_UNDEFINED;
  std::string bytes300(300, '\0');
  for (size_t i = 0; i < bytes300.size(); ++i) bytes300[i] = char(i * 7);
  const std::vector<flexible_type> images = {
      flexible_type(flex_image()),
      flexible_type(flex_image(nullptr, 3, 4, 5, 0, 2, 1)),
      flexible_type(flex_image("\xff", 1, 1, 1, 1, 0, 0)),
      flexible_type(flex_image("\x01\x02\x03\x04", 2, 2, 1, 4, 1, 2)),
      flexible_type(flex_image(bytes300.data(), 10, 10, 3, 300, 255, 7)),
      flexible_type(flex_image("ab", uint64_t(1) << 40, 1, 2, 2, 127, -1))};
  flexible_type deep = flexible_type(flex_list(images.begin(), images.end()));
  for (int i = 0; i < 20; ++i) deep = flexible_type(flex_list{deep, images[size_t(i) % images.size()]});
  flex_dict keyed;
  for (size_t i = 0; i < images.size(); ++i) keyed.emplace_back(images[i], images[images.size() - 1 - i]);
  const std::vector<std::vector<flexible_type>> blocks = {
      images,
      {U, images[3], U, images[0], images[4], U},
      {flexible_type(flex_list(images.begin(), images.end())), flexible_type(flex_list{flexible_type(keyed)}), deep,
       flexible_type(flex_list{flexible_type(int64_t(1)), images[5], flexible_type("after")})},
      {flexible_type(keyed), U, flexible_type(flex_dict{{flexible_type("k"), flexible_type(keyed)}})},
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    const std::string bytes = encode(blocks[b]);
    std::vector<flexible_type> back;
    ASSERT_TRUE(decode(bytes, blocks[b].size(), back));
    ASSERT_EQ(back.size(), blocks[b].size());
    for (size_t i = 0; i < back.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(to_hex(saved_form(back[i])), to_hex(saved_form(blocks[b][i])));
    }
  }
  // A list holding an image in the legacy layout: kind byte without the
  // layout bit, four bytes of auxiliary word, then the record.
  const std::string record = saved_form(images[3]).substr(1);
  const std::string legacy = hex("01 04 02 00 00 00 00 00 00 00") + std::string("\x08\x00\x00\x00\x00", 5) +
                             record + hex("80 05 00 00 00 00 00 00 00");
  std::vector<flexible_type> back;
  ASSERT_TRUE(decode(legacy, 1, back));
  ASSERT_EQ(back.size(), 1u);
  const flex_list& l = back[0].get<flex_list>();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(to_hex(saved_form(l[0])), to_hex(saved_form(images[3])));
  EXPECT_EQ(l[1].get_type(), flex_type_enum::INTEGER);
}

// Short strings recur in the lists and dicts of a block (keys, tags): they
// come back exactly, whatever their bytes and lengths, and changing one
// value leaves every other row alone.
TEST(TypedBlock, ShortStringsInListsAndDictsComeBackExactlyAndApart) {
  // Strings of 0 to 20 bytes that differ in one byte anywhere, in their
  // length only (NULs), or in their first or last bytes only.
  std::vector<std::string> words;
  for (size_t len = 0; len <= 20; ++len) {
    words.push_back(std::string(len, 'a'));
    words.push_back(std::string(len, '\0'));
    for (size_t at : {size_t(0), len / 2, len - 1}) {
      if (len == 0) break;
      std::string w(len, 'a');
      w[at] = char(0xff);
      words.push_back(w);
    }
  }
  const size_t n = 300;
  std::vector<flexible_type> lists, dicts;
  for (size_t r = 0; r < n; ++r) {
    flex_list l;
    flex_dict d;
    for (size_t j = 0; j < 4; ++j) {
      const std::string& w = words[(r * 7 + j * 13) % words.size()];
      l.emplace_back(w);
      d.emplace_back(flexible_type(w), flexible_type(flex_list{flexible_type(words[(r + j) % words.size()])}));
    }
    lists.emplace_back(std::move(l));
    dicts.emplace_back(std::move(d));
  }
  for (const auto* block : {&lists, &dicts}) {
    std::vector<flexible_type> back;
    ASSERT_TRUE(decode(encode(*block), n, back));
    ASSERT_EQ(back.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(to_hex(saved_form(back[i])), to_hex(saved_form((*block)[i]))) << i;
    // Change every string of one row, then of another: no other row sees it.
    for (size_t changed : {size_t(150), size_t(0)}) {
      flexible_type& row = back[changed];
      if (row.get_type() == flex_type_enum::LIST) {
        for (auto& e : row.mutable_get<flex_list>()) e.mutable_get<flex_string>() += "!";
      } else {
        for (auto& e : row.mutable_get<flex_dict>()) e.second.mutable_get<flex_list>()[0].mutable_get<flex_string>() += "!";
      }
      for (size_t i = 1; i < n; ++i) {
        if (i == 150) continue;
        ASSERT_EQ(to_hex(saved_form(back[i])), to_hex(saved_form((*block)[i]))) << changed << " " << i;
      }
    }
  }
}

// A vector that held the values of another block (as a reader's cache does)
// receives exactly the new block's values and kinds.
TEST(TypedBlock, DecodingOverOtherValuesLeavesOnlyTheNewOnes) {
  const flexible_type U = FLEX_UNDEFINED;
  const size_t n = 200;
  auto column = [&](bool with_missing, auto&& make) {
    std::vector<flexible_type> v;
    for (size_t i = 0; i < n; ++i) v.push_back(with_missing && i % 7 == 3 ? U : make(i));
    return v;
  };
  std::vector<std::vector<flexible_type>> blocks;
  for (bool with_missing : {false, true}) {
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(int64_t(i) - 50); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(double(i) / 4); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type("s" + std::to_string(i % 5)); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(std::string(20 + i % 300, 'x')); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(flex_vec(i % 4, 0.5)); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(flex_date_time(int64_t(i) * 1000, 2)); }));
    blocks.push_back(column(with_missing, [](size_t i) { return flexible_type(flex_list{flexible_type(int64_t(i))}); }));
    blocks.push_back(column(with_missing, [](size_t i) {
      return flexible_type(flex_dict{{flexible_type("k"), flexible_type(int64_t(i))}});
    }));
    blocks.push_back(column(with_missing, [](size_t) { return flexible_type(flex_image("\x01", 1, 1, 1, 1, 0, 2)); }));
  }
  for (size_t a = 0; a < blocks.size(); ++a) {
    for (size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE(std::to_string(a) + " then " + std::to_string(b));
      std::vector<flexible_type> out;
      ASSERT_TRUE(decode(encode(blocks[a]), n, out));
      ASSERT_TRUE(decode(encode(blocks[b]), n, out));
      ASSERT_EQ(out.size(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to_hex(saved_form(out[i])), to_hex(saved_form(blocks[b][i]))) << i;
    }
  }
}

// Decoding a window of rows gives exactly those rows of the whole block's
// values, for every kind, with missing values anywhere.

namespace {

// Row windows of a block of n (300) rows: whole, first and last rows, across
// number groups, empty, and reaching or lying past the end.
std::vector<std::pair<size_t, size_t>> windows_of(size_t n) {
  return {{0, n}, {0, 1}, {n - 1, n}, {129, 131}, {63, 200}, {150, 150}, {250, 1000}, {400, 500}};
}

// The kinds of the window tests, missing values anywhere.
std::vector<std::pair<std::string, std::vector<flexible_type>>> columns_of_every_kind(size_t n) {
  const flexible_type U = FLEX_UNDEFINED;
  auto column = [&](auto&& make) {
    std::vector<flexible_type> v;
    for (size_t i = 0; i < n; ++i) v.push_back(i % 7 == 3 || i % 64 == 0 ? U : make(i));
    return v;
  };
  flex_image img("\x01\x02\x03\x04", 2, 2, 1, 4, 1, 2);
  return {
      {"integers", column([](size_t i) { return flexible_type(int64_t(i) * 977 - 5000); })},
      {"floats", column([](size_t i) { return flexible_type(i * 0.25 - 3); })},
      {"dictionary strings", column([](size_t i) { return flexible_type(std::string(1, char('a' + i % 5))); })},
      {"plain strings", column([](size_t i) { return flexible_type(std::string(i % 4, 'x') + std::to_string(i)); })},
      {"vectors", column([](size_t i) { return flexible_type(flex_vec(i % 4, double(i))); })},
      {"date-times", column([](size_t i) { return flexible_type(flex_date_time(int64_t(i) * 3600, int32_t(i % 5) - 2)); })},
      {"lists", column([](size_t i) { return flexible_type(flex_list{flexible_type(int64_t(i)), flexible_type("y"), flexible_type(flex_list{1.5})}); })},
      {"dicts", column([](size_t i) { return flexible_type(flex_dict{{flexible_type("k"), flexible_type(int64_t(i))}}); })},
      {"images", column([&](size_t) { return flexible_type(img); })},
      {"all missing", std::vector<flexible_type>(n, U)},
      {"integers without missing", ints_from(0, int64_t(n))},
  };
}

}  // namespace

TEST(TypedBlock, AWindowOfRowsDecodesLikeTheSameRowsOfTheWholeBlock) {
  const size_t n = 300;
  const auto windows = windows_of(n);
  for (const auto& c : columns_of_every_kind(n)) {
    SCOPED_TRACE(c.first);
    const auto [info, bytes, whole, decoded] = encode_and_decode(c.second);
    ASSERT_TRUE(decoded);
    for (const auto& w : windows) {
      SCOPED_TRACE(window_name(w));
      std::vector<flexible_type> part{flexible_type("stale")};
      ASSERT_TRUE(typed_decode_rows(info, bytes.data(), bytes.size(), w.first, w.second, part));
      const size_t end = std::min(w.second, n), first = std::min(w.first, end);
      const std::vector<flexible_type> expected(whole.begin() + first, whole.begin() + end);
      if (c.first == "images") {
        ASSERT_EQ(part.size(), expected.size());
        for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i].get_type(), expected[i].get_type());
      } else {
        expect_same(part, expected);
      }
    }
  }
}

TEST(TypedBlock, MultipleKindsAreRefused) {
  const flexible_type U = FLEX_UNDEFINED;
  for (auto values : {std::vector<flexible_type>{1, 2.0}, std::vector<flexible_type>{1, U, 2.0},
                      std::vector<flexible_type>{"a", 1}}) {
    EXPECT_ANY_THROW(encode(values));
  }
  // A kind count no column has is damage like any other: the block is
  // refused, not a failed check.
  const std::vector<std::string> errors = refusal_of(hex("03 00"), 2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Corrupt typed block: Cannot decode column of multiple types"),
            std::string::npos)
      << errors[0];
}

TEST(TypedBlock, NonTypedBlockLeavesOutputUntouched) {
  std::vector<flexible_type> out{flexible_type("keep")};
  std::string bytes = hex("01 00 00 0A");
  block_info info = typed_info(1, bytes.size());
  info.flags = 0;
  EXPECT_FALSE(typed_decode(info, bytes.data(), bytes.size(), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get<flex_string>(), "keep");
}

TEST(TypedBlock, AllMissingBlockDecodesToUndefined) {
  std::vector<flexible_type> out{1, 2};
  ASSERT_TRUE(decode(hex("01 07"), 5, out));
  ASSERT_EQ(out.size(), 5u);
  for (auto& v : out) EXPECT_EQ(v.get_type(), flex_type_enum::UNDEFINED);
}

TEST(TypedBlock, TrailingMissingValuesDecodeInTheirPlaces) {
  const flexible_type U = FLEX_UNDEFINED;
  std::vector<flexible_type> values{U, 1, 2, U, U};
  std::vector<flexible_type> out;
  ASSERT_TRUE(decode(encode(values), values.size(), out));
  expect_same(out, values);
}

namespace {

// Blocks that are damaged in ways the decoder must refuse, whichever road
// it takes through them.
struct CorruptBlock {
  const char* name;
  std::string bytes;
  size_t n;
};

std::vector<CorruptBlock> corrupt_blocks() {
  return {
      {"empty input", "", 0},
      {"values but no kinds", hex("00"), 3},
      {"kind byte over 8", hex("01 09"), 1},
      {"width code 8", hex("01 00 20 00 00"), 2},
      {"group past the end", hex("01 00 10 00 01"), 4},
      {"missing bit past the count", hex("02 00 08 00 00 00 00 00 00 00 00 0A"), 3},
      {"dictionary index past the dictionary", hex("01 02 01 02 02 61 00 04"), 1},
      {"dictionary larger than the block", hex("01 02 01 FE"), 1},
      {"string longer than the block", hex("01 02 00 00 C8 61"), 1},
      {"value count larger than the block", hex("01 00 00 0A"), 100000},
      {"list count larger than the block", hex("01 04 FF FF FF FF FF FF FF 0F"), 1},
      {"vector count larger than the block", hex("01 03 00 7F FF FF FF FF FF FF FF 0F 00 00"), 1},
      {"datetime short", hex("01 06 01 02"), 1},
      {"nested value kind over 8", hex("01 04 01 00 00 00 00 00 00 00 8F"), 1},
      {"index into an empty dictionary", hex("01 02 01 00 00 00"), 1},
      {"image past the end", hex("01 08 00"), 1},
      {"nested image longer than the block",
       hex("01 04 01 00 00 00 00 00 00 00 88") + std::string(33, '\0') + hex("10 00 00 00 00 00 00 00 61 62"), 1},
  };
}

}  // namespace

TEST(TypedBlock, CorruptBlocksFailCleanly) {
  const std::vector<CorruptBlock> cases = corrupt_blocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flexible_type> out;
    EXPECT_FALSE(decode(c.bytes, c.n, out));
    // A window without rows still checks the whole block.
    EXPECT_FALSE(typed_decode_rows(typed_info(c.n, c.bytes.size()), c.bytes.data(), c.bytes.size(),
                                   0, 0, out));
  }
}

// A corrupt block is refused with the message that says what is wrong, on
// every road that reads it: the block's own numbers, strings and words,
// number groups of every width, and elements of lists and dicts.
TEST(TypedBlock, CorruptBlocksAreRefusedWithWhatIsWrong) {
  const std::string zeros32(32, '\0');
  struct refused {
    const char* name;
    std::string bytes;
    size_t n;
    const char* message;
  };
  const std::vector<refused> cases = {
      {"no kind count", "", 1, "Corrupt typed block: block ends early"},
      // A list or dict row's count is read with its elements.
      {"second list's count cut", hex("01 04 01 00 00 00 00 00 00 00 87 00 00 00 00 00 00 00"), 2,
       "Corrupt typed block: serialised value ends early"},
      {"64-bit group cut", hex("01 00 1F") + std::string(12, '\x01'), 2, "Corrupt typed block: block ends early"},
      {"float group cut", hex("01 01 1F") + std::string(7, '\x01'), 1, "Corrupt typed block: block ends early"},
      {"8-bit group cut", hex("01 00 13 01 02"), 3, "Corrupt typed block: block ends early"},
      {"width code 8", hex("01 00 20 00 00"), 2,
       "Corrupt typed block: Malformed integer group: invalid width code in group header (8)"},
      {"nested string longer than the block", hex("01 04 01 00 00 00 00 00 00 00 82 05 00 00 00 00 00 00 00 61"), 1,
       "Corrupt typed block: serialised value ends early"},
      {"nested image longer than the block",
       hex("01 04 01 00 00 00 00 00 00 00 88") + std::string(33, '\0') + hex("10 00 00 00 00 00 00 00 61 62"), 1,
       "Corrupt typed block: serialised value ends early"},
      {"image in a list inside a dict cut",
       hex("01 05 01 00 00 00 00 00 00 00 87 84 01 00 00 00 00 00 00 00 88") + zeros32, 1,
       "Corrupt typed block: serialised value ends early"},
      {"nested kind over 8", hex("01 04 01 00 00 00 00 00 00 00 8F"), 1,
       "Corrupt typed block: unknown kind in serialised value"},
      {"nested vector longer than the block",
       hex("01 04 01 00 00 00 00 00 00 00 83 02 00 00 00 00 00 00 00") + std::string(15, '\0'), 1,
       "Corrupt typed block: serialised vector longer than the block"},
      {"image record cut", hex("01 08") + zeros32, 1, "Corrupt typed block: image record ends early"},
      {"image bytes cut", hex("01 08 00") + zeros32 + hex("05 00 00 00 00 00 00 00 61"), 1,
       "Corrupt typed block: image longer than the block"},
      {"bytes over", hex("01 00 00 04 00"), 1, "Corrupt typed block: bytes left over after the values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> errors = refusal_of(c.bytes, c.n);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
  }
}

// The encoding fills its block exactly, so a recorded size larger than the
// encoded bytes (or counts that stop early) leaves bytes over and the block
// is refused instead of read as other values.
TEST(TypedBlock, BytesLeftOverAreRefused) {
  const std::vector<std::vector<flexible_type>> blocks = {
      {},
      {flexible_type(), flexible_type()},
      {1, 2, 3},
      {1, flexible_type(), 3},
      {1.5, -2.0},
      {"a", "b", "a"},
      distinct_strings(70),
      {flex_vec{1, 2}, flex_vec{}},
      {flex_list{1, "x"}},
      {flex_dict{{"k", 1}}},
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string bytes = encode(blocks[i]);
    std::vector<flexible_type> out;
    ASSERT_TRUE(decode(bytes, blocks[i].size(), out));
    for (const std::string& extra : {std::string(1, '\0'), std::string(4096 - bytes.size() % 4096, '\0')}) {
      EXPECT_FALSE(decode(bytes + extra, blocks[i].size(), out));
      const std::string longer = bytes + extra;
      EXPECT_FALSE(typed_decode_rows(typed_info(blocks[i].size(), longer.size()), longer.data(),
                                     longer.size(), 0, 1, out));
    }
  }
  // Strings whose recorded count was cut by one: the last string's bytes
  // are left over.
  std::vector<flexible_type> out;
  EXPECT_FALSE(decode(encode(distinct_strings(70)), 69, out));
}


// A window decoded from the first bytes of a block gives the same rows as
// the whole block; with too few bytes it is refused, never wrong; rows early
// in a block need only the block's start.
TEST(TypedBlock, AWindowFromTheFirstBytesOfABlockDecodesLikeTheWholeBlock) {
  const size_t n = 300;
  const auto windows = windows_of(n);
  for (const auto& c : columns_of_every_kind(n)) {
    SCOPED_TRACE(c.first);
    const auto [info, bytes, whole, decoded] = encode_and_decode(c.second);
    ASSERT_TRUE(decoded);
    for (const auto& w : windows) {
      SCOPED_TRACE(window_name(w));
      const size_t end = std::min(w.second, n), first = std::min(w.first, end);
      const std::vector<flexible_type> expected(whole.begin() + first, whole.begin() + end);
      size_t least = bytes.size() + 1;  // fewest first bytes that held the window
      for (size_t len = 0; len <= bytes.size(); len += (len + 40 >= bytes.size() ? 1 : 37)) {
        std::vector<flexible_type> part{flexible_type("stale")};
        if (!typed_decode_window(info, bytes.data(), len, w.first, w.second, part)) {
          EXPECT_EQ(least, bytes.size() + 1) << "refused with " << len << " bytes after "
                                             << least << " sufficed";
          continue;
        }
        least = std::min(least, len);
        if (c.first == "images") {
          ASSERT_EQ(part.size(), expected.size());
          for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i].get_type(), expected[i].get_type());
        } else {
          expect_same(part, expected);
        }
      }
      EXPECT_LE(least, bytes.size()) << "the whole block must hold the window";
      if (end <= 1 && c.first != "all missing") {
        EXPECT_LT(least, bytes.size() / 2) << "a window at the start needs only the block's start";
      }
    }
  }
}

// A window is refused for a corrupt block whenever the damage lies in what
// it reads (here the window covers every row); damage after the window's
// last value is not read, and only the whole block's walk refuses it.
TEST(TypedBlock, AWindowRefusesDamageInsideWhatItReads) {
  const std::vector<CorruptBlock> cases = corrupt_blocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flexible_type> out;
    EXPECT_FALSE(typed_decode_window(typed_info(c.n, c.bytes.size()), c.bytes.data(), c.bytes.size(),
                                     0, c.n, out));
  }
  // Three lists; the last one's element has a kind byte over 8.
  const std::string lists = hex("01 04") + hex("01 00 00 00 00 00 00 00 87") +
                            hex("01 00 00 00 00 00 00 00 87") + hex("01 00 00 00 00 00 00 00 8F");
  const block_info info = typed_info(3, lists.size());
  std::vector<flexible_type> out;
  EXPECT_FALSE(typed_decode_window(info, lists.data(), lists.size(), 2, 3, out));
  EXPECT_FALSE(typed_decode_rows(info, lists.data(), lists.size(), 0, 2, out));
  ASSERT_TRUE(typed_decode_window(info, lists.data(), lists.size(), 0, 2, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].get<flex_list>().size(), 1u);
}

// A value nested deeper than stored values may be is refused whether its row
// is read or stepped over, so the block is refused alike for every window.
TEST(TypedBlock, AValueNestedTooDeeplyIsRefusedAlsoWhenSteppedOver) {
  // Row 0: a list holding FLEX_MAX_NESTING_DEPTH nested lists (one level
  // too many with the row's own); row 1: a list holding a missing value.
  std::string bytes = hex("01 04") + hex("01 00 00 00 00 00 00 00");
  for (size_t level = 0; level < FLEX_MAX_NESTING_DEPTH; ++level) bytes += hex("84 01 00 00 00 00 00 00 00");
  bytes += hex("87") + hex("01 00 00 00 00 00 00 00 87");
  const block_info info = typed_info(2, bytes.size());
  std::vector<flexible_type> out;
  EXPECT_FALSE(typed_decode_rows(info, bytes.data(), bytes.size(), 0, 1, out));
  EXPECT_FALSE(typed_decode_rows(info, bytes.data(), bytes.size(), 1, 2, out));
  EXPECT_FALSE(typed_decode_window(info, bytes.data(), bytes.size(), 1, 2, out));
  // One level less is accepted, read or stepped over.
  std::string shallower = hex("01 04") + hex("01 00 00 00 00 00 00 00");
  for (size_t level = 1; level < FLEX_MAX_NESTING_DEPTH; ++level) shallower += hex("84 01 00 00 00 00 00 00 00");
  shallower += hex("87") + hex("01 00 00 00 00 00 00 00 87");
  const block_info shallower_info = typed_info(2, shallower.size());
  EXPECT_TRUE(typed_decode_rows(shallower_info, shallower.data(), shallower.size(), 1, 2, out));
  EXPECT_TRUE(typed_decode_window(shallower_info, shallower.data(), shallower.size(), 1, 2, out));
  EXPECT_TRUE(typed_decode_rows(shallower_info, shallower.data(), shallower.size(), 0, 2, out));
}

// A block decoded by a cursor, a run of rows at a time, gives the values of
// the whole block's decoding: every kind, with and without missing values,
// dictionary and plain strings, runs that end inside a number group, and
// blocks shorter than one run.
TEST(TypedBlock, ACursorDecodesRunsLikeTheWholeBlock) {
  auto columns = columns_of_every_kind(300);
  columns.push_back({"plain strings without missing", distinct_strings(700)});
  columns.push_back({"dictionary strings without missing", [] {
                       std::vector<flexible_type> v;
                       for (size_t i = 0; i < 500; ++i) v.emplace_back(std::string(1, char('a' + i % 9)));
                       return v;
                     }()});
  columns.push_back({"floats without missing", [] {
                       std::vector<flexible_type> v;
                       for (size_t i = 0; i < 400; ++i) v.emplace_back(double(i) * -1.75);
                       return v;
                     }()});
  columns.push_back({"vectors without missing", [] {
                       std::vector<flexible_type> v;
                       for (size_t i = 0; i < 333; ++i) v.emplace_back(flex_vec(i % 200, double(i) / 3));
                       return v;
                     }()});
  columns.push_back({"one value", {flexible_type(flex_list{"only"})}});
  columns.push_back({"no values", {}});
  for (const auto& c : columns) {
    SCOPED_TRACE(c.first);
    const auto [info, bytes, whole, decoded] = encode_and_decode(c.second);
    ASSERT_TRUE(decoded);
    for (size_t run : {size_t(1), size_t(7), size_t(100), size_t(128), size_t(129), size_t(1000)}) {
      SCOPED_TRACE(run);
      typed_block_cursor cursor;
      ASSERT_TRUE(cursor.start(info, bytes.data(), bytes.size()));
      EXPECT_EQ(cursor.rows_left(), whole.size());
      std::vector<flexible_type> all;
      // Slots that held values of other kinds, as a reader's reused ones do.
      std::vector<flexible_type> part(run, flexible_type(flex_list{"stale", 1}));
      while (cursor.rows_left() > 0) {
        const size_t count = std::min<uint64_t>(run, cursor.rows_left());
        ASSERT_TRUE(cursor.next(count, part.data()));
        all.insert(all.end(), part.begin(), part.begin() + count);
      }
      ASSERT_EQ(all.size(), whole.size());
      for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(saved_form(all[i]), saved_form(whole[i])) << "row " << i;
      }
      // Nothing is left to read.
      EXPECT_FALSE(cursor.next(1, part.data()));
    }
  }
}

// A cursor refuses a corrupt block by the step that reaches the damage, with
// the log line the whole block's decoding gives, damage near the end of a
// block included, whatever the runs of rows it decodes.
TEST(TypedBlock, ACursorRefusesACorruptBlockWhereItReachesTheDamageAsTheWholeDecodingDoes) {
  std::vector<CorruptBlock> cases = corrupt_blocks();
  // Four lists; the last one's element has a kind byte over 8.
  cases.push_back({"last list's element of an unknown kind",
                   hex("01 04") + hex("01 00 00 00 00 00 00 00 87") + hex("01 00 00 00 00 00 00 00 87") +
                       hex("01 00 00 00 00 00 00 00 87") + hex("01 00 00 00 00 00 00 00 8F"),
                   4});
  {
    // 1000 integers whose last group is cut short.
    const std::string ints = encode(ints_from(0, 1000));
    cases.push_back({"last integer group cut", ints.substr(0, ints.size() - 1), 1000});
    cases.push_back({"bytes over after 1000 integers", ints + hex("00"), 1000});
    // The last of 300 plain strings runs past the block.
    const std::string strings = encode(distinct_strings(300));
    cases.push_back({"last plain string cut", strings.substr(0, strings.size() - 1), 300});
    // The last dictionary indices point past the dictionary of three: the
    // index groups end the block, two bits an index.
    std::vector<flexible_type> letters;
    for (size_t i = 0; i < 300; ++i) letters.emplace_back(std::string(1, char('a' + i % 3)));
    std::string dictionary = encode(letters);
    dictionary.back() = '\xff';
    cases.push_back({"last dictionary index past the dictionary", dictionary, 300});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> whole_errors = refusal_of(c.bytes, c.n);
    for (size_t run : {size_t(1), size_t(64), size_t(1000)}) {
      SCOPED_TRACE(run);
      logged_errors logged;
      typed_block_cursor cursor;
      std::vector<flexible_type> part(run);
      bool refused = !cursor.start(typed_info(c.n, c.bytes.size()), c.bytes.data(), c.bytes.size());
      while (!refused && cursor.rows_left() > 0) {
        refused = !cursor.next(std::min<uint64_t>(run, cursor.rows_left()), part.data());
      }
      // A block of no rows is refused by its start or its end.
      if (!refused && c.n == 0) refused = !cursor.next(0, part.data());
      EXPECT_TRUE(refused);
      EXPECT_EQ(logged.lines, whole_errors);
    }
  }
  // A kind count no column has (a damaged first byte) is refused alike,
  // instead of failing a check.
  const std::string three_kinds = hex("03 00");
  const std::vector<std::string> whole_errors = refusal_of(three_kinds, 1);
  ASSERT_EQ(whole_errors.size(), 1u);
  logged_errors logged;
  typed_block_cursor cursor;
  EXPECT_FALSE(cursor.start(typed_info(1, three_kinds.size()), three_kinds.data(), three_kinds.size()));
  EXPECT_EQ(logged.lines, whole_errors);
}

// Every decoder reports the kind a block records, read from its header, so
// that a reader can hold it against its column's kind once per block.
TEST(TypedBlock, EveryDecoderReportsTheKindTheBlockRecords) {
  const char bytes[4] = {1, 2, 3, 4};
  const flexible_type image(image_type(bytes, 2, 2, 1, 4, 0, 2));
  struct kind_case {
    const char* what;
    std::vector<flexible_type> values;
    flex_type_enum kind;
  };
  const kind_case cases[] = {
      {"integers", {flexible_type(1), flexible_type(2)}, flex_type_enum::INTEGER},
      {"floats after a missing value", {FLEX_UNDEFINED, flexible_type(0.5)}, flex_type_enum::FLOAT},
      {"images", {image, FLEX_UNDEFINED, image}, flex_type_enum::IMAGE},
      {"date-times", {flexible_type(flex_date_time(86400, 2))}, flex_type_enum::DATETIME},
      {"only missing values", {FLEX_UNDEFINED, FLEX_UNDEFINED}, flex_type_enum::UNDEFINED},
      {"no values", {}, flex_type_enum::UNDEFINED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    block_info info;
    const std::string block = encode(c.values, &info);
    std::vector<flexible_type> out;
    // A kind that no block records, so that a report that is not made shows.
    const flex_type_enum unset = static_cast<flex_type_enum>(NUM_FLEX_TYPES);
    flex_type_enum kind = unset;
    ASSERT_TRUE(typed_decode(info, block.data(), block.size(), out, &kind));
    EXPECT_EQ(kind, c.kind);
    kind = unset;
    ASSERT_TRUE(typed_decode_rows(info, block.data(), block.size(), 1, 2, out, &kind));
    EXPECT_EQ(kind, c.kind);
    kind = unset;
    ASSERT_TRUE(typed_decode_window(info, block.data(), block.size(), 0, 1, out, &kind));
    EXPECT_EQ(kind, c.kind);
    typed_block_cursor cursor;
    ASSERT_TRUE(cursor.start(info, block.data(), block.size()));
    EXPECT_EQ(cursor.kind(), c.kind);
  }
}
