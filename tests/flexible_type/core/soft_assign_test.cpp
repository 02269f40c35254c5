/*
 * Checks soft_assign, which converts a source value into the kind the target already holds,
 * against a table of source and target pairs. Pairs with no rule must throw "Invalid type
 * conversion" and leave the target's kind as it was. Further tests check three more things: a
 * target that shares its payload gets its own copy before it changes, even when the conversion
 * then fails; a source stored inside the target converts correctly; and to<T>() follows the same
 * rules.
 */
#include <flexible_type/flexible_type.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

namespace {
// Returns the text of whatever fn throws, whether a char pointer, a string or a standard
// exception, so that tests can compare messages however they were raised. When fn returns normally
// it gives "<nothing thrown>", which fails any comparison with an expected message.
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

// The target starts as the zero value of its kind and is then converted from source, so the
// result's kind is target unless soft_assign throws.
flexible_type soft(flex_type_enum target, const flexible_type& source) {
  flexible_type t(target);
  t.soft_assign(source);
  return t;
}

const int64_t INT64_LOWEST = std::numeric_limits<int64_t>::min();
}  // namespace

TEST(SoftAssign, ConvertingRules) {
  struct Case {
    flex_type_enum target;
    flexible_type source;
    flexible_type expected;
  };
  const double nan = std::nan("");
  // Floats become integers by truncating toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN,
  // ±1e300 and ±2^63 all give INT64_LOWEST, while 9223372036854774784.0 is kept as it is. The
  // integer 2^53+1 becomes 9007199254740992.0 because a double cannot hold it exactly. A date-time
  // built from 2^56 seconds comes out equal to flex_date_time(0).
  const std::vector<Case> cases = {
      {flex_type_enum::INTEGER, 2.9, 2},
      {flex_type_enum::INTEGER, -2.9, -2},
      {flex_type_enum::INTEGER, nan, INT64_LOWEST},
      {flex_type_enum::INTEGER, 1e300, INT64_LOWEST},
      {flex_type_enum::INTEGER, -1e300, INT64_LOWEST},
      {flex_type_enum::INTEGER, 9223372036854775808.0, INT64_LOWEST},
      {flex_type_enum::INTEGER, -9223372036854775808.0, INT64_LOWEST},
      {flex_type_enum::INTEGER, 9223372036854774784.0, int64_t(9223372036854774784LL)},
      {flex_type_enum::INTEGER, flex_date_time(-5, 3), -5},
      {flex_type_enum::FLOAT, (int64_t(1) << 53) + 1, 9007199254740992.0},
      {flex_type_enum::FLOAT, flex_date_time(-7, 1), -7.0},
      {flex_type_enum::STRING, 0.1, "0.1"},
      {flex_type_enum::STRING, 1e20, "1e+20"},
      {flex_type_enum::STRING, -42, "-42"},
      {flex_type_enum::STRING, FLEX_UNDEFINED, ""},
      {flex_type_enum::STRING, flex_vec{1.5, 2.0}, "[1.5 2]"},
      {flex_type_enum::STRING, flex_dict{{1, 2}}, "{1:2}"},
      {flex_type_enum::STRING, flex_date_time(0), "19700101T000000"},
      {flex_type_enum::LIST, flex_vec{1.5, 2.0}, flex_list{1.5, 2.0}},
      {flex_type_enum::LIST, flex_list{1, "a"}, flex_list{1, "a"}},
      {flex_type_enum::VECTOR, flex_image("\x00\x80\xff", 1, 3, 1, 3, 0, 2), flex_vec{0, 128, 255}},
      {flex_type_enum::VECTOR, flex_image("", 0, 0, 0, 0, 0, 2), flex_vec{}},
      {flex_type_enum::DICT, flex_dict{{"a", 1}}, flex_dict{{"a", 1}}},
      {flex_type_enum::DATETIME, int64_t(1) << 56, flex_date_time(0)},
      {flex_type_enum::DATETIME, 2.9, flex_date_time(2)},
      {flex_type_enum::UNDEFINED, FLEX_UNDEFINED, FLEX_UNDEFINED},
  };
  flexible_type img(flex_type_enum::IMAGE);
  // An image target only takes an image; the stored data size of 2 shows that the two bytes
  // arrived.
  img.soft_assign(flex_image("ab", 1, 2, 1, 2, 0, 2));
  EXPECT_EQ(img.get<flex_image>().m_image_data_size, 2u);
  // The case index goes into each failure message, so a failing row can be found in the table.
  for (size_t i = 0; i < cases.size(); ++i) {
    flexible_type got = soft(cases[i].target, cases[i].source);
    EXPECT_EQ(got.get_type(), cases[i].target) << i;
    EXPECT_EQ(got, cases[i].expected) << i << ": " << got;
  }
  // Float elements in the list from a vector.
  auto l = soft(flex_type_enum::LIST, flex_vec{1.0});
  // A vector converted to a list keeps each element a FLOAT, even whole numbers such as 1.0.
  EXPECT_EQ(l.get<flex_list>()[0].get_type(), flex_type_enum::FLOAT);
  // A date-time target keeps its zone byte.
  flexible_type dt(flex_date_time(0, 4));
  // Converting 9 into a date-time at zone 4 replaces only the seconds and keeps the zone byte.
  dt.soft_assign(9);
  EXPECT_EQ(dt.get<flex_date_time>().tz_offset(), 4);
  EXPECT_EQ(dt.get<flex_date_time>().posix_timestamp(), 9);
}

TEST(SoftAssign, PairsWithoutARuleFail) {
  struct Case {
    flex_type_enum target;
    flexible_type source;
  };
  // No rule applies to any of these pairs. For example, the string "5" is not parsed into an
  // integer, and a list of floats is not turned into a vector.
  const std::vector<Case> cases = {
      {flex_type_enum::INTEGER, FLEX_UNDEFINED}, {flex_type_enum::INTEGER, "5"},
      {flex_type_enum::VECTOR, flex_list{1.0}},  {flex_type_enum::LIST, flex_dict{}},
      {flex_type_enum::UNDEFINED, 1},            {flex_type_enum::IMAGE, flex_vec{}},
      {flex_type_enum::FLOAT, flex_vec{}},       {flex_type_enum::DATETIME, "x"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    flexible_type t(cases[i].target);
    EXPECT_EQ(thrown_text([&] { t.soft_assign(cases[i].source); }), "Invalid type conversion") << i;
    // After the throw the target still holds the kind it was created with.
    EXPECT_EQ(t.get_type(), cases[i].target);
  }
}

TEST(SoftAssign, EncodedImageIntoVectorFailsTheCheck) {
  flexible_type t(flex_type_enum::VECTOR);
  t.mutable_get<flex_vec>().push_back(7);
  // An image whose last constructor argument is 3, unlike the 2 used in the converting cases,
  // fails an internal assertion instead of raising the conversion message, and the vector keeps
  // its earlier contents {7}.
  EXPECT_EQ(thrown_text([&] { t.soft_assign(flex_image("ab", 1, 2, 1, 2, 0, 3)); }),
            "assertion failure");
  EXPECT_EQ(t.get<flex_vec>(), flex_vec{7});
}

TEST(SoftAssign, SharedTargetIsCopiedFirst) {
  flexible_type a("old");
  flexible_type b(a);
  // b shares a's payload, so soft_assign must detach b before writing, or a would also read "new".
  b.soft_assign("new");
  EXPECT_EQ(a.get<flex_string>(), "old");
  EXPECT_EQ(b.get<flex_string>(), "new");

  // A failing rule still leaves the target with a private payload.
  flexible_type c(flex_list{1});
  flexible_type d(c);
  // The list-to-dict conversion throws only after d has detached from c, so each ends as the sole
  // holder with a use count of 1.
  EXPECT_ANY_THROW(d.soft_assign(flex_dict{}));
  EXPECT_EQ(c.payload_use_count(), 1u);
  EXPECT_EQ(d.payload_use_count(), 1u);
}

TEST(SoftAssign, SourceInsideTheTargetIsSafe) {
  flexible_type v(flex_list{flex_list{1, 2}, 3});
  // The source is an element of v's own list, so it must be read before v's payload is replaced;
  // otherwise it would be read from released storage.
  v.soft_assign(v.get<flex_list>()[0]);
  EXPECT_EQ(v, (flexible_type(flex_list{1, 2})));
  flexible_type s(flex_type_enum::STRING);
  // Converting a string value into itself leaves its empty text unchanged.
  s.soft_assign(s);
  EXPECT_EQ(s.get<flex_string>(), "");
}

TEST(SoftAssign, ToConversions) {
  // to<T>() also reaches native types such as int and float. A string still does not convert to an
  // integer, as the last line shows.
  EXPECT_EQ(flexible_type(2.9).to<flex_int>(), 2);
  EXPECT_EQ(flexible_type(3).to<flex_float>(), 3.0);
  EXPECT_EQ(flexible_type(7).to<int>(), 7);
  EXPECT_EQ(flexible_type(2.5).to<float>(), 2.5f);
  EXPECT_EQ(flexible_type(flex_vec{1, 2}).to<flex_list>().size(), 2u);
  EXPECT_EQ(flexible_type(-3).to<flex_string>(), "-3");
  EXPECT_ANY_THROW(flexible_type("5").to<flex_int>());
}
