#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_HPP

// orvane::flexible_type: the one dynamically typed value of the system.
//
// A value is 16 bytes: one 64-bit content word, the kind byte and a 32-bit
// auxiliary word. Integers, floats, date-times and the undefined value live
// in the content word. Strings, numeric vectors, lists, dicts and images
// live in a heap payload with an atomic reference count: copies share it,
// and a value copies its payload before changing it (copy-on-write).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <flexible_type/flexible_type_base_types.hpp>
#include <flexible_type/image_type.hpp>

namespace orvane {

// Does nothing when ok; otherwise logs and throws the C string
// "Invalid type conversion". The common failure of every conversion
// without a rule.
void flexible_type_fail(bool ok);

// Display name of a kind: "integer", "float", "string", "array", "list",
// "dictionary", "datetime", "image"; every other number gives "NoneType".
const char* flex_type_enum_to_name(flex_type_enum t);

// Whether a value of kind `from` may be converted into a column of kind `to`.
// Callers consult it only for two different kinds, neither UNDEFINED.
bool flex_type_is_convertible(flex_type_enum from, flex_type_enum to);

// 128-bit hash: first is the low half, second the high half.
using flex_hash128 = std::pair<uint64_t, uint64_t>;

namespace flexible_type_impl {

// castable[from][to], 1 = allowed.
extern const unsigned char castable[NUM_FLEX_TYPES][NUM_FLEX_TYPES];

using payload_count = std::atomic<uint64_t>;
// Set in the count of a string payload that lives in a pool's slab (see
// string_payload_pool.hpp); counts of held values never come near it.
constexpr uint64_t POOLED_PAYLOAD = uint64_t(1) << 62;
// Heap payload of the shared kinds: reference count, then the content.
template <typename T>
using payload = std::pair<payload_count, T>;

template <typename T>
struct type_to_enum;
template <>
struct type_to_enum<flex_int> {
  static constexpr flex_type_enum value = flex_type_enum::INTEGER;
};
template <>
struct type_to_enum<flex_float> {
  static constexpr flex_type_enum value = flex_type_enum::FLOAT;
};
template <>
struct type_to_enum<flex_string> {
  static constexpr flex_type_enum value = flex_type_enum::STRING;
};
template <>
struct type_to_enum<flex_vec> {
  static constexpr flex_type_enum value = flex_type_enum::VECTOR;
};
template <>
struct type_to_enum<flex_list> {
  static constexpr flex_type_enum value = flex_type_enum::LIST;
};
template <>
struct type_to_enum<flex_dict> {
  static constexpr flex_type_enum value = flex_type_enum::DICT;
};
template <>
struct type_to_enum<flex_date_time> {
  static constexpr flex_type_enum value = flex_type_enum::DATETIME;
};
template <>
struct type_to_enum<flex_undefined> {
  static constexpr flex_type_enum value = flex_type_enum::UNDEFINED;
};
template <>
struct type_to_enum<flex_image> {
  static constexpr flex_type_enum value = flex_type_enum::IMAGE;
};

// True for the five kinds held in a shared payload.
constexpr bool is_payload_kind(flex_type_enum t) noexcept {
  return t == flex_type_enum::STRING || t == flex_type_enum::VECTOR ||
         t == flex_type_enum::LIST || t == flex_type_enum::DICT || t == flex_type_enum::IMAGE;
}

}  // namespace flexible_type_impl

class oarchive;
class iarchive;

class flexible_type {
 public:
  // ---- construction ---------------------------------------------------
  // INTEGER 0.
  constexpr flexible_type() noexcept : intval(0), stored_type(flex_type_enum::INTEGER), aux_word(0) {}
  // The zero value of a kind: 0, 0.0, date-time 0, undefined, or a new empty
  // payload (empty string/vector/list/dict, default image).
  explicit flexible_type(flex_type_enum kind);

  template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
  constexpr flexible_type(T i) noexcept
      : intval(static_cast<flex_int>(i)), stored_type(flex_type_enum::INTEGER), aux_word(0) {}
  template <typename T, typename std::enable_if<std::is_floating_point<T>::value, int>::type = 0>
  constexpr flexible_type(T d) noexcept
      : dblval(static_cast<flex_float>(d)), stored_type(flex_type_enum::FLOAT), aux_word(0) {}
  flexible_type(flex_date_time dt) noexcept
      : dtval(dt), stored_type(flex_type_enum::DATETIME), aux_word(0) {}
  constexpr flexible_type(flex_undefined) noexcept
      : word(0), stored_type(flex_type_enum::UNDEFINED), aux_word(0) {}
  flexible_type(const char* s);
  flexible_type(const flex_string& s);
  flexible_type(flex_string&& s);
  flexible_type(const flex_vec& v);
  flexible_type(flex_vec&& v);
  flexible_type(const flex_list& l);
  flexible_type(flex_list&& l);
  flexible_type(const flex_dict& d);
  flexible_type(flex_dict&& d);
  flexible_type(const flex_image& img);
  flexible_type(flex_image&& img);

  // Shares the payload (one atomic increment, no allocation).
  flexible_type(const flexible_type& other) noexcept
      : word(other.word), stored_type(other.stored_type), aux_word(0) {
    add_ref();
  }
  // Takes the payload; the source becomes an INTEGER of unspecified number.
  flexible_type(flexible_type&& other) noexcept
      : word(other.word), stored_type(other.stored_type), aux_word(0) {
    other.stored_type = flex_type_enum::INTEGER;
  }
  ~flexible_type() { release(); }

  // Assignment takes the new value before releasing the old payload, so a
  // source living inside the target (v = v.get<flex_list>()[0]) is safe.
  // The target's auxiliary word is kept.
  flexible_type& operator=(const flexible_type& other) noexcept {
    if (this != &other) {
      other.add_ref();
      uint64_t w = other.word;
      flex_type_enum t = other.stored_type;
      release();
      word = w;
      stored_type = t;
    }
    return *this;
  }
  flexible_type& operator=(flexible_type&& other) noexcept {
    if (this != &other) {
      uint64_t w = other.word;
      flex_type_enum t = other.stored_type;
      other.stored_type = flex_type_enum::INTEGER;
      release();
      word = w;
      stored_type = t;
    }
    return *this;
  }
  // Assignment from any native content (int, double, string, list, ...).
  template <typename T,
            typename std::enable_if<
                !std::is_same<typename std::decay<T>::type, flexible_type>::value &&
                    !std::is_same<typename std::decay<T>::type, flex_type_enum>::value &&
                    std::is_constructible<flexible_type, T&&>::value,
                int>::type = 0>
  flexible_type& operator=(T&& v) {
    return *this = flexible_type(std::forward<T>(v));
  }

  // ---- kind and content ------------------------------------------------
  flex_type_enum get_type() const noexcept { return stored_type; }
  flex_type_enum type() const noexcept { return stored_type; }

  // Typed read access. The value must be of T's kind; otherwise it fails
  // with "Invalid type conversion" (no unchecked reinterpretation).
  template <typename T>
  const T& get() const;
  // Typed write access: checks the kind, makes the payload private
  // (copy-on-write), then gives the content by reference.
  template <typename T>
  T& mutable_get();

  // Gives the value the empty content of a kind (as flexible_type(kind)).
  void reset(flex_type_enum kind);
  // Makes the value UNDEFINED.
  void set_undefined() noexcept {
    release();
    stored_type = flex_type_enum::UNDEFINED;
  }

  // Direct access to the 64-bit content word of INTEGER, FLOAT and DATETIME
  // values (the int64, the double's bits, the date-time word). Used by the
  // typed block codecs, which store decoded numbers straight into values.
  // raw_word() on a payload kind gives meaningless bits.
  uint64_t raw_word() const noexcept { return word; }
  // Replaces the content word and keeps the kind; the value must be of an
  // inline kind (INTEGER, FLOAT, DATETIME or UNDEFINED).
  void set_raw_word(uint64_t w) noexcept { word = w; }
  // Releases any payload, then sets kind and content word. `kind` must be
  // INTEGER, FLOAT, DATETIME or UNDEFINED; a payload kind fails with
  // "Invalid type conversion".
  void set_raw(flex_type_enum kind, uint64_t w) {
    if (flexible_type_impl::is_payload_kind(kind)) flexible_type_fail(false);
    release();
    stored_type = kind;
    word = w;
  }

  // The 32-bit auxiliary word: set by the legacy serialised layout only.
  uint32_t get_aux_word() const noexcept { return aux_word; }

  // Number of values sharing this value's payload; 0 for the inline kinds.
  uint64_t payload_use_count() const noexcept {
    if (!flexible_type_impl::is_payload_kind(stored_type) || word == 0) return 0;
    return reinterpret_cast<const flexible_type_impl::payload_count*>(word)->load(
               std::memory_order_acquire) &
           ~flexible_type_impl::POOLED_PAYLOAD;
  }

  // Calls visitor(content) with the content of the value's kind by const
  // reference: flex_int, flex_float, flex_string, flex_vec, flex_list,
  // flex_dict, flex_date_time, flex_undefined, flex_image.
  template <typename Visitor>
  decltype(auto) apply_visitor(Visitor&& v) const;
  // Calls visitor(content of this, content of other), both const.
  template <typename Visitor>
  decltype(auto) apply_visitor(Visitor&& v, const flexible_type& other) const;
  // Makes this value's payload private, then calls visitor(content of this
  // by reference, content of other by const reference). Safe when other
  // lives inside this value.
  template <typename Visitor>
  void apply_mutating_visitor(Visitor&& v, const flexible_type& other);

  // ---- queries and conversions -----------------------------------------
  // Zero content; fails with "Unexpected type!" for a date-time.
  bool is_zero() const;
  // UNDEFINED, or a FLOAT holding NaN.
  bool is_na() const noexcept;
  // Removes the first entry whose key equals `key` from a DICT; any other
  // kind fails with "Invalid type conversion".
  void erase(const flexible_type& key);

  // Converting assignment: stores `other` converted to this value's kind;
  // the kind never changes. Pairs without a rule fail with
  // "Invalid type conversion".
  void soft_assign(const flexible_type& other);
  // This value converted to T by the soft assignment rules. T is a content
  // type (flex_int, flex_float, flex_string, flex_vec, flex_list, flex_dict,
  // flex_date_time) or any arithmetic type (through flex_int / flex_float).
  template <typename T>
  T to() const;

  // 64-bit hash (std::hash) and 128-bit hash.
  size_t hash() const;
  flex_hash128 hash128() const;

  // Serialised value form, written and read through the archives. A value
  // whose lists and dicts nest deeper than FLEX_MAX_NESTING_DEPTH is refused
  // before any of it is written, as the reader would refuse it.
  void save(oarchive& oarc) const;
  void load(iarchive& iarc);

  friend bool operator==(const flexible_type& a, const flexible_type& b);
  friend bool operator!=(const flexible_type& a, const flexible_type& b) { return !(a == b); }

 private:
  friend struct flexible_type_access;

  template <typename T>
  using payload = flexible_type_impl::payload<T>;

  void add_ref() const noexcept {
    if (flexible_type_impl::is_payload_kind(stored_type) && word != 0) {
      // A new reference is made from an existing one; no ordering needed.
      reinterpret_cast<flexible_type_impl::payload_count*>(word)->fetch_add(
          1, std::memory_order_relaxed);
    }
  }
  // Drops the payload reference (freeing it with the last holder) and leaves
  // the value as INTEGER 0.
  void release() noexcept {
    if (flexible_type_impl::is_payload_kind(stored_type)) release_payload();
    word = 0;
    stored_type = flex_type_enum::INTEGER;
  }
  void release_payload() noexcept;
  // Copy-before-mutate for the payload kinds; no-op for inline kinds.
  void make_unique();
  [[noreturn]] static void fail_kind();

  template <typename T>
  payload<T>* payload_ptr() const noexcept {
    return reinterpret_cast<payload<T>*>(word);
  }

  union {
    flex_int intval;
    flex_float dblval;
    flex_date_time dtval;
    uint64_t word;
  };
  flex_type_enum stored_type;
  uint32_t aux_word;
};

static_assert(sizeof(flexible_type) == 16, "a value is one word, the kind and the auxiliary word");

// The constant undefined value. Each source has its own copy, constant-
// initialised so that start-up code of any source may already use it.
static const flexible_type FLEX_UNDEFINED{flex_undefined()};

// Writes the value's text form (as get_string_visitor gives it).
std::ostream& operator<<(std::ostream& os, const flexible_type& v);

// Whether the value's lists and dicts nest at most `levels` deep: a scalar
// has no level, [1] one, [[1]] and {"a": [1]} two.
bool flex_nesting_within(const flexible_type& v, size_t levels);

// The refusal of a writer given a value that nests deeper than the system
// stores: "Cannot store a value whose lists and dictionaries nest deeper than
// 512 levels", logged and thrown as a string.
[[noreturn]] void throw_too_deeply_nested();

// ---- template bodies ------------------------------------------------------

namespace flexible_type_impl {
template <typename T>
struct inline_member;
}

template <typename T>
inline const T& flexible_type::get() const {
  constexpr flex_type_enum k = flexible_type_impl::type_to_enum<T>::value;
  if (stored_type != k) fail_kind();
  if constexpr (k == flex_type_enum::INTEGER) {
    return intval;
  } else if constexpr (k == flex_type_enum::FLOAT) {
    return dblval;
  } else if constexpr (k == flex_type_enum::DATETIME) {
    return dtval;
  } else if constexpr (k == flex_type_enum::UNDEFINED) {
    static const flex_undefined u{};
    return u;
  } else {
    return payload_ptr<T>()->second;
  }
}

template <typename T>
inline T& flexible_type::mutable_get() {
  constexpr flex_type_enum k = flexible_type_impl::type_to_enum<T>::value;
  if (stored_type != k) fail_kind();
  if constexpr (k == flex_type_enum::INTEGER) {
    return intval;
  } else if constexpr (k == flex_type_enum::FLOAT) {
    return dblval;
  } else if constexpr (k == flex_type_enum::DATETIME) {
    return dtval;
  } else if constexpr (k == flex_type_enum::UNDEFINED) {
    static thread_local flex_undefined u{};
    return u;
  } else {
    if (payload_ptr<T>()->first.load(std::memory_order_acquire) != 1) make_unique();
    return payload_ptr<T>()->second;
  }
}

template <typename Visitor>
inline decltype(auto) flexible_type::apply_visitor(Visitor&& v) const {
  switch (stored_type) {
    case flex_type_enum::INTEGER:
      return v(static_cast<const flex_int&>(intval));
    case flex_type_enum::FLOAT:
      return v(static_cast<const flex_float&>(dblval));
    case flex_type_enum::STRING:
      return v(static_cast<const flex_string&>(payload_ptr<flex_string>()->second));
    case flex_type_enum::VECTOR:
      return v(static_cast<const flex_vec&>(payload_ptr<flex_vec>()->second));
    case flex_type_enum::LIST:
      return v(static_cast<const flex_list&>(payload_ptr<flex_list>()->second));
    case flex_type_enum::DICT:
      return v(static_cast<const flex_dict&>(payload_ptr<flex_dict>()->second));
    case flex_type_enum::DATETIME:
      return v(static_cast<const flex_date_time&>(dtval));
    case flex_type_enum::IMAGE:
      return v(static_cast<const flex_image&>(payload_ptr<flex_image>()->second));
    case flex_type_enum::UNDEFINED:
    default: {
      static const flex_undefined u{};
      return v(u);
    }
  }
}

template <typename Visitor>
inline decltype(auto) flexible_type::apply_visitor(Visitor&& v, const flexible_type& other) const {
  return apply_visitor([&](const auto& mine) -> decltype(auto) {
    return other.apply_visitor(
        [&](const auto& theirs) -> decltype(auto) { return v(mine, theirs); });
  });
}

template <typename Visitor>
inline void flexible_type::apply_mutating_visitor(Visitor&& v, const flexible_type& other) {
  // Hold our own reference to the source: it may live inside this value's
  // payload, which the visitor is about to change.
  const flexible_type source(other);
  make_unique();
  source.apply_visitor([&](const auto& theirs) {
    switch (stored_type) {
      case flex_type_enum::INTEGER:
        v(intval, theirs);
        break;
      case flex_type_enum::FLOAT:
        v(dblval, theirs);
        break;
      case flex_type_enum::STRING:
        v(payload_ptr<flex_string>()->second, theirs);
        break;
      case flex_type_enum::VECTOR:
        v(payload_ptr<flex_vec>()->second, theirs);
        break;
      case flex_type_enum::LIST:
        v(payload_ptr<flex_list>()->second, theirs);
        break;
      case flex_type_enum::DICT:
        v(payload_ptr<flex_dict>()->second, theirs);
        break;
      case flex_type_enum::DATETIME:
        v(dtval, theirs);
        break;
      case flex_type_enum::IMAGE:
        v(payload_ptr<flex_image>()->second, theirs);
        break;
      case flex_type_enum::UNDEFINED:
      default: {
        flex_undefined u;
        v(u, theirs);
        break;
      }
    }
  });
}

template <typename T>
inline T flexible_type::to() const {
  if constexpr (std::is_integral<T>::value && !std::is_same<T, flex_int>::value) {
    return static_cast<T>(to<flex_int>());
  } else if constexpr (std::is_floating_point<T>::value && !std::is_same<T, flex_float>::value) {
    return static_cast<T>(to<flex_float>());
  } else {
    constexpr flex_type_enum k = flexible_type_impl::type_to_enum<T>::value;
    if (stored_type == k) return get<T>();
    flexible_type target(k);
    target.soft_assign(*this);
    return std::move(target.mutable_get<T>());
  }
}

inline bool flexible_type::is_na() const noexcept {
  return stored_type == flex_type_enum::UNDEFINED ||
         (stored_type == flex_type_enum::FLOAT && dblval != dblval);
}

}  // namespace orvane

namespace std {
template <>
struct hash<orvane::flexible_type> {
  size_t operator()(const orvane::flexible_type& v) const { return v.hash(); }
};
}  // namespace std

#include <flexible_type/flexible_type_visitors.hpp>

#endif
