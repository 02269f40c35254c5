#include <lambda/python_api.hpp>

#include <lambda/py_dict_order.hpp>
#include <lambda/short_bytes.hpp>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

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

// hash() of a Python int of the value: the value itself, except that -1
// hashes as -2. A long from 2^63 on hashes as its 64 bits read as a signed
// value, the same rule.
int64_t int_hash(int64_t v) { return v == -1 ? -2 : v; }
int64_t size_hash(uint64_t v) { return int_hash(static_cast<int64_t>(v)); }

// hash() of a tuple whose items hash as given.
int64_t tuple_hash(std::initializer_list<int64_t> item_hashes) {
  uint64_t x = 0x345678;
  uint64_t mult = 1000003;
  size_t left = item_hashes.size();
  for (int64_t y : item_hashes) {
    --left;
    x = (x ^ uint64_t(y)) * mult;
    mult += uint64_t(82520 + left + left);
  }
  x += 97531;
  const auto h = static_cast<int64_t>(x);
  return h == -1 ? -2 : h;
}

// An aware datetime hashes as the timedelta from day one to its instant,
// that is as the tuple (UTC day ordinal, second of the day, microseconds).
int64_t date_time_hash(const flex_date_time& dt) {
  constexpr int64_t day = 86400;
  constexpr int64_t epoch_ordinal = 719163;  // 1970-01-01
  const int64_t t = dt.posix_timestamp();
  const int64_t days = t >= 0 ? t / day : -((-t + day - 1) / day);
  return tuple_hash({int_hash(epoch_ordinal + days), int_hash(t - days * day), 0});
}

// An image hashes as the tuple of its fields: its bytes as a str, the four
// sizes, the version and the format code.
int64_t image_hash(const flex_image& img) {
  return tuple_hash({str_hash(img.get_image_data(), img.m_image_data_size),
                     size_hash(img.m_height), size_hash(img.m_width), size_hash(img.m_channels),
                     size_hash(img.m_image_data_size),
                     int_hash(static_cast<signed char>(img.m_version)),
                     int_hash(static_cast<int32_t>(img.m_format))});
}

bool images_equal(const flex_image& a, const flex_image& b) {
  return a.m_height == b.m_height && a.m_width == b.m_width && a.m_channels == b.m_channels &&
         a.m_image_data_size == b.m_image_data_size && a.m_version == b.m_version &&
         a.m_format == b.m_format &&
         std::memcmp(a.get_image_data(), b.get_image_data(), a.m_image_data_size) == 0;
}

// Python's exact comparison of a long with a float.
bool long_equals_float(int64_t i, double d) {
  if (!std::isfinite(d) || std::floor(d) != d) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(d) == i;
}

}  // namespace

bool py_key_covered(const flexible_type& key, bool image_keys) {
  switch (key.get_type()) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::STRING:
    case flex_type_enum::UNDEFINED:
      return true;
    case flex_type_enum::DATETIME:
      return py_date_time_convertible(key.get<flex_date_time>());
    case flex_type_enum::IMAGE:
      // An image without bytes converts with a logged warning: the
      // interpreter's road writes it.
      return image_keys && key.get<flex_image>().get_image_data() != nullptr;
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
    case flex_type_enum::DATETIME:
      return date_time_hash(key.get<flex_date_time>());
    case flex_type_enum::IMAGE:
      return image_hash(key.get<flex_image>());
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
  if (ta != tb) return false;  // no other kinds compare equal
  // Date-times in different zones are equal when they name the same instant.
  if (ta == flex_type_enum::DATETIME)
    return a.get<flex_date_time>().posix_timestamp() == b.get<flex_date_time>().posix_timestamp();
  if (ta == flex_type_enum::IMAGE) return images_equal(a.get<flex_image>(), b.get<flex_image>());
  return ta == flex_type_enum::UNDEFINED;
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

// Dicts remembered at once (one per dict column or nesting of a table is
// the common case), and the largest key runs worth remembering.
constexpr size_t REMEMBERED_ORDERS = 4;
constexpr size_t MAX_REMEMBERED_KEYS = 16;
constexpr size_t MAX_REMEMBERED_TEXT = 512;


__attribute__((always_inline)) inline bool py_dict_order::same_keys(const remembered_order& r,
                                                                    const flex_dict& pairs) {
  if (r.kinds.size() != pairs.size()) return false;
  size_t offset = 0;
  for (size_t p = 0; p < pairs.size(); ++p) {
    const flexible_type& key = pairs[p].first;
    if (key.get_type() != r.kinds[p]) return false;
    if (r.kinds[p] == flex_type_enum::INTEGER) {
      if (key.get<flex_int>() != r.ints[p]) return false;
    } else {
      const flex_string& s = key.get<flex_string>();
      if (int64_t(s.size()) != r.ints[p] || !short_bytes::equal(s.data(), r.text.data() + offset, s.size()))
        return false;
      offset += s.size();
    }
  }
  return true;
}

bool py_dict_order::recall(const flex_dict& pairs, std::vector<py_dict_entry>& entries) {
  // The order found last is tried first: the dicts of a column mostly
  // repeat one run of keys.
  for (size_t k = 0; k < remembered.size(); ++k) {
    size_t at = last_recalled + k;
    if (at >= remembered.size()) at -= remembered.size();
    const remembered_order& r = remembered[at];
    if (!same_keys(r, pairs)) continue;
    last_recalled = at;
    const size_t n = r.entries.size();
    if (entries.size() != n) entries.resize(n);  // mostly the size it had
    for (size_t i = 0; i < n; ++i) entries[i] = r.entries[i];
    return true;
  }
  return false;
}

void py_dict_order::remember(const flex_dict& pairs, const std::vector<py_dict_entry>& entries) {
  if (pairs.size() > MAX_REMEMBERED_KEYS) return;
  size_t text_size = 0;
  for (const auto& kv : pairs) {
    const flex_type_enum t = kv.first.get_type();
    if (t == flex_type_enum::STRING) {
      text_size += kv.first.get<flex_string>().size();
    } else if (t != flex_type_enum::INTEGER) {
      return;
    }
  }
  if (text_size > MAX_REMEMBERED_TEXT) return;
  if (remembered.size() < REMEMBERED_ORDERS) {
    remembered.emplace_back();
    next_to_replace = remembered.size() - 1;
  }
  remembered_order& r = remembered[next_to_replace];
  next_to_replace = (next_to_replace + 1) % REMEMBERED_ORDERS;
  r.kinds.clear();
  r.ints.clear();
  r.text.clear();
  for (const auto& kv : pairs) {
    const flexible_type& key = kv.first;
    r.kinds.push_back(key.get_type());
    if (key.get_type() == flex_type_enum::INTEGER) {
      r.ints.push_back(key.get<flex_int>());
    } else {
      const flex_string& s = key.get<flex_string>();
      r.ints.push_back(int64_t(s.size()));
      r.text.append(s.data(), s.size());
    }
  }
  r.entries = entries;
}

bool py_dict_order::order(const flex_dict& pairs, std::vector<py_dict_entry>& entries) {
  // One key: no hash decides anything.
  if (pairs.size() == 1) {
    if (!py_key_covered(pairs[0].first, image_keys)) return false;
    if (entries.size() != 1) entries.resize(1);
    entries[0] = py_dict_entry{0, 0};
    return true;
  }
  if (pairs.size() >= 2 && recall(pairs, entries)) return true;
  entries.clear();
  table.assign(MIN_SIZE, slot{0, -1, 0});
  size_t used = 0;
  for (size_t p = 0; p < pairs.size(); ++p) {
    const flexible_type& key = pairs[p].first;
    if (!py_key_covered(key, image_keys)) return false;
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
  if (pairs.size() >= 2) remember(pairs, entries);
  return true;
}

}  // namespace lambda
}  // namespace orvane
