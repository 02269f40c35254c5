/*
 * Checks the text form of values and requires get_string_visitor and the stream operator to give
 * the same text. Date-times print as yyyymmddThhmmss after being shifted by their zone byte, which
 * counts half hours: zone 2 adds an hour and zone -1 subtracts thirty minutes. A year outside
 * 1400..10000 after the shift throws std::out_of_range. Round trips between seconds and civil time
 * are checked, as is the bit layout of a date-time word.
 */
#include <flexible_type/flexible_type.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;
using flexible_type_impl::date_time_to_string;

namespace {
std::string text(const flexible_type& v) {
  return v.apply_visitor(flexible_type_impl::get_string_visitor());
}

// Seconds of a UTC calendar time.
int64_t utc(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Fills in a civil_time and converts it with my_to_time_t, so the date-time table can name
  // calendar times instead of raw seconds.
  flexible_type_impl::civil_time t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return flexible_type_impl::my_to_time_t(t);
}
}  // namespace

TEST(TextForm, Table) {
  struct Case {
    flexible_type v;
    std::string text;
  };
  // Floats print with six significant digits and no trailing zeros, so 1234567.0 gives
  // 1.23457e+06. Vectors separate elements with spaces, while lists and dict entries use commas.
  // Strings inside lists are quoted without escaping. Undefined prints as nothing, so a list
  // holding one undefined reads as [].
  const std::vector<Case> cases = {
      {-5, "-5"},
      {3.0, "3"},
      {0.1, "0.1"},
      {1234567.0, "1.23457e+06"},
      {1e-5, "1e-05"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {"plain \"text\"", "plain \"text\""},
      {flex_vec{1.0, 2.5, -3.0}, "[1 2.5 -3]"},
      {flex_vec{}, "[]"},
      {flex_list{1, "a\"b,c", 2.5}, "[1,\"a\"b,c\",2.5]"},
      {flex_list{1, FLEX_UNDEFINED, 2}, "[1,,2]"},
      {flex_list{FLEX_UNDEFINED}, "[]"},
      {flex_list{}, "[]"},
      {flex_dict{{1, flex_list{1, 2}}}, "{1:[1,2]}"},
      {flex_dict{{1, 2}, {3, 4}}, "{1:2, 3:4}"},
      {flex_dict{{"k", "v"}}, "{\"k\":\"v\"}"},
      {flex_dict{}, "{}"},
      {FLEX_UNDEFINED, ""},
      {flex_image("", 480, 640, 3, 0, 0, 0), "Height: 480 Width: 640"},
      {flex_date_time(0), "19700101T000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.v), c.text);
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.text);
  }
}

TEST(TextForm, DateTimeTable) {
  struct Case {
    int64_t seconds;
    int zone;
    std::string text;
  };
  // Years from 10000 print with five digits. The 1400 case at zone -1 fails because the half-hour
  // shift moves it into 1399. The 10000-12-31T23:59:59 case at zone 1 fails because its shift
  // moves it into 10001.
  const std::vector<Case> cases = {
      {0, 0, "19700101T000000"},
      {0, 2, "19700101T010000"},
      {0, -1, "19691231T233000"},
      {86399, 0, "19700101T235959"},
      {-1, 0, "19691231T235959"},
      {-86400, 0, "19691231T000000"},
      {951782400, 0, "20000229T000000"},
      {utc(1900, 3, 1), 0, "19000301T000000"},
      {utc(2024, 12, 31, 23, 59, 59), 1, "20250101T002959"},
      {utc(1400, 1, 1), 0, "14000101T000000"},
      {utc(10000, 12, 31, 23, 59, 59), 0, "100001231T235959"},
      {utc(10000, 6, 15, 12), 0, "100000615T120000"},
      {utc(1400, 1, 1), -1, "bad"},  // half an hour before 1400: out of range
      {utc(1399, 12, 31, 23, 59, 59), 0, "bad"},
      {utc(10001, 1, 1), 0, "bad"},
      {utc(10000, 12, 31, 23, 59, 59), 1, "bad"},  // the zone shift leaves the range
      {flex_date_time::MAX_POSIX_TIMESTAMP, 0, "bad"},
      {flex_date_time::MIN_POSIX_TIMESTAMP, -128, "bad"},
  };
  for (const Case& c : cases) {
    flex_date_time dt(c.seconds, c.zone);
    if (c.text == "bad") {
      // Every out-of-range case must throw std::out_of_range with the fixed range message; a case
      // that returns normally is recorded as a failure.
      try {
        date_time_to_string(dt);
        ADD_FAILURE() << c.seconds << " did not throw";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Year is out of valid range: 1400..10000");
      }
    } else {
      EXPECT_EQ(date_time_to_string(dt), c.text) << c.seconds << " zone " << c.zone;
    }
  }
}

TEST(TextForm, CivilConversionRoundTrips) {
  for (int64_t s : {int64_t(0), int64_t(-1), int64_t(951782400), int64_t(-17987443200),
                    int64_t(253402300799), int64_t(1) << 40, -(int64_t(1) << 40)}) {
    // Values both inside and far outside the printable range, such as ±2^40 seconds, must survive
    // the round trip through civil time.
    EXPECT_EQ(flexible_type_impl::my_to_time_t(flexible_type_impl::my_from_time_t(s)), s);
  }
  auto t = flexible_type_impl::my_from_time_t(-1);
  // One second before the epoch falls on 1969-12-31, at second 59.
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.second, 59);
}

TEST(TextForm, DateTimeRecordBits) {
  flex_date_time a(-1, 0);
  // The low 56 bits hold the seconds in two's complement and the top byte holds the zone. So -1 at
  // zone 0 gives 0x00FF…FF, -1 at zone -1 gives all ones, and zone 2 at 0 seconds puts 0x02 in the
  // top byte.
  EXPECT_EQ(a.raw_word(), 0x00FFFFFFFFFFFFFFULL);
  flex_date_time b(-1, -1);
  EXPECT_EQ(b.raw_word(), 0xFFFFFFFFFFFFFFFFULL);
  flex_date_time c(0, 2);
  EXPECT_EQ(c.raw_word(), 0x0200000000000000ULL);
  // 2^55 does not fit the signed 56-bit field, so it reads back as -2^55.
  flex_date_time wrap(int64_t(1) << 55, 0);
  EXPECT_EQ(wrap.posix_timestamp(), -(int64_t(1) << 55));
  flex_date_time keep(5, 3);
  // set_posix_timestamp replaces only the seconds and leaves zone 3 in place.
  keep.set_posix_timestamp(-7);
  EXPECT_EQ(keep.tz_offset(), 3);
  EXPECT_EQ(keep.posix_timestamp(), -7);
}

TEST(TextForm, ToStringUsesTheTextForm) {
  // to<flex_string> gives the same text form, including the zone shift and the empty text for
  // undefined.
  EXPECT_EQ(flexible_type(flex_vec{1.5, 2.0}).to<flex_string>(), "[1.5 2]");
  EXPECT_EQ(flexible_type(flex_date_time(0, 2)).to<flex_string>(), "19700101T010000");
  EXPECT_EQ(FLEX_UNDEFINED.to<flex_string>(), "");
}
