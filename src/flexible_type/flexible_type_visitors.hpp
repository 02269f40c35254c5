#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_VISITORS_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_VISITORS_HPP

// The visitors behind text forms, hashing, equality and soft assignment.
// Included by flexible_type.hpp; the bodies live in the matching sources.

#include <cstdint>
#include <string>

#include <flexible_type/flexible_type_base_types.hpp>

namespace orvane {
namespace flexible_type_impl {

// ---- text forms (flexible_type_text.cpp) -----------------------------------

// The text form of each kind: what the logger prints, what a conversion to
// a string gives, and what conversion errors quote.
struct get_string_visitor {
  std::string operator()(const flex_int& i) const { return std::to_string(i); }
  std::string operator()(const flex_float& d) const;
  std::string operator()(const flex_string& s) const { return s; }
  std::string operator()(const flex_vec& v) const;
  std::string operator()(const flex_list& l) const;
  std::string operator()(const flex_dict& d) const;
  std::string operator()(const flex_date_time& dt) const;
  std::string operator()(const flex_undefined&) const { return std::string(); }
  std::string operator()(const flex_image& img) const;
};

// A calendar time, proleptic Gregorian, whole seconds.
struct civil_time {
  int64_t year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// 1970-01-01 00:00:00 plus the given seconds (any int64).
civil_time my_from_time_t(int64_t seconds);
// Whole seconds from 1970-01-01 00:00:00 to the given time.
int64_t my_to_time_t(const civil_time& t);
// Wall-clock time of the stored zone in ISO basic form, "YYYYMMDDTHHMMSS".
// Years outside 1400..10000 throw std::out_of_range
// "Year is out of valid range: 1400..10000".
std::string date_time_to_string(const flex_date_time& dt);
// The longest text date_time_to_string gives (five year digits for 10000).
constexpr size_t DATE_TIME_TEXT_MAX = 16;
// Writes the same text for a civil time whose year is in 1400..10000 into
// `out` (room for DATE_TIME_TEXT_MAX bytes) and returns its length.
size_t write_date_time_text(const civil_time& t, char* out);

// ---- soft assignment (flexible_type_soft_assign.cpp) -------------------------

// Converts the source content into the target's kind; the target keeps its
// kind. Pairs without a rule fail with "Invalid type conversion".
struct soft_assignment_visitor {
  template <typename Target, typename Source>
  void operator()(Target&, const Source&) const {
    fail();
  }
  void operator()(flex_int& t, const flex_int& s) const { t = s; }
  void operator()(flex_int& t, const flex_float& s) const;
  void operator()(flex_int& t, const flex_date_time& s) const { t = s.posix_timestamp(); }
  void operator()(flex_float& t, const flex_int& s) const { t = static_cast<flex_float>(s); }
  void operator()(flex_float& t, const flex_float& s) const { t = s; }
  void operator()(flex_float& t, const flex_date_time& s) const {
    t = static_cast<flex_float>(s.posix_timestamp());
  }
  void operator()(flex_string& t, const flex_int& s) const;
  void operator()(flex_string& t, const flex_float& s) const;
  void operator()(flex_string& t, const flex_string& s) const;
  void operator()(flex_string& t, const flex_vec& s) const;
  void operator()(flex_string& t, const flex_list& s) const;
  void operator()(flex_string& t, const flex_dict& s) const;
  void operator()(flex_string& t, const flex_date_time& s) const;
  void operator()(flex_string& t, const flex_undefined& s) const;
  void operator()(flex_string& t, const flex_image& s) const;
  void operator()(flex_vec& t, const flex_vec& s) const;
  void operator()(flex_vec& t, const flex_image& s) const;
  void operator()(flex_list& t, const flex_vec& s) const;
  void operator()(flex_list& t, const flex_list& s) const;
  void operator()(flex_dict& t, const flex_dict& s) const;
  void operator()(flex_date_time& t, const flex_int& s) const { t.set_posix_timestamp(s); }
  void operator()(flex_date_time& t, const flex_float& s) const;
  void operator()(flex_date_time& t, const flex_date_time& s) const { t = s; }
  void operator()(flex_undefined&, const flex_undefined&) const {}
  // Not reached from the column writers (same kinds are stored unchanged);
  // a plain copy is what a caller would expect.
  void operator()(flex_image& t, const flex_image& s) const;

 private:
  [[noreturn]] static void fail();
};

// Content to a numeric vector; an image must be a RAW_ARRAY image.
struct get_vec_visitor {
  template <typename T>
  flex_vec operator()(const T&) const {
    fail();
  }
  flex_vec operator()(const flex_vec& v) const { return v; }
  flex_vec operator()(const flex_image& img) const;

 private:
  [[noreturn]] static void fail();
};

// ---- hashing (flexible_type_hash.cpp) ----------------------------------------

struct city_hash_visitor {
  uint64_t operator()(const flex_int& i) const;
  uint64_t operator()(const flex_float& d) const;
  uint64_t operator()(const flex_string& s) const;
  uint64_t operator()(const flex_vec& v) const;
  uint64_t operator()(const flex_list& l) const;
  uint64_t operator()(const flex_dict& d) const;
  uint64_t operator()(const flex_date_time& dt) const;
  uint64_t operator()(const flex_undefined&) const { return 0; }
  uint64_t operator()(const flex_image&) const { return 0; }
};

// Results are (low, high).
struct city_hash128_visitor {
  std::pair<uint64_t, uint64_t> operator()(const flex_int& i) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_float& d) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_string& s) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_vec& v) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_list& l) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_dict& d) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_date_time& dt) const;
  std::pair<uint64_t, uint64_t> operator()(const flex_undefined&) const { return {0, 0}; }
  std::pair<uint64_t, uint64_t> operator()(const flex_image&) const { return {0, 0}; }
};

// ---- equality (flexible_type_equality.cpp) ---------------------------------

// Exact equality (no tolerance despite the name). Numbers compare across the
// integer, float and date-time kinds; lists by position; dicts as multisets;
// an image equals nothing, itself included.
struct approx_equality_operator {
  template <typename T, typename U>
  bool operator()(const T&, const U&) const {
    return false;
  }
  bool operator()(const flex_int& a, const flex_int& b) const { return a == b; }
  bool operator()(const flex_int& a, const flex_float& b) const {
    return static_cast<flex_float>(a) == b;
  }
  bool operator()(const flex_float& a, const flex_int& b) const {
    return a == static_cast<flex_float>(b);
  }
  bool operator()(const flex_float& a, const flex_float& b) const { return a == b; }
  bool operator()(const flex_int& a, const flex_date_time& b) const {
    return a == b.posix_timestamp();
  }
  bool operator()(const flex_date_time& a, const flex_int& b) const {
    return a.posix_timestamp() == b;
  }
  bool operator()(const flex_date_time& a, const flex_date_time& b) const {
    return a.posix_timestamp() == b.posix_timestamp();
  }
  bool operator()(const flex_string& a, const flex_string& b) const { return a == b; }
  bool operator()(const flex_vec& a, const flex_vec& b) const;
  bool operator()(const flex_list& a, const flex_list& b) const;
  bool operator()(const flex_dict& a, const flex_dict& b) const;
  bool operator()(const flex_undefined&, const flex_undefined&) const { return true; }
};

}  // namespace flexible_type_impl
}  // namespace orvane

#endif
