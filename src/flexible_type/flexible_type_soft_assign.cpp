// Converting assignment: a value stored into a target of another kind takes
// the target's kind.

#include <flexible_type/flexible_type.hpp>

#include <cmath>

#include <logger/assertions.hpp>
#include <util/tostr.hpp>

namespace orvane {
namespace flexible_type_impl {

void soft_assignment_visitor::fail() {
  flexible_type_fail(false);
  throw "Invalid type conversion";  // not reached
}

void get_vec_visitor::fail() {
  flexible_type_fail(false);
  throw "Invalid type conversion";  // not reached
}

namespace {
// Truncation toward zero; NaN and anything outside int64 give INT64_MIN.
flex_int truncate_to_int(flex_float d) {
  // 2^63 is exactly representable; every double below it truncates into range.
  constexpr double two63 = 9223372036854775808.0;
  // The range test must come before the cast, because casting an out-of-range double to int64 is
  // undefined. For example, 3.9 gives 3, -3.9 gives -3, and 1e19 or NaN gives INT64_MIN.
  if (std::isnan(d) || d < -two63 || d >= two63) return INT64_MIN;
  return static_cast<flex_int>(d);
}
}  // namespace

void soft_assignment_visitor::operator()(flex_int& t, const flex_float& s) const {
  // Float to integer always goes through truncate_to_int, so the target never receives an
  // undefined cast result.
  t = truncate_to_int(s);
}

// Numbers become their text through tostr.
void soft_assignment_visitor::operator()(flex_string& t, const flex_int& s) const { t = tostr(s); }
void soft_assignment_visitor::operator()(flex_string& t, const flex_float& s) const {
  t = tostr(s);
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_string& s) const { t = s; }
void soft_assignment_visitor::operator()(flex_string& t, const flex_vec& s) const {
  // Vectors, containers, date-times and images take the text that get_string_visitor produces for
  // them.
  t = get_string_visitor()(s);
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_list& s) const {
  t = get_string_visitor()(s);
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_dict& s) const {
  t = get_string_visitor()(s);
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_date_time& s) const {
  t = get_string_visitor()(s);
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_undefined&) const {
  // Undefined stored into a string gives the empty string.
  t.clear();
}
void soft_assignment_visitor::operator()(flex_string& t, const flex_image& s) const {
  t = get_string_visitor()(s);
}

void soft_assignment_visitor::operator()(flex_vec& t, const flex_vec& s) const { t = s; }
void soft_assignment_visitor::operator()(flex_vec& t, const flex_image& s) const {
  // Only raw-array images convert; get_vec_visitor refuses encoded ones.
  t = get_vec_visitor()(s);
}

void soft_assignment_visitor::operator()(flex_list& t, const flex_vec& s) const {
  // resize drops extra elements or pads new ones with float 0.0. Every position is then
  // overwritten from s, so the list ends with exactly s.size() elements in s's order.
  t.resize(s.size(), flexible_type(0.0));
  for (size_t i = 0; i < s.size(); ++i) t[i] = s[i];
}
void soft_assignment_visitor::operator()(flex_list& t, const flex_list& s) const { t = s; }
void soft_assignment_visitor::operator()(flex_dict& t, const flex_dict& s) const { t = s; }

void soft_assignment_visitor::operator()(flex_image& t, const flex_image& s) const { t = s; }

void soft_assignment_visitor::operator()(flex_date_time& t, const flex_float& s) const {
  // Only the seconds change; the target's zone byte stays as it was. A fractional part is dropped
  // toward zero, so 10.7 stores 10.
  t.set_posix_timestamp(truncate_to_int(s));
}

flex_vec get_vec_visitor::operator()(const flex_image& img) const {
  // The format is checked before any data is read, so an encoded image throws without producing
  // output.
  CHECK_MESSAGE(img.m_format == Format::RAW_ARRAY, "Cannot convert encoded image to array");
  // One output element per data byte. For example, a 12-byte raw buffer gives 12 doubles.
  flex_vec out(img.m_image_data_size);
  const unsigned char* data = img.get_image_data();
  // An image whose fields were set by hand may announce bytes it lacks.
  if (data == nullptr) return out;
  // Each unsigned byte is widened to a double unscaled, so every element lies in 0..255.
  for (size_t i = 0; i < out.size(); ++i) out[i] = data[i];
  return out;
}

}  // namespace flexible_type_impl
}  // namespace orvane
