// Text forms of values, and the civil-calendar conversion behind the
// date-time text.

#include <flexible_type/flexible_type.hpp>

#include <sstream>
#include <stdexcept>

#include <util/tostr.hpp>

namespace orvane {
namespace flexible_type_impl {

namespace {

// Text of a value inside a list or dict: strings between double quotes
// (nothing escaped), everything else by its top-level form.
void append_element(std::string& out, const flexible_type& v) {
  if (v.get_type() == flex_type_enum::STRING) {
    out += '"';
    out += v.get<flex_string>();
    out += '"';
  } else {
    out += v.apply_visitor(get_string_visitor());
  }
}

// Number of seconds in one day. It splits a POSIX time into a day count and a time of day.
constexpr int64_t SECONDS_PER_DAY = 86400;

// C++ division truncates toward zero, and this rounds toward negative infinity instead. For
// floor_div(-1, 86400), q starts at 0, the remainder is nonzero and the signs differ, so q becomes
// -1, the day before the epoch.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (era-based, exact for
// every int64 day count whose year fits in int64).
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  // Shifts the count so that day 0 is a 1 March, which puts the leap day last in each counted
  // year; 146097 is the number of days in one 400-year Gregorian cycle.
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  // Removes the leap days before dividing by 365: one per 1460-day block of four years, one back
  // per 36524-day century, and one for the era's final day, 146096.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  // Months are counted from March, with 153 days in each five-month run. doy 306 gives mp 10,
  // which is month 1, and d is 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;                          // [0, 11]
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the counted year that began the previous March, so the civil
  // year is one higher.
  if (m <= 2) ++y;
}

int64_t days_from_civil(int64_t y, int m, int d) {
  // Inverse of civil_from_days. For year 1970, month 1, day 1: y becomes 1969, era 4, yoe 369, mp
  // 10 and doy 306, so doe is 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = m > 2 ? m - 3 : m + 9;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string get_string_visitor::operator()(const flex_float& d) const { return tostr(d); }

// Elements are separated by spaces and printed by the stream's default formatting, not by tostr as
// a lone float is.
std::string get_string_visitor::operator()(const flex_vec& v) const {
  std::ostringstream out;
  out << '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out << ' ';
    out << v[i];
  }
  out << ']';
  return out.str();
}

std::string get_string_visitor::operator()(const flex_list& l) const {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out += ',';
    append_element(out, l[i]);
  }
  out += ']';
  return out;
}

std::string get_string_visitor::operator()(const flex_dict& d) const {
  std::string out = "{";
  for (size_t i = 0; i < d.size(); ++i) {
    // Entries are separated by ", " while list elements use a bare ",", and each key is joined to
    // its value by ':'.
    if (i > 0) out += ", ";
    append_element(out, d[i].first);
    out += ':';
    append_element(out, d[i].second);
  }
  out += '}';
  return out;
}

std::string get_string_visitor::operator()(const flex_date_time& dt) const {
  return date_time_to_string(dt);
}

std::string get_string_visitor::operator()(const flex_image& img) const {
  return "Height: " + std::to_string(img.m_height) + " Width: " + std::to_string(img.m_width);
}

civil_time my_from_time_t(int64_t seconds) {
  civil_time t;
  // Floor division keeps rest in [0, 86399] for negative input. Seconds -1 gives day -1 and rest
  // 86399, which is 23:59:59.
  const int64_t days = floor_div(seconds, SECONDS_PER_DAY);
  const int64_t rest = seconds - days * SECONDS_PER_DAY;  // [0, 86399]
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

int64_t my_to_time_t(const civil_time& t) {
  return days_from_civil(t.year, t.month, t.day) * SECONDS_PER_DAY + t.hour * 3600 +
         t.minute * 60 + t.second;
}

std::string date_time_to_string(const flex_date_time& dt) {
  // Seconds fit in 56 bits and the zone shift in 19, so the sum cannot overflow.
  const civil_time t = my_from_time_t(dt.shifted_posix_timestamp());
  // Keeps the year inside what write_date_time_text can format: four digits, or five for 10000.
  if (t.year < 1400 || t.year > 10000) {
    throw std::out_of_range("Year is out of valid range: 1400..10000");
  }
  // The buffer is not NUL-terminated; the returned length alone bounds the string.
  char buf[DATE_TIME_TEXT_MAX];
  return std::string(buf, write_date_time_text(t, buf));
}

size_t write_date_time_text(const civil_time& t, char* out) {
  // Fixed-width fields written by hand: this runs for every exported
  // date-time cell.
  char* p = out;
  int64_t year = t.year;
  if (year >= 10000) *p++ = static_cast<char>('0' + year / 10000);
  *p++ = static_cast<char>('0' + year / 1000 % 10);
  *p++ = static_cast<char>('0' + year / 100 % 10);
  *p++ = static_cast<char>('0' + year / 10 % 10);
  *p++ = static_cast<char>('0' + year % 10);
  // Each field is written as exactly two digits, so month 3 becomes "03". The whole text is 15
  // characters, or 16 when the year is 10000.
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(t.month);
  two(t.day);
  *p++ = 'T';
  two(t.hour);
  two(t.minute);
  two(t.second);
  return static_cast<size_t>(p - out);
}

}  // namespace flexible_type_impl
}  // namespace orvane
