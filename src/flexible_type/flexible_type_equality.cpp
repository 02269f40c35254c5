// Equality of values: numbers across kinds, lists by position, dicts as
// multisets of entries.

#include <flexible_type/flexible_type.hpp>

#include <algorithm>
#include <unordered_map>

namespace orvane {
namespace flexible_type_impl {

bool approx_equality_operator::operator()(const flex_vec& a, const flex_vec& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool approx_equality_operator::operator()(const flex_list& a, const flex_list& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool approx_equality_operator::operator()(const flex_dict& a, const flex_dict& b) const {
  if (a.size() != b.size()) return false;
  // Keys meet only when their hashes and the keys are equal, so the integer 1
  // and the float 1.0 never meet.
  using multimap = std::unordered_multimap<flexible_type, flexible_type>;
  multimap ma(a.begin(), a.end());
  multimap mb(b.begin(), b.end());
  auto entry_equal = [](const multimap::value_type& x, const multimap::value_type& y) {
    return x.first == y.first && x.second == y.second;
  };
  for (auto it = ma.begin(); it != ma.end();) {
    auto ra = ma.equal_range(it->first);
    if (ra.first == ra.second) return false;  // a key unequal to itself (NaN)
    auto rb = mb.equal_range(it->first);
    if (std::distance(ra.first, ra.second) != std::distance(rb.first, rb.second)) return false;
    if (!std::is_permutation(ra.first, ra.second, rb.first, entry_equal)) return false;
    it = ra.second;
  }
  return true;
}

}  // namespace flexible_type_impl
}  // namespace orvane
