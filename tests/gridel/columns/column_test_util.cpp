/*
 * Builds sample values for the column tests. make_value gives the i-th value of one kind, with
 * content that varies with i. sample_values makes n of them, putting missing values in a fixed
 * pattern. all_kinds lists the nine kinds make_value handles.
 */
#include "column_test_util.hpp"

#include <flexible_type/image_type.hpp>

namespace orvane {
namespace column_test {

namespace {

flexible_type make_value(flex_type_enum kind, size_t i) {
  switch (kind) {
    case flex_type_enum::INTEGER:
      // Squares minus 500, so small i go negative, with 2^40 added when i is a multiple of 3 to
      // mix small and large magnitudes: i=1 gives -499, i=3 gives 2^40 - 491.
      return flexible_type(static_cast<int64_t>(i * i) - 500 + (i % 3 == 0 ? (int64_t(1) << 40) : 0));
    case flex_type_enum::FLOAT:
      return flexible_type(static_cast<double>(i) * 0.25 - 3.5);
    case flex_type_enum::STRING:
      // Short strings repeat (dictionary-friendly); every 50th is long.
      if (i % 50 == 0) return flexible_type(std::string(5000 + i, static_cast<char>('a' + i % 26)));
      return flexible_type("s" + std::to_string(i % 40));
    case flex_type_enum::VECTOR:
      return flexible_type(flex_vec{double(i), 0.5, -double(i % 5)});
    case flex_type_enum::LIST: {
      flex_list inner{flexible_type(int64_t(i)), flexible_type("x"), FLEX_UNDEFINED};
      return flexible_type(flex_list{flexible_type(inner), flexible_type(1.5), flexible_type("l")});
    }
    case flex_type_enum::DICT: {
      flex_dict d;
      d.emplace_back(flexible_type("k" + std::to_string(i % 4)), flexible_type(int64_t(i)));
      d.emplace_back(flexible_type(int64_t(7)),
                     flexible_type(flex_list{flexible_type(2.0), flexible_type("v")}));
      return flexible_type(d);
    }
    case flex_type_enum::DATETIME:
      // Steps one hour per i from a fixed base; the second argument cycles through -2..2.
      return flexible_type(flex_date_time(1400000000 + int64_t(i) * 3600, int32_t(i % 5) - 2));
    case flex_type_enum::UNDEFINED:
      return FLEX_UNDEFINED;
    case flex_type_enum::IMAGE: {
      std::string pixels(12 + i % 7, static_cast<char>(i));
      return flexible_type(image_type(pixels.data(), 2, 2, 3, pixels.size(), 0, 2));
    }
  }
  // Reached only for a kind none of the cases name.
  return FLEX_UNDEFINED;
}

}  // namespace

std::vector<flexible_type> sample_values(flex_type_enum kind, size_t n) {
  std::vector<flexible_type> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Rows 3, 10, 17 and so on are missing whatever the kind, overriding make_value.
    values.push_back(i % 7 == 3 ? FLEX_UNDEFINED : make_value(kind, i));
  }
  return values;
}

const std::vector<flex_type_enum>& all_kinds() {
  static const std::vector<flex_type_enum> kinds = {
      flex_type_enum::INTEGER, flex_type_enum::FLOAT,    flex_type_enum::STRING,
      flex_type_enum::VECTOR,  flex_type_enum::LIST,     flex_type_enum::DICT,
      flex_type_enum::DATETIME, flex_type_enum::UNDEFINED, flex_type_enum::IMAGE};
  return kinds;
}

}  // namespace column_test
}  // namespace orvane
