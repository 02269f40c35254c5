// Values nested to a chosen number of list or dict levels, for the tests of
// the nesting limit shared by every reader and writer of values (512).
#ifndef ORV_TESTS_COMMON_NESTED_VALUES_HPP
#define ORV_TESTS_COMMON_NESTED_VALUES_HPP

#include <cstddef>
#include <string>

#include <flexible_type/flexible_type.hpp>

namespace nested_values {

/// `levels` lists around `inner`: nested_list(2, 7) is [[7]].
inline orvane::flexible_type nested_list(size_t levels, orvane::flexible_type inner) {
  for (size_t i = 0; i < levels; ++i) inner = orvane::flexible_type(orvane::flex_list{inner});
  return inner;
}

/// `levels` dicts around `inner`, each under the key "k".
inline orvane::flexible_type nested_dict(size_t levels, orvane::flexible_type inner) {
  for (size_t i = 0; i < levels; ++i) {
    inner = orvane::flexible_type(orvane::flex_dict{{orvane::flexible_type("k"), inner}});
  }
  return inner;
}

/// The text of nested_list(levels, inner_text) as the value parser reads it.
inline std::string nested_list_text(size_t levels, const std::string& inner_text) {
  return std::string(levels, '[') + inner_text + std::string(levels, ']');
}

}  // namespace nested_values

#endif
