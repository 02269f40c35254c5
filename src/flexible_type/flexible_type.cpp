#include <flexible_type/flexible_type.hpp>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <type_traits>
#include <utility>

#include <flexible_type/string_payload_pool.hpp>
#include <logger/assertions.hpp>

namespace orvane {

void flexible_type_fail(bool ok) {
  if (!ok) THROW_LOGGED("Invalid type conversion");
}

void flexible_type::fail_kind() {
  flexible_type_fail(false);
  throw "Invalid type conversion";  // not reached
}

namespace {
const char* const kind_names[NUM_FLEX_TYPES] = {"integer", "float",    "string",
                                                "array",   "list",     "dictionary",
                                                "datetime", "NoneType", "image"};
}  // namespace

const char* flex_type_enum_to_name(flex_type_enum t) {
  auto i = static_cast<unsigned>(t);
  return i < NUM_FLEX_TYPES ? kind_names[i] : "NoneType";
}

namespace flexible_type_impl {
// Rows: the kind offered; columns: the kind wanted.
const unsigned char castable[NUM_FLEX_TYPES][NUM_FLEX_TYPES] = {
    // INT FLT STR VEC LST DCT DTM UND IMG
    {1, 1, 1, 0, 0, 0, 1, 0, 0},  // INTEGER
    {1, 1, 1, 0, 0, 0, 1, 0, 0},  // FLOAT
    {0, 0, 1, 0, 0, 0, 0, 0, 0},  // STRING
    {0, 0, 1, 1, 1, 0, 0, 0, 0},  // VECTOR
    {0, 0, 1, 0, 1, 0, 0, 0, 0},  // LIST
    {0, 0, 1, 0, 0, 1, 0, 0, 0},  // DICT
    {1, 1, 1, 0, 0, 0, 1, 0, 0},  // DATETIME
    {0, 0, 1, 0, 0, 0, 0, 1, 0},  // UNDEFINED
    {0, 0, 1, 1, 0, 0, 0, 0, 1},  // IMAGE
};
}  // namespace flexible_type_impl

bool flex_type_is_convertible(flex_type_enum from, flex_type_enum to) {
  auto f = static_cast<unsigned>(from);
  auto t = static_cast<unsigned>(to);
  if (f >= NUM_FLEX_TYPES || t >= NUM_FLEX_TYPES) return false;
  return flexible_type_impl::castable[f][t] != 0;
}

// ---- construction -------------------------------------------------------------

namespace {
// A string payload from the pool of this thread's scope, if any.
template <typename... Args>
uint64_t pooled_string_payload(string_payload_pool& pool, Args&&... args) {
  string_payload_pool::payload* p = pool.take();
  try {
    if constexpr (sizeof...(Args) == 0) {
      p->second.clear();
    } else {
      p->second.assign(std::forward<Args>(args)...);
    }
  } catch (...) {
    p->first.store(string_payload_pool::POOLED, std::memory_order_relaxed);
    string_payload_pool::hand_back(p);
    throw;
  }
  return reinterpret_cast<uint64_t>(p);
}

template <typename T, typename... Args>
uint64_t new_payload(Args&&... args) {
  if constexpr (std::is_same<T, flex_string>::value) {
    if (string_payload_pool* pool = string_payload_pool::current()) {
      return pooled_string_payload(*pool, std::forward<Args>(args)...);
    }
  }
  auto* p = new flexible_type_impl::payload<T>(
      std::piecewise_construct, std::forward_as_tuple(1), std::forward_as_tuple(std::forward<Args>(args)...));
  return reinterpret_cast<uint64_t>(p);
}

uint64_t empty_payload(flex_type_enum kind) {
  switch (kind) {
    case flex_type_enum::STRING:
      return new_payload<flex_string>();
    case flex_type_enum::VECTOR:
      return new_payload<flex_vec>();
    case flex_type_enum::LIST:
      return new_payload<flex_list>();
    case flex_type_enum::DICT:
      return new_payload<flex_dict>();
    case flex_type_enum::IMAGE:
      return new_payload<flex_image>();
    default:
      return 0;
  }
}
}  // namespace

flexible_type::flexible_type(flex_type_enum kind) : word(0), stored_type(flex_type_enum::INTEGER), aux_word(0) {
  reset(kind);
}

void flexible_type::reset(flex_type_enum kind) {
  if (static_cast<unsigned>(kind) >= NUM_FLEX_TYPES) fail_kind();
  // Allocate first: a failed allocation leaves the value as it was.
  uint64_t w = empty_payload(kind);
  release();
  word = w;
  stored_type = kind;
}

// A null pointer gives the empty string rather than undefined behaviour.
flexible_type::flexible_type(const char* s)
    : word(s ? new_payload<flex_string>(s) : new_payload<flex_string>()),
      stored_type(flex_type_enum::STRING),
      aux_word(0) {}
flexible_type::flexible_type(const flex_string& s)
    : word(new_payload<flex_string>(s)), stored_type(flex_type_enum::STRING), aux_word(0) {}
flexible_type::flexible_type(flex_string&& s)
    : word(new_payload<flex_string>(std::move(s))), stored_type(flex_type_enum::STRING), aux_word(0) {}
flexible_type::flexible_type(const flex_vec& v)
    : word(new_payload<flex_vec>(v)), stored_type(flex_type_enum::VECTOR), aux_word(0) {}
flexible_type::flexible_type(flex_vec&& v)
    : word(new_payload<flex_vec>(std::move(v))), stored_type(flex_type_enum::VECTOR), aux_word(0) {}
flexible_type::flexible_type(const flex_list& l)
    : word(new_payload<flex_list>(l)), stored_type(flex_type_enum::LIST), aux_word(0) {}
flexible_type::flexible_type(flex_list&& l)
    : word(new_payload<flex_list>(std::move(l))), stored_type(flex_type_enum::LIST), aux_word(0) {}
flexible_type::flexible_type(const flex_dict& d)
    : word(new_payload<flex_dict>(d)), stored_type(flex_type_enum::DICT), aux_word(0) {}
flexible_type::flexible_type(flex_dict&& d)
    : word(new_payload<flex_dict>(std::move(d))), stored_type(flex_type_enum::DICT), aux_word(0) {}
flexible_type::flexible_type(const flex_image& img)
    : word(new_payload<flex_image>(img)), stored_type(flex_type_enum::IMAGE), aux_word(0) {}
flexible_type::flexible_type(flex_image&& img)
    : word(new_payload<flex_image>(std::move(img))), stored_type(flex_type_enum::IMAGE), aux_word(0) {}

// ---- payload handling --------------------------------------------------------------

namespace {
// Takes one holder off a payload's count (the first member of every payload
// kind, so no dispatch on the kind is needed); true when that holder was the
// last one and the payload is now its to free.
inline bool let_go_of(flexible_type_impl::payload_count& count) noexcept {
  constexpr uint64_t POOLED_ALONE = string_payload_pool::POOLED + 1;
  // The only holder skips the locked decrement: nobody else can take a
  // reference from the payload, and the acquire load sees every write made
  // through holders that let go before (their decrement releases). Values
  // made for one row (lists, dicts, vectors, images, unshared strings) are
  // dropped this way, and a locked instruction waits for every store before
  // it (an export's row of pickled bytes) to land first.
  uint64_t held = count.load(std::memory_order_acquire);
  if (held != 1 && held != POOLED_ALONE) {
    // acq_rel: the holder that frees the payload must see every write made
    // through the other holders before they let go.
    held = count.fetch_sub(1, std::memory_order_acq_rel);
  }
  // Only string payloads carry the pool bit: other counts never come near it.
  return held == 1 || held == POOLED_ALONE;
}

// Frees a payload whose last holder let go.
template <typename T>
void free_payload(uint64_t w) noexcept {
  auto* p = reinterpret_cast<flexible_type_impl::payload<T>*>(w);
  if constexpr (std::is_same<T, flex_string>::value) {
    // The last holder left the count at POOLED or POOLED + 1.
    if (p->first.load(std::memory_order_relaxed) & string_payload_pool::POOLED) {
      string_payload_pool::hand_back(p);
      return;
    }
  }
  delete p;
}

template <typename T>
void drop(uint64_t w) noexcept {
  if (w != 0 && let_go_of(reinterpret_cast<flexible_type_impl::payload<T>*>(w)->first)) {
    free_payload<T>(w);
  }
}

template <typename T>
uint64_t private_copy(uint64_t w) {
  auto* p = reinterpret_cast<flexible_type_impl::payload<T>*>(w);
  if (p == nullptr) return new_payload<T>();
  // Acquire: a count of 1 must also mean the last other holder's release
  // happened before our writes.
  const uint64_t holders = p->first.load(std::memory_order_acquire);
  // The only holder of a pooled string changes it in place as well.
  if (holders == 1) return w;
  if constexpr (std::is_same<T, flex_string>::value) {
    if (holders == string_payload_pool::POOLED + 1) return w;
  }
  uint64_t copy = new_payload<T>(p->second);
  drop<T>(w);
  return copy;
}
}  // namespace

void flexible_type::release_payload() noexcept {
  if (word == 0 || !let_go_of(*reinterpret_cast<flexible_type_impl::payload_count*>(word))) return;
  switch (stored_type) {
    case flex_type_enum::STRING:
      free_payload<flex_string>(word);
      break;
    case flex_type_enum::VECTOR:
      free_payload<flex_vec>(word);
      break;
    case flex_type_enum::LIST:
      free_payload<flex_list>(word);
      break;
    case flex_type_enum::DICT:
      free_payload<flex_dict>(word);
      break;
    case flex_type_enum::IMAGE:
      free_payload<flex_image>(word);
      break;
    default:
      break;
  }
}

void flexible_type::make_unique() {
  switch (stored_type) {
    case flex_type_enum::STRING:
      word = private_copy<flex_string>(word);
      break;
    case flex_type_enum::VECTOR:
      word = private_copy<flex_vec>(word);
      break;
    case flex_type_enum::LIST:
      word = private_copy<flex_list>(word);
      break;
    case flex_type_enum::DICT:
      word = private_copy<flex_dict>(word);
      break;
    case flex_type_enum::IMAGE:
      word = private_copy<flex_image>(word);
      break;
    default:
      break;
  }
}

// ---- queries -----------------------------------------------------------------------------

bool flexible_type::is_zero() const {
  switch (stored_type) {
    case flex_type_enum::INTEGER:
      return intval == 0;
    case flex_type_enum::FLOAT:
      return dblval == 0.0;
    case flex_type_enum::STRING:
      return get<flex_string>().empty();
    case flex_type_enum::VECTOR:
      return get<flex_vec>().empty();
    case flex_type_enum::LIST:
      return get<flex_list>().empty();
    case flex_type_enum::DICT:
      return get<flex_dict>().empty();
    case flex_type_enum::UNDEFINED:
      return true;
    case flex_type_enum::IMAGE:
      return get<flex_image>().m_format == Format::UNDEFINED;
    default:
      THROW_LOGGED("Unexpected type!");
  }
}

void flexible_type::erase(const flexible_type& key) {
  // Our own reference to the key: it may be an entry of this very dict.
  const flexible_type k(key);
  make_unique();
  if (stored_type != flex_type_enum::DICT) flexible_type_fail(false);
  flex_dict& d = payload_ptr<flex_dict>()->second;
  auto it = std::find_if(d.begin(), d.end(), [&](const std::pair<flexible_type, flexible_type>& e) {
    return e.first == k;
  });
  if (it != d.end()) d.erase(it);
}

void flexible_type::soft_assign(const flexible_type& other) {
  apply_mutating_visitor(flexible_type_impl::soft_assignment_visitor(), other);
}

bool operator==(const flexible_type& a, const flexible_type& b) {
  if (a.stored_type == flex_type_enum::INTEGER && b.stored_type == flex_type_enum::INTEGER) {
    return a.intval == b.intval;
  }
  return a.apply_visitor(flexible_type_impl::approx_equality_operator(), b);
}

std::ostream& operator<<(std::ostream& os, const flexible_type& v) {
  return os << v.apply_visitor(flexible_type_impl::get_string_visitor());
}

}  // namespace orvane
