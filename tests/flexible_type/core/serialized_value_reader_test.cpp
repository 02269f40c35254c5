// The reader of serialised values in memory: it reads what archive loading
// reads, steps over exactly the bytes it would read, and refuses the same
// damaged bytes whether it reads them or steps over them.
#include <flexible_type/serialized_value_reader.hpp>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <serialization/serialize.hpp>

using namespace orvane;

namespace {

std::string save(const flexible_type& v) {
  std::vector<char> buf;
  oarchive oarc(buf);
  oarc << v;
  return std::string(buf.data(), oarc.offset);
}

std::string u64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

flexible_type loaded(const std::string& b) {
  iarchive iarc(b.data(), b.size());
  flexible_type v;
  iarc >> v;
  return v;
}

// What a refusal says, or "" when there is none.
template <typename F>
std::string refusal(F&& read) {
  try {
    read();
  } catch (const serialized_value_error& e) {
    return e.what();
  }
  return "";
}

// Values of every kind, nested, and in the legacy layout: a current list
// holding a legacy string (auxiliary word 9090909) and a legacy dict.
std::vector<std::string> stored_values() {
  std::vector<std::string> stored;
  for (const flexible_type& v :
       {flexible_type(5), flexible_type(-1.5), flexible_type("abc"),
        flexible_type(std::string(40, 'x')),
        flexible_type(flex_vec{1, 2}), flexible_type(flex_date_time(9, 2)), FLEX_UNDEFINED,
        flexible_type(flex_image("\x01\x02", 1, 2, 1, 2, 1, 2)),
        flexible_type(flex_list{1, "k", flex_list{}, flex_dict{{"a", flex_vec{}}}, FLEX_UNDEFINED}),
        flexible_type(flex_dict{{"k", 1}, {2.5, flex_list{"v"}}})}) {
    stored.push_back(save(v));
  }
  stored.push_back("\x84" + u64(2) + std::string("\x02\x09\x09\x09\x09", 5) + u64(2) + "hi" + "\x80" + u64(3));
  stored.push_back(std::string("\x05\x01\x00\x00\x00", 5) + u64(1) + "\x87" + std::string("\x07\x00\x00\x00\x00", 5));
  return stored;
}

}  // namespace

TEST(SerializedValueReader, ReadsWhatArchiveLoadingReadsAndStepsOverTheSameBytes) {
  short_string_cache strings;
  for (const std::string& b : stored_values()) {
    SCOPED_TRACE(::testing::PrintToString(b));
    for (short_string_cache* cache : {static_cast<short_string_cache*>(nullptr), &strings}) {
      serialized_value_reader reader(b.data(), b.size(), "the test", cache);
      flexible_type v("stale");
      reader.build(v);
      EXPECT_EQ(reader.offset(), b.size());
      const flexible_type expected = loaded(b);
      EXPECT_EQ(save(v), save(expected));
      EXPECT_EQ(v.get_aux_word(), expected.get_aux_word());
      if (v.get_type() == flex_type_enum::LIST) {
        EXPECT_EQ(v.get<flex_list>()[0].get_aux_word(), expected.get<flex_list>()[0].get_aux_word());
      }
    }
    serialized_value_reader checker(b.data(), b.size(), "the test");
    checker.check();
    EXPECT_EQ(checker.offset(), b.size());
  }
}

TEST(SerializedValueReader, ShortStringsMetAgainShareOneValue) {
  const std::string b = save(flexible_type(flex_list{"key", "key", std::string(17, 'y'), std::string(17, 'y')}));
  short_string_cache strings;
  serialized_value_reader reader(b.data(), b.size(), "the test", &strings);
  flexible_type v;
  reader.build(v);
  const flex_list& l = v.get<flex_list>();
  EXPECT_EQ(l[0].get<flex_string>(), "key");
  // Held by both elements and the cache; longer strings are made apart.
  EXPECT_EQ(l[0].payload_use_count(), 3u);
  EXPECT_EQ(l[2].payload_use_count(), 1u);
}

TEST(SerializedValueReader, DamagedBytesAreRefusedAlikeWhetherReadOrSteppedOver) {
  std::vector<std::pair<std::string, std::string>> damaged = {
      {"\x8F", "unknown kind in serialised value"},
      {std::string("\x0A\x00\x00\x00\x00", 5), "unknown kind in serialised value"},
      {"\x83" + u64(uint64_t(1) << 61), "serialised vector longer than the test"},
      {"\x84" + u64(2) + "\x87", "serialised list longer than the test"},
      {"\x84" + u64(2) + "\x87\x82", "serialised value ends early"},
      {"\x85" + u64(1) + "\x87\x80\x01", "serialised value ends early"},
      {"\x85" + u64(uint64_t(1) << 62) + "\x87\x87", "serialised list longer than the test"},
      // A nested count may not claim the bytes of the values still owed
      // around it: the outer list's second element, the dict entry's value.
      {"\x84" + u64(2) + "\x84" + u64(2) + "\x87\x87", "serialised list longer than the test"},
      {"\x85" + u64(1) + "\x84" + u64(2) + "\x87\x87", "serialised list longer than the test"},
      {"\x82" + u64(4) + "abc", "serialised value ends early"},
      {"\x88" + std::string(33, '\0') + u64(3) + "ab", "serialised value ends early"},
  };
  std::string deep;
  for (size_t i = 0; i < FLEX_MAX_NESTING_DEPTH + 1; ++i) deep += "\x84" + u64(1);
  damaged.push_back({deep + "\x87", "values nested too deeply"});
  // Every cut of a whole value.
  for (const std::string& b : stored_values()) {
    for (size_t cut = 0; cut < b.size(); ++cut) damaged.push_back({b.substr(0, cut), ""});
  }
  for (const auto& d : damaged) {
    SCOPED_TRACE(::testing::PrintToString(d.first));
    serialized_value_reader reader(d.first.data(), d.first.size(), "the test");
    flexible_type v;
    const std::string built = refusal([&] { reader.build(v); });
    serialized_value_reader checker(d.first.data(), d.first.size(), "the test");
    EXPECT_EQ(refusal([&] { checker.check(); }), built);
    EXPECT_NE(built, "");
    if (!d.second.empty()) EXPECT_EQ(built, d.second);
  }
}
