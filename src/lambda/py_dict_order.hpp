#ifndef ORVANE_LAMBDA_PY_DICT_ORDER_HPP
#define ORVANE_LAMBDA_PY_DICT_ORDER_HPP

// The order in which the embedded Python 2.7 interpreter iterates a dict
// built from a value's key-value pairs, worked out without building the dict.
//
// A Python dict iterates its hash table slot by slot, so the order follows
// from the keys' hashes, their equality, the insertion order and the table's
// growth. This replays the interpreter's insertion and resizing for the keys
// whose hash and equality it knows exactly: integers (Python longs), floats,
// strings (str, cut at the first NUL), undefined (None), date-times (aware
// datetime objects, which hash and compare by their instant) and, when the
// caller has checked the image class against these rules, images (which
// hash and compare by their seven fields). Any other key is not covered and
// the caller must build the dict in the interpreter.
//
// Needs a started interpreter (string hashes use its hash secret).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {
namespace lambda {

// One entry of the resulting dict: the key comes from pair `key_pair` (the
// first pair with that key stays as the key object), the value from pair
// `value_pair` (the last pair with that key wins).
struct py_dict_entry {
  uint32_t key_pair;
  uint32_t value_pair;
};

class py_dict_order {
 public:
  // Fills `entries` in iteration order for the dict whose items are set from
  // `pairs` in stored order. Returns false when a key kind is not covered.
  bool order(const flex_dict& pairs, std::vector<py_dict_entry>& entries);

  // Whether image keys are covered: only once the image class of the run is
  // known to hash and compare its instances as py_hash_of_key and
  // py_keys_equal say.
  bool image_keys = false;

 private:
  struct slot {
    int64_t hash;
    int32_t key_pair;  // -1: empty
    uint32_t value_pair;
  };
  // The order of a recent dict whose keys are all strings and integers.
  // The order depends on nothing but the keys in their stored order, and the
  // dicts of one column mostly repeat the same keys, so an equal run of keys
  // reuses the order instead of hashing and placing them again.
  struct remembered_order {
    std::vector<flex_type_enum> kinds;
    std::vector<int64_t> ints;         // an integer key, or a string key's length
    std::string text;                  // the string keys' bytes, one after another
    std::vector<py_dict_entry> entries;
  };
  static bool same_keys(const remembered_order& r, const flex_dict& pairs);
  bool recall(const flex_dict& pairs, std::vector<py_dict_entry>& entries);
  void remember(const flex_dict& pairs, const std::vector<py_dict_entry>& entries);
  void insert_new(std::vector<slot>& table, const slot& s) const;
  std::vector<remembered_order> remembered;
  size_t next_to_replace = 0;
  size_t last_recalled = 0;
  std::vector<slot> table;
  std::vector<slot> spare;
};

// hash() of the Python object the value converts to, for the covered kinds.
int64_t py_hash_of_key(const flexible_type& key);

// Python's == between the objects two covered keys convert to.
bool py_keys_equal(const flexible_type& a, const flexible_type& b);

// Whether a key converts without an error to an object whose hash and
// equality are covered (images only when `image_keys`).
bool py_key_covered(const flexible_type& key, bool image_keys = false);

// Whether a date-time converts to a datetime object: UTC and local years
// 1 to 9999 and an offset under a day. (Inline: it is asked for every
// nested date-time pickled.)
inline bool py_date_time_convertible(const flex_date_time& dt) {
  const int half_hours = dt.tz_offset();
  if (half_hours <= -48 || half_hours >= 48) return false;
  // Years 1 to 9999 are the instants from 0001-01-01T00:00:00 to
  // 9999-12-31T23:59:59, in UTC and on the zone's wall clock.
  constexpr int64_t first_second = -62135596800;
  constexpr int64_t last_second = 253402300799;
  const int64_t utc = dt.posix_timestamp(), local = dt.shifted_posix_timestamp();
  return utc >= first_second && utc <= last_second && local >= first_second &&
         local <= last_second;
}

}  // namespace lambda
}  // namespace orvane

#endif
