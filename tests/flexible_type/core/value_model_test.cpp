/*
 * Checks the basic value model of flexible_type. A value is 16 bytes, and its kind is fixed by how
 * it is built. Strings, vectors, lists and dicts are payloads shared between copies through a use
 * count, and a payload is copied only when a holder asks for mutable access while others still
 * share it. Tests cover defaults and zero values, self and element assignment, moves, the is_zero
 * and is_na rules, dict erase, kind names and convertibility, wrong-kind access, raw words, and
 * copying shared payloads on several threads at once.
 */
#include <flexible_type/flexible_type.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Returns the text of whatever fn throws, whether a char pointer, a string or a standard
// exception, or "<nothing thrown>" when fn returns normally.
std::string thrown_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const char* s) {
    return s;
  } catch (const std::string& s) {
    return s;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

}  // namespace

// Pins the size at 16 bytes, so any change that grows the value stops compilation here.
static_assert(sizeof(flexible_type) == 16, "value size");

// A default value is INTEGER 0 with its aux word also 0.
TEST(ValueModel, DefaultIsIntegerZero) {
  flexible_type v;
  EXPECT_EQ(v.get_type(), flex_type_enum::INTEGER);
  EXPECT_EQ(v.get<flex_int>(), 0);
  EXPECT_EQ(v.get_aux_word(), 0u);
}

TEST(ValueModel, ConstructionFromKindGivesZeroValues) {
  struct Case {
    flex_type_enum kind;
    bool zero;
  };
  // DATETIME is left out of this loop because is_zero throws "Unexpected type!" for it; its zero
  // value is checked through raw_word instead.
  for (auto k : {flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING,
                 flex_type_enum::VECTOR, flex_type_enum::LIST, flex_type_enum::DICT,
                 flex_type_enum::UNDEFINED, flex_type_enum::IMAGE}) {
    flexible_type v(k);
    EXPECT_EQ(v.get_type(), k);
    EXPECT_TRUE(v.is_zero()) << flex_type_enum_to_name(k);
  }
  flexible_type dt(flex_type_enum::DATETIME);
  EXPECT_EQ(dt.raw_word(), 0u);
  flexible_type img(flex_type_enum::IMAGE);
  EXPECT_EQ(img.get<flex_image>().m_format, Format::UNDEFINED);
  EXPECT_EQ(img.get<flex_image>().get_image_data(), nullptr);
}

TEST(ValueModel, NativeConstructionPicksTheKind) {
  EXPECT_EQ(flexible_type(int64_t(5)).get_type(), flex_type_enum::INTEGER);
  // An unsigned argument such as 5u still makes an INTEGER.
  EXPECT_EQ(flexible_type(5u).get_type(), flex_type_enum::INTEGER);
  EXPECT_EQ(flexible_type(2.5).get_type(), flex_type_enum::FLOAT);
  EXPECT_EQ(flexible_type("abc").get_type(), flex_type_enum::STRING);
  EXPECT_EQ(flexible_type(std::string("abc")).get_type(), flex_type_enum::STRING);
  EXPECT_EQ(flexible_type(flex_vec{1, 2}).get_type(), flex_type_enum::VECTOR);
  EXPECT_EQ(flexible_type(flex_list{1, "a"}).get_type(), flex_type_enum::LIST);
  EXPECT_EQ(flexible_type(flex_dict{{1, 2}}).get_type(), flex_type_enum::DICT);
  EXPECT_EQ(flexible_type(flex_date_time(7, 2)).get_type(), flex_type_enum::DATETIME);
  EXPECT_EQ(flexible_type(flex_image()).get_type(), flex_type_enum::IMAGE);
  EXPECT_EQ(FLEX_UNDEFINED.get_type(), flex_type_enum::UNDEFINED);
  EXPECT_EQ(FLEX_UNDEFINED.raw_word(), 0u);
  // A null C string gives the empty string instead of failing.
  EXPECT_EQ(flexible_type(static_cast<const char*>(nullptr)).get<flex_string>(), "");
}

TEST(ValueModel, CopyOnWriteIsolatesCopies) {
  flexible_type a("hello");
  EXPECT_EQ(a.payload_use_count(), 1u);
  flexible_type b(a);
  EXPECT_EQ(a.payload_use_count(), 2u);
  // The copy shares storage: both values see the same address, and the count is 2.
  EXPECT_EQ(&a.get<flex_string>(), &b.get<flex_string>());  // shared, not copied

  // b asks for mutable access while a still shares the payload, so b detaches first; afterwards
  // each is the sole holder of its own text.
  b.mutable_get<flex_string>() += " world";
  EXPECT_EQ(a.get<flex_string>(), "hello");
  EXPECT_EQ(b.get<flex_string>(), "hello world");
  EXPECT_EQ(a.payload_use_count(), 1u);
  EXPECT_EQ(b.payload_use_count(), 1u);
}

TEST(ValueModel, NestedPayloadsAreSharedByListCopies) {
  flexible_type inner("x");
  flexible_type outer(flex_list{inner, 1});
  // Putting inner into the list shares its payload, so the count is 2.
  EXPECT_EQ(inner.payload_use_count(), 2u);
  flexible_type copy(outer);
  // copy's mutable_get duplicates the list of elements, but the elements still share inner's
  // string, so the count reaches 3 while outer keeps 1 at index 1.
  copy.mutable_get<flex_list>()[1] = 2;  // copies the list, shares the string
  EXPECT_EQ(inner.payload_use_count(), 3u);
  EXPECT_EQ(outer.get<flex_list>()[1].get<flex_int>(), 1);
  EXPECT_EQ(copy.get<flex_list>()[1].get<flex_int>(), 2);
}

TEST(ValueModel, SelfAssignmentChangesNothing) {
  flexible_type a("s");
  flexible_type& ref = a;
  // Copy self-assignment must leave the use count at 1, and self move-assignment must not empty
  // the value.
  a = ref;
  EXPECT_EQ(a.payload_use_count(), 1u);
  EXPECT_EQ(a.get<flex_string>(), "s");
  a = std::move(ref);
  EXPECT_EQ(a.get<flex_string>(), "s");
}

TEST(ValueModel, AssigningAnElementOfItselfIsSafe) {
  {
    flexible_type v(flex_list{flexible_type("first"), 2});
    // The element must be taken before v's old list is released, or it would be read from released
    // storage. The count ends at 1 because the list that held the other reference is gone.
    v = v.get<flex_list>()[0];
    ASSERT_EQ(v.get_type(), flex_type_enum::STRING);
    EXPECT_EQ(v.get<flex_string>(), "first");
    EXPECT_EQ(v.payload_use_count(), 1u);
  }
  {
    flexible_type v(flex_list{flex_list{1, 2}});
    // mutable_get does not copy here because v is the sole holder of its list, so the move takes
    // the inner list itself.
    v = std::move(v.mutable_get<flex_list>()[0]);
    ASSERT_EQ(v.get_type(), flex_type_enum::LIST);
    EXPECT_EQ(v.get<flex_list>().size(), 2u);
  }
  {
    flexible_type d(flex_dict{{"k", flex_vec{1, 2}}});
    d = d.get<flex_dict>()[0].second;
    EXPECT_EQ(d.get<flex_vec>(), (flex_vec{1, 2}));
  }
}

TEST(ValueModel, MoveLeavesSourceInteger) {
  flexible_type a("x");
  flexible_type b(std::move(a));
  // A moved-from value is left as an INTEGER, like a default value, and the payload keeps a single
  // holder.
  EXPECT_EQ(a.get_type(), flex_type_enum::INTEGER);
  EXPECT_EQ(b.get<flex_string>(), "x");
  EXPECT_EQ(b.payload_use_count(), 1u);
}

TEST(ValueModel, IsZeroTable) {
  struct Case {
    flexible_type v;
    bool zero;
  };
  // A value counts as zero when it is zero, empty or undefined: -0.0 counts and NaN does not, the
  // empty string and empty containers count, and a default image counts while an image with data
  // does not.
  std::vector<Case> cases = {
      {0, true},
      {0.0, true},
      {-0.0, true},
      {std::nan(""), false},
      {1, false},
      {"", true},
      {" ", false},
      {flex_vec{}, true},
      {flex_list{}, true},
      {flex_dict{}, true},
      {FLEX_UNDEFINED, true},
      {flex_image(), true},
      {flex_image("ab", 1, 2, 1, 2, 0, 2), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].v.is_zero(), cases[i].zero) << i;
  // Date-times have no zero rule, so is_zero throws for them.
  EXPECT_EQ(thrown_text([] { flexible_type(flex_date_time(0)).is_zero(); }), "Unexpected type!");
}

TEST(ValueModel, IsNa) {
  // Only undefined values and NaN floats count as missing; the string "nan", an empty list and 0
  // do not.
  EXPECT_TRUE(FLEX_UNDEFINED.is_na());
  EXPECT_TRUE(flexible_type(std::nan("")).is_na());
  EXPECT_FALSE(flexible_type("nan").is_na());
  EXPECT_FALSE(flexible_type(flex_list{}).is_na());
  EXPECT_FALSE(flexible_type(0).is_na());
}

TEST(ValueModel, EraseRemovesFirstEqualKey) {
  flexible_type d(flex_dict{{"a", 1}, {"b", 2}, {"a", 3}});
  // erase removes only the first entry whose key equals the argument and keeps the rest in order,
  // so the later "a" entry with value 3 stays.
  d.erase("a");
  ASSERT_EQ(d.get<flex_dict>().size(), 2u);
  EXPECT_EQ(d.get<flex_dict>()[0].first.get<flex_string>(), "b");
  EXPECT_EQ(d.get<flex_dict>()[1].second.get<flex_int>(), 3);

  flexible_type f(flex_dict{{1.0, "x"}});
  f.erase(1);  // the integer 1 equals the float 1.0
  EXPECT_TRUE(f.get<flex_dict>().empty());

  flexible_type untouched(flex_dict{{1, 2}});
  // A key that is absent leaves the dict as it was, without throwing.
  untouched.erase(5);
  EXPECT_EQ(untouched.get<flex_dict>().size(), 1u);

  // The key may be an entry of the dict itself.
  flexible_type self(flex_dict{{"k", 1}});
  // The key is a reference into the dict's own entry, and the entry must still be matched and
  // removed.
  self.erase(self.get<flex_dict>()[0].first);
  EXPECT_TRUE(self.get<flex_dict>().empty());

  flexible_type list(flex_list{1});
  // erase on a kind other than a dict throws.
  EXPECT_EQ(thrown_text([&] { list.erase(1); }), "Invalid type conversion");
}

TEST(ValueModel, KindNamesAndConvertibility) {
  EXPECT_STREQ(flex_type_enum_to_name(flex_type_enum::VECTOR), "array");
  EXPECT_STREQ(flex_type_enum_to_name(flex_type_enum::DICT), "dictionary");
  EXPECT_STREQ(flex_type_enum_to_name(flex_type_enum::UNDEFINED), "NoneType");
  // Any value outside the defined kinds, such as 9 or 255, is named "NoneType", the same as
  // UNDEFINED.
  EXPECT_STREQ(flex_type_enum_to_name(static_cast<flex_type_enum>(9)), "NoneType");
  EXPECT_STREQ(flex_type_enum_to_name(static_cast<flex_type_enum>(255)), "NoneType");
  EXPECT_STREQ(flex_type_enum_to_name(flex_type_enum::IMAGE), "image");

  // Convertibility runs one way: VECTOR converts to LIST but LIST does not convert to VECTOR.
  // IMAGE converts to VECTOR, DATETIME converts to FLOAT, and STRING does not convert to INTEGER.
  EXPECT_TRUE(flex_type_is_convertible(flex_type_enum::VECTOR, flex_type_enum::LIST));
  EXPECT_FALSE(flex_type_is_convertible(flex_type_enum::LIST, flex_type_enum::VECTOR));
  EXPECT_TRUE(flex_type_is_convertible(flex_type_enum::IMAGE, flex_type_enum::VECTOR));
  EXPECT_FALSE(flex_type_is_convertible(flex_type_enum::STRING, flex_type_enum::INTEGER));
  EXPECT_TRUE(flex_type_is_convertible(flex_type_enum::DATETIME, flex_type_enum::FLOAT));
  // Every kind converts into a string.
  for (int k = 0; k < NUM_FLEX_TYPES; ++k) {
    EXPECT_TRUE(flex_type_is_convertible(static_cast<flex_type_enum>(k), flex_type_enum::STRING));
  }
}

TEST(ValueModel, TypedAccessOfTheWrongKindFails) {
  flexible_type s("x");
  // Asking for the wrong kind with get or mutable_get throws and leaves the value unchanged.
  EXPECT_EQ(thrown_text([&] { (void)s.get<flex_int>(); }), "Invalid type conversion");
  EXPECT_EQ(thrown_text([&] { (void)s.mutable_get<flex_list>(); }), "Invalid type conversion");
  EXPECT_EQ(s.get<flex_string>(), "x");
}

TEST(ValueModel, ResetSetUndefinedAndRawWords) {
  flexible_type v("text");
  flexible_type keep(v);
  // reset gives up this value's share of the string, which leaves keep as its sole holder, and
  // makes an empty list.
  v.reset(flex_type_enum::LIST);
  EXPECT_TRUE(v.get<flex_list>().empty());
  EXPECT_EQ(keep.payload_use_count(), 1u);
  v.set_undefined();
  EXPECT_EQ(v.get_type(), flex_type_enum::UNDEFINED);

  // set_raw sets the kind and the word together. 0x3ff0000000000000 is the IEEE 754 bit pattern of
  // 1.0 and 0x4000000000000000 is that of 2.0, while set_raw_word changes only the word.
  v.set_raw(flex_type_enum::FLOAT, 0x3ff0000000000000ULL);
  EXPECT_EQ(v.get<flex_float>(), 1.0);
  v.set_raw_word(0x4000000000000000ULL);
  EXPECT_EQ(v.get<flex_float>(), 2.0);
  v.set_raw(flex_type_enum::DATETIME, flex_date_time(-1, 2).raw_word());
  EXPECT_EQ(v.get<flex_date_time>().posix_timestamp(), -1);
  EXPECT_EQ(v.get<flex_date_time>().tz_offset(), 2);
  // A payload kind such as STRING cannot be set from a raw word.
  EXPECT_EQ(thrown_text([&] { v.set_raw(flex_type_enum::STRING, 0); }), "Invalid type conversion");
}

TEST(ValueModel, SharedPayloadsAcrossThreads) {
  flexible_type shared(flex_list{flexible_type("a"), flex_vec{1, 2, 3}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy and copies it 2000 times, detaching on odd steps by
    // pushing onto the list, so use counts rise and fall on four threads at once.
    threads.emplace_back([shared]() mutable {
      for (int i = 0; i < 2000; ++i) {
        flexible_type c(shared);
        if (i % 2) c.mutable_get<flex_list>().push_back(i);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Once every thread has finished, shared must be the sole holder again and its list must still
  // have two elements.
  EXPECT_EQ(shared.payload_use_count(), 1u);
  EXPECT_EQ(shared.get<flex_list>().size(), 2u);
}
