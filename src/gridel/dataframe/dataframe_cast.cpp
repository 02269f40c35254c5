/*
 * Converts one value to the type a column is cast to. dataframe_cast picks a helper by the target
 * type, and each helper switches on the value's own type. A value already of the target type, or
 * an undefined value, comes back unchanged. Strings are parsed with the C library's strtoll or
 * strtod, and date-times give their POSIX timestamp. Any other pairing reaches
 * flexible_type_fail(false), except that to_string accepts every other type through the value
 * type's string visitor.
 */
#include <gridel/dataframe/dataframe_cast.hpp>

#include <cstdlib>
#include <string>

#include <util/tostr.hpp>

namespace orvane {

namespace {

std::string text_form(const flexible_type& value) {
  return value.apply_visitor(flexible_type_impl::get_string_visitor());
}

flexible_type to_integer(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::UNDEFINED:
      return value;
    case flex_type_enum::FLOAT:
      // NaN, infinities and values outside int64 follow the value type's rule.
      return value.to<flex_int>();
    case flex_type_enum::STRING:
      // strtoll skips leading white space, reads an optional sign and decimal digits, and stops at
      // the first other byte: "42abc" gives 42 and "abc" gives 0. A number beyond the range of
      // long long clamps to that range's limit.
      return flex_int(std::strtoll(value.get<flex_string>().c_str(), nullptr, 10));
    case flex_type_enum::DATETIME:
      return flex_int(value.get<flex_date_time>().posix_timestamp());
    default:
      flexible_type_fail(false);
      return value;  // not reached
  }
}

flexible_type to_float(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::FLOAT:
    case flex_type_enum::UNDEFINED:
      return value;
    case flex_type_enum::INTEGER:
      return static_cast<flex_float>(value.get<flex_int>());
    case flex_type_enum::STRING:
      // strtod also reads exponents, hexadecimal forms and inf or nan. "3.5kg" gives 3.5, and text
      // with no number at its start gives 0.0.
      return std::strtod(value.get<flex_string>().c_str(), nullptr);
    case flex_type_enum::DATETIME:
      return static_cast<flex_float>(value.get<flex_date_time>().posix_timestamp());
    default:
      flexible_type_fail(false);
      return value;  // not reached
  }
}

flexible_type to_string(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::STRING:
    case flex_type_enum::UNDEFINED:
      return value;
    case flex_type_enum::INTEGER:
      return tostr(value.get<flex_int>());
    case flex_type_enum::FLOAT:
      return tostr(value.get<flex_float>());
    default:
      // Vectors, lists, dicts, date-times and any other type take the text that the value type's
      // string visitor makes of them.
      return text_form(value);
  }
}

}  // namespace

flexible_type dataframe_cast(const flexible_type& value, flex_type_enum target) {
  switch (target) {
    case flex_type_enum::INTEGER:
      return to_integer(value);
    case flex_type_enum::FLOAT:
      return to_float(value);
    case flex_type_enum::STRING:
      return to_string(value);
    default:
      flexible_type_fail(false);
      return value;  // not reached
  }
}

}  // namespace orvane
