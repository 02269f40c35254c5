#include <lambda/python_api.hpp>

#include <lambda/py_dict_order.hpp>

#include <cmath>
#include <cstring>

namespace orvane {
namespace lambda {

namespace {

// The table size a new dict starts with, and the probe's perturbation shift.
constexpr size_t MIN_SIZE = 8;
constexpr unsigned PERTURB_SHIFT = 5;

// A string value becomes a str cut at its first NUL byte.
size_t c_string_length(const flex_string& s) { return std::strlen(s.c_str()); }

// The str hash of the interpreter, with its hash secret (zero unless hash
// randomisation is on).
int64_t str_hash(const unsigned char* p, size_t len) {
  if (len == 0) return 0;
  unsigned long x = static_cast<unsigned long>(_Py_HashSecret.prefix);
  x ^= static_cast<unsigned long>(*p) << 7;
  for (size_t i = 0; i < len; ++i) x = (1000003UL * x) ^ p[i];
  x ^= len;
  x ^= static_cast<unsigned long>(_Py_HashSecret.suffix);
  const auto h = static_cast<int64_t>(x);
  return h == -1 ? -2 : h;
}

// Python's exact comparison of a long with a float.
bool long_equals_float(int64_t i, double d) {
  if (!std::isfinite(d) || std::floor(d) != d) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(d) == i;
}

}  // namespace

bool py_key_covered(const flexible_type& key) {
  switch (key.get_type()) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::STRING:
    case flex_type_enum::UNDEFINED:
      return true;
    default:
      return false;
  }
}

int64_t py_hash_of_key(const flexible_type& key) {
  switch (key.get_type()) {
    case flex_type_enum::INTEGER: {
      const int64_t v = key.get<flex_int>();
      return v == -1 ? -2 : v;
    }
    case flex_type_enum::FLOAT:
      return _Py_HashDouble(key.get<flex_float>());
    case flex_type_enum::STRING: {
      const flex_string& s = key.get<flex_string>();
      return str_hash(reinterpret_cast<const unsigned char*>(s.c_str()), c_string_length(s));
    }
    default:  // None hashes by its address
      return _Py_HashPointer(Py_None);
  }
}

bool py_keys_equal(const flexible_type& a, const flexible_type& b) {
  const flex_type_enum ta = a.get_type(), tb = b.get_type();
  if (ta == flex_type_enum::STRING && tb == flex_type_enum::STRING) {
    const flex_string& x = a.get<flex_string>();
    const flex_string& y = b.get<flex_string>();
    const size_t n = c_string_length(x);
    return n == c_string_length(y) && std::memcmp(x.c_str(), y.c_str(), n) == 0;
  }
  if (ta == flex_type_enum::INTEGER && tb == flex_type_enum::INTEGER)
    return a.get<flex_int>() == b.get<flex_int>();
  if (ta == flex_type_enum::FLOAT && tb == flex_type_enum::FLOAT)
    return a.get<flex_float>() == b.get<flex_float>();  // NaN never equals
  if (ta == flex_type_enum::INTEGER && tb == flex_type_enum::FLOAT)
    return long_equals_float(a.get<flex_int>(), b.get<flex_float>());
  if (ta == flex_type_enum::FLOAT && tb == flex_type_enum::INTEGER)
    return long_equals_float(b.get<flex_int>(), a.get<flex_float>());
  return ta == flex_type_enum::UNDEFINED && tb == flex_type_enum::UNDEFINED;
}

// Places a key known to be absent at the first empty slot of its probe
// sequence, as the interpreter does when it rebuilds a table.
void py_dict_order::insert_new(std::vector<slot>& t, const slot& s) const {
  const size_t mask = t.size() - 1;
  size_t i = static_cast<size_t>(s.hash) & mask;
  for (size_t perturb = static_cast<size_t>(s.hash); t[i & mask].key_pair >= 0;
       perturb >>= PERTURB_SHIFT)
    i = (i << 2) + i + perturb + 1;
  t[i & mask] = s;
}

bool py_dict_order::order(const flex_dict& pairs, std::vector<py_dict_entry>& entries) {
  entries.clear();
  table.assign(MIN_SIZE, slot{0, -1, 0});
  size_t used = 0;
  for (size_t p = 0; p < pairs.size(); ++p) {
    const flexible_type& key = pairs[p].first;
    if (!py_key_covered(key)) return false;
    const int64_t hash = py_hash_of_key(key);
    const size_t mask = table.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    bool replaced = false;
    for (size_t perturb = static_cast<size_t>(hash);; perturb >>= PERTURB_SHIFT) {
      slot& s = table[i & mask];
      if (s.key_pair < 0) {
        s = slot{hash, int32_t(p), uint32_t(p)};
        ++used;
        break;
      }
      if (s.hash == hash && py_keys_equal(pairs[size_t(s.key_pair)].first, key)) {
        s.value_pair = uint32_t(p);  // the first key object stays
        replaced = true;
        break;
      }
      i = (i << 2) + i + perturb + 1;
    }
    // Without deletions a table's fill is its number of keys; it grows when
    // two thirds are filled, to the smallest power of two above 4 * used
    // (2 * used for big dicts), re-inserting the keys in slot order.
    if (!replaced && used * 3 >= table.size() * 2) {
      const size_t min_used = (used > 50000 ? 2 : 4) * used;
      size_t new_size = MIN_SIZE;
      while (new_size <= min_used) new_size <<= 1;
      spare.assign(new_size, slot{0, -1, 0});
      for (const slot& s : table)
        if (s.key_pair >= 0) insert_new(spare, s);
      table.swap(spare);
    }
  }
  entries.reserve(used);
  for (const slot& s : table)
    if (s.key_pair >= 0) entries.push_back(py_dict_entry{uint32_t(s.key_pair), s.value_pair});
  return true;
}

}  // namespace lambda
}  // namespace orvane
