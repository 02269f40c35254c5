#include <lambda/py_object.hpp>

#include <lambda/row_pickler.hpp>

#include <lambda/pickled_classes.hpp>
#include <lambda/pyflex.hpp>
#include <lambda/short_bytes.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace orvane {
namespace lambda {

namespace pickle_ops {
namespace {
constexpr char PROTO = '\x80';
constexpr char NONE = 'N';
constexpr char INT = 'I';
constexpr char BININT = 'J';
constexpr char BININT1 = 'K';
constexpr char BININT2 = 'M';
constexpr char LONG1 = '\x8a';
constexpr char BINFLOAT = 'G';
constexpr char SHORT_BINSTRING = 'U';
constexpr char BINSTRING = 'T';
constexpr char EMPTY_LIST = ']';
constexpr char APPEND = 'a';
constexpr char APPENDS = 'e';
constexpr char GLOBAL = 'c';
constexpr char TUPLE = 't';
constexpr char TUPLE1 = '\x85';
constexpr char TUPLE2 = '\x86';
constexpr char REDUCE = 'R';

inline void store_u32(uint32_t v, char* p) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xff);
}

// LONG1 with the shortest two's-complement little-endian bytes cPickle
// keeps: one byte more than the magnitude's bits fill, dropped again when
// it only repeats the sign of a negative value; zero has no bytes. Writes
// at most 11 bytes at `p` and returns their end.
inline char* write_long(int64_t v, char* p) {
  p[0] = LONG1;
  if (v == 0) {
    p[1] = '\0';
    return p + 2;
  }
  const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  const size_t bits = 64 - size_t(__builtin_clzll(magnitude));
  size_t n = bits / 8 + 1;
  // All eight bytes and the sign byte after them; only n are kept.
  const uint64_t word = uint64_t(v);
  for (int i = 0; i < 8; ++i) p[2 + i] = char((word >> (8 * i)) & 0xff);
  p[10] = v < 0 ? char(0xff) : '\0';
  const auto* bytes = reinterpret_cast<const unsigned char*>(p + 2);
  if (v < 0 && n > 1 && bytes[n - 1] == 0xff && (bytes[n - 2] & 0x80) != 0) --n;
  p[1] = char(n);
  return p + 2 + n;
}

// A Python int: one, two or four bytes when it fits a signed 32-bit
// number, else its decimal text. At most 22 bytes at `p`.
inline char* write_int(int64_t v, char* p) {
  if (v < -0x80000000LL || v > 0x7fffffffLL) {
    *p++ = INT;
    p = std::to_chars(p, p + 20, v).ptr;
    *p++ = '\n';
    return p;
  }
  const auto u = uint32_t(v);
  if ((u >> 16) != 0) {
    p[0] = BININT;
    store_u32(u, p + 1);
    return p + 5;
  }
  if ((u >> 8) != 0) {
    p[0] = BININT2;
    p[1] = char(u & 0xff);
    p[2] = char(u >> 8);
    return p + 3;
  }
  p[0] = BININT1;
  p[1] = char(u);
  return p + 2;
}

// An unsigned 64-bit size: a Python int below 2^63, a long from there on
// (eight bytes and a zero byte that keeps it positive). At most 22 bytes.
inline char* write_size(uint64_t v, char* p) {
  if (v <= uint64_t(INT64_MAX)) return write_int(int64_t(v), p);
  p[0] = LONG1;
  p[1] = '\x09';
  for (int i = 0; i < 8; ++i) p[2 + i] = char((v >> (8 * i)) & 0xff);
  p[10] = '\0';
  return p + 11;
}

// BINFLOAT: the eight bytes of the double, most significant first; 9
// bytes at `p`.
inline char* write_float(double d, char* p) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits = __builtin_bswap64(bits);
  p[0] = BINFLOAT;
  std::memcpy(p + 1, &bits, sizeof bits);
  return p + 9;
}

// A str of `len` bytes: at most 5 + len bytes at `p`.
inline char* write_str(const char* data, size_t len, char* p) {
  size_t head;
  if (len < 256) {
    p[0] = SHORT_BINSTRING;
    p[1] = char(len);
    head = 2;
  } else {
    p[0] = BINSTRING;
    store_u32(uint32_t(len), p + 1);
    head = 5;
  }
  byte_buffer::copy_bytes(p + head, data, len);
  return p + head + len;
}

inline bool has_zero_byte(uint64_t x) {
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// The length of the str a string value becomes: it is cut at its first
// NUL byte. Short strings are checked a word at a time.
inline size_t str_length(const flex_string& s) {
  const char* data = s.data();
  const size_t n = s.size();
  if (n <= 16) {
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
      const short_bytes::ends<uint64_t> words(data, n);
      head = words.head;
      tail = words.tail;
    } else if (n >= 4) {
      const short_bytes::ends<uint32_t> words(data, n);
      // Ones in the upper halves keep them from reading as zero bytes.
      head = words.head | 0x0101010100000000ULL;
      tail = words.tail | 0x0101010100000000ULL;
    } else {
      for (size_t i = 0; i < n; ++i)
        if (data[i] == '\0') return i;
      return n;
    }
    if (!has_zero_byte(head) && !has_zero_byte(tail)) return n;
  }
  const void* nul = std::memchr(data, 0, n);
  return nul ? size_t(static_cast<const char*>(nul) - data) : n;
}
}  // namespace

void save_str(const char* data, size_t len, byte_buffer& out) {
  out.commit_to(write_str(data, len, out.room(5 + len)));
}
}  // namespace pickle_ops

using namespace pickle_ops;

namespace {
// cPickle counts its recursion against the interpreter's limit
// (sys.getrecursionlimit()), two levels per list or dict it enters, with a
// few frames more for the Python code of reducers. Rows nested to within
// this margin of the limit go through the interpreter, which raises the
// error where there is one.
constexpr size_t DEPTH_MARGIN = 50;
// Strings up to this size fit the 4-byte length of BINSTRING.
constexpr size_t MAX_STRING = 0x7fffffff;
constexpr int64_t SECONDS_PER_DAY = 86400;

// The hour, minute and second of a second of the day, with two divisions.
struct clock_time {
  int hour, minute, second;
};
inline clock_time clock_time_of(int64_t second_of_day) {
  const int s = int(second_of_day);
  const int hour = s / 3600;
  const int rest = s - hour * 3600;
  const int minute = rest / 60;
  return {hour, minute, rest - minute * 60};
}

// "00" to "99", for the clock in a date-time's text.
constexpr std::array<char, 200> make_two_digits() {
  std::array<char, 200> digits{};
  for (int v = 0; v < 100; ++v) {
    digits[size_t(2 * v)] = char('0' + v / 10);
    digits[size_t(2 * v + 1)] = char('0' + v % 10);
  }
  return digits;
}
constexpr std::array<char, 200> two_digits = make_two_digits();
}  // namespace

row_pickler::row_pickler(const std::vector<std::string>& column_names)
    : checked_image_class(image_class.get()) {
  // The row dict's keys and their order are the same for every row: take
  // them from a dict built the way the export road builds it, the value of
  // a repeated name being its last column.
  py_object dict = py_dict();
  for (size_t k = 0; k < column_names.size(); ++k)
    dict_set(dict, py_str(column_names[k].c_str()), py_object::steal(PyInt_FromSize_t(k)));
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict.get(), &pos, &key, &value)) {
    row_entries.push_back(row_entry{str_bytes(py_object::borrow(key)),
                                    size_t(PyInt_AsSsize_t(value)), std::string()});
  }
  for (row_entry& e : row_entries) {
    byte_buffer pickle;
    save_str(e.key.data(), e.key.size(), pickle);
    e.key_pickle.assign(pickle.data(), pickle.size());
    std::memcpy(e.key_head.data(), e.key_pickle.data(), std::min(KEY_HEAD, e.key_pickle.size()));
    key_room = std::max(key_room, e.key_pickle.size());
  }
  cells.resize(column_names.size());
  std::vector<bool> kept(column_names.size(), false);
  for (const row_entry& e : row_entries) kept[e.column] = true;
  for (size_t k = 0; k < column_names.size(); ++k)
    if (!kept[k]) dropped_columns.push_back(k);
}

bool row_pickler::check_cell(const flexible_type& cell) {
  if (cell.get_type() != flex_type_enum::DATETIME) return check(cell, 0);
  try {
    flexible_type_impl::get_string_visitor()(cell.get<flex_date_time>());
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

bool row_pickler::check(const flexible_type& value, size_t depth) {
  switch (value.get_type()) {
    case flex_type_enum::DATETIME:
      return date_time_covered(value.get<flex_date_time>());
    case flex_type_enum::IMAGE:
      return image_covered(value.get<flex_image>());
    case flex_type_enum::LIST:
      if (depth >= max_depth) return false;
      for (const auto& v : value.get<flex_list>())
        if (!check(v, depth + 1)) return false;
      return true;
    case flex_type_enum::DICT:
      if (depth >= max_depth) return false;
      for (const auto& kv : value.get<flex_dict>())
        if (!key_covered(kv.first) || !check(kv.second, depth + 1)) return false;
      return true;
    default:
      return true;
  }
}

bool row_pickler::key_covered(const flexible_type& key) {
  switch (key.get_type()) {
    case flex_type_enum::DATETIME:
      return date_time_covered(key.get<flex_date_time>());
    case flex_type_enum::IMAGE:
      return image_covered(key.get<flex_image>()) && image_keys_covered();
    default:
      return py_key_covered(key);
  }
}

bool row_pickler::start_row() {
  // The limit cPickle checks its depth against: a plain load, where
  // Py_GetRecursionLimit() would be a call into the interpreter per row
  // (sys.setrecursionlimit sets both alike).
  const size_t limit = size_t(std::max(_Py_CheckRecursionLimit, 0));
  // Under a limit this low even a flat row may exceed it.
  if (limit <= DEPTH_MARGIN) return false;
  max_depth = (limit - DEPTH_MARGIN) / 2;
  if (image_class.get() != checked_image_class) {
    forget_class_checks();
    checked_image_class = image_class.get();
  }
  return true;
}

void row_pickler::forget_class_checks() {
  zone_state = 0;
  vector_state = 0;
  image_state = 0;
  dict_order.image_keys = false;
}

template <typename Check>
int8_t row_pickler::check_classes(Check&& check) {
  const Py_ssize_t loaded = PyDict_Size(PyImport_GetModuleDict());
  const bool covered = check();
  if (PyDict_Size(PyImport_GetModuleDict()) != loaded) forget_class_checks();
  return covered ? 1 : -1;
}

// A class by module and name, memoized: its second use in a pickle fetches
// the memo entry. Writes at most len + 6 bytes at `p`.
inline char* row_pickler::write_global(const char* module_and_name, size_t len, uint32_t& memo,
                                       char* p) {
  if (memo != 0) return write_memo_op(BINGET, LONG_BINGET, memo, p);
  *p++ = GLOBAL;
  std::memcpy(p, module_and_name, len);
  p = put(p + len);
  memo = memo_size;
  return p;
}

// The key of an entry, at `p` with key_room bytes of room.
inline char* row_pickler::save_key(const row_entry& e, char* p) const {
  const size_t n = e.key_pickle.size();
  if (n <= KEY_HEAD)
    std::memcpy(p, e.key_head.data(), KEY_HEAD);
  else
    std::memcpy(p, e.key_pickle.data(), n);
  return p + n;
}

// A top-level date-time is its text form (the zone's wall clock as
// "YYYYMMDDTHHMMSS", five year digits for 10000), written here without
// making the string; the dict alone holds it, so it gets no memo entry.
// Years the text form refuses are left to the interpreter's road (nullptr),
// which raises that error in the order it converts the cells. Writes at
// most 18 bytes at `p`.
// Consecutive rows mostly fall on one day: its date text is kept.
inline char* row_pickler::save_text_of_date_time(const flex_date_time& dt, char* p) {
  const int64_t seconds = dt.shifted_posix_timestamp();
  int64_t day = seconds / SECONDS_PER_DAY;
  if (seconds % SECONDS_PER_DAY < 0) --day;
  const int64_t second_of_day = seconds - day * SECONDS_PER_DAY;
  if (!text_day.known || text_day.day != day) set_text_day(day);
  if (!text_day.year_in_range) return nullptr;
  const size_t date_len = text_day.date_len;
  p[0] = SHORT_BINSTRING;
  p[1] = char(date_len + 7);
  p += 2;
  std::memcpy(p, text_day.date, sizeof text_day.date);  // 8 or 9 of them count
  p += date_len;
  const clock_time t = clock_time_of(second_of_day);
  *p++ = 'T';
  std::memcpy(p, two_digits.data() + 2 * t.hour, 2);
  std::memcpy(p + 2, two_digits.data() + 2 * t.minute, 2);
  std::memcpy(p + 4, two_digits.data() + 2 * t.second, 2);
  return p + 6;
}

// The row's top level is written at a cursor `p` into room reserved up to
// `limit`, committed only when more room is needed or another writer takes
// over, so that its bytes are not counted one cell at a time.
constexpr size_t ROW_ROOM = 256;

inline void make_room(byte_buffer& out, char*& p, char*& limit, size_t n) {
  if (size_t(limit - p) < n) {
    out.commit_to(p);
    p = out.room(std::max(n, ROW_ROOM));
    limit = out.room_end();
  }
}

template <typename Head>
__attribute__((always_inline)) inline bool row_pickler::save_at(const flexible_type& value,
                                                                bool shared, size_t depth,
                                                                size_t head_room, Head&& head,
                                                                byte_buffer& out, char*& p,
                                                                char*& limit) {
  switch (value.get_type()) {
    case flex_type_enum::INTEGER:
      make_room(out, p, limit, head_room + 11);
      p = write_long(value.get<flex_int>(), head(p));
      return true;
    case flex_type_enum::FLOAT:
      make_room(out, p, limit, head_room + 9);
      p = write_float(value.get<flex_float>(), head(p));
      return true;
    case flex_type_enum::STRING: {
      const flex_string& s = value.get<flex_string>();
      const size_t len = str_length(s);
      if (len > MAX_STRING) return false;
      make_room(out, p, limit, head_room + 10 + len);
      p = write_str(s.data(), len, head(p));
      // Strings shorter than two bytes are never memoized.
      if (shared && len >= 2) p = put(p);
      return true;
    }
    case flex_type_enum::UNDEFINED:
      make_room(out, p, limit, head_room + 1);
      p = head(p);
      *p++ = NONE;
      return true;
    default: {
      make_room(out, p, limit, head_room);
      out.commit_to(head(p));
      const bool ok = save_container(value, shared, depth, out);
      p = out.room(ROW_ROOM);
      limit = out.room_end();
      return ok;
    }
  }
}

__attribute__((always_inline)) inline bool row_pickler::save_at(const flexible_type& value,
                                                                bool shared, size_t depth,
                                                                byte_buffer& out, char*& p,
                                                                char*& limit) {
  return save_at(value, shared, depth, 0, [](char* q) { return q; }, out, p, limit);
}

// The key, then the cell; a top-level date-time is its text.
inline bool row_pickler::save_entry(const row_entry& e, const flexible_type& cell,
                                    byte_buffer& out, char*& p, char*& limit) {
  const auto key = [this, &e](char* q) { return save_key(e, q); };
  if (cell.get_type() != flex_type_enum::DATETIME)
    return save_at(cell, false, 0, key_room, key, out, p, limit);
  make_room(out, p, limit, key_room + 18);
  char* end = save_text_of_date_time(cell.get<flex_date_time>(), key(p));
  if (end == nullptr) return false;
  p = end;
  return true;
}

namespace {
// cPickle writes the items of a dict or a list in groups of up to BATCH
// between MARK and SETITEMS or APPENDS, each item written by
// save_item(i, p, limit). A dict of one item is that item and SETITEM, and
// after a full group of a dict another group follows, even an empty one. A
// list's group of one item is that item and APPEND, and the list ends with
// its last item.
template <bool of_dict, typename SaveItem>
__attribute__((always_inline)) inline bool save_items(size_t count, byte_buffer& out, char*& p,
                                                      char*& limit, SaveItem&& save_item) {
  constexpr char one = of_dict ? SETITEM : APPEND, many = of_dict ? SETITEMS : APPENDS;
  for (size_t i = 0;;) {
    const size_t start = i, end = std::min(count, i + BATCH);
    const bool grouped = of_dict ? count > 1 : end - start > 1;
    if (grouped) {
      make_room(out, p, limit, 1);
      *p++ = MARK;
    }
    for (; i < end; ++i)
      if (!save_item(i, p, limit)) return false;
    make_room(out, p, limit, 1);
    *p++ = grouped ? many : one;
    if (end - start < BATCH || (!of_dict && i == count)) return true;
  }
}
}  // namespace

bool row_pickler::pickle_cells(byte_buffer& out) {
  if (!start_row()) return false;
  for (size_t k : dropped_columns)
    if (!check_cell(*cells[k])) return false;
  const size_t start = out.size();
  array_class_memo = 0;
  datetime_class_memo = 0;
  zone_class_memo = 0;
  image_class_memo = 0;
  char* p = out.room(ROW_ROOM);
  char* limit = out.room_end();
  // Protocol 2, then the row dict, which is held by the caller and by the
  // argument tuple of dumps, so it is memoized (entry 1) even when empty.
  std::memcpy(p, "\x80\x02}q\x01", 5);
  p += 5;
  memo_size = 1;
  const size_t n = row_entries.size();
  // Read once: the writes through `p` could otherwise alias them.
  const row_entry* const entries = row_entries.data();
  const flexible_type* const* const row_cells = cells.data();
  if (n != 0 && !save_items<true>(n, out, p, limit, [&](size_t i, char*& q, char*& q_limit) __attribute__((always_inline)) {
        const row_entry& e = entries[i];
        return save_entry(e, *row_cells[e.column], out, q, q_limit);
      })) {
    out.truncate(start);
    return false;
  }
  make_room(out, p, limit, 1);
  *p++ = STOP;
  out.commit_to(p);
  return true;
}

// The date part ("YYYYMMDD", five year digits for 10000) of the text form
// of the date-times on one day, seconds since the epoch / 86400.
void row_pickler::set_text_day(int64_t day) {
  const auto t = flexible_type_impl::my_from_time_t(day * SECONDS_PER_DAY);
  text_day.known = true;
  text_day.day = day;
  text_day.year_in_range = t.year >= 1400 && t.year <= 10000;
  if (!text_day.year_in_range) return;
  // The whole text of the day's midnight, less its "THHMMSS".
  char text[flexible_type_impl::DATE_TIME_TEXT_MAX];
  text_day.date_len = flexible_type_impl::write_date_time_text(t, text) - 7;
  std::memcpy(text_day.date, text, text_day.date_len);
}

bool row_pickler::save_container(const flexible_type& value, bool shared, size_t depth,
                                 byte_buffer& out) {
  switch (value.get_type()) {
    case flex_type_enum::VECTOR:
      return save_vector(value.get<flex_vec>(), out);
    case flex_type_enum::LIST:
      return depth < max_depth && save_list(value.get<flex_list>(), shared, depth + 1, out);
    case flex_type_enum::DICT:
      return depth < max_depth && save_dict(value.get<flex_dict>(), shared, depth + 1, out);
    case flex_type_enum::DATETIME:
      return save_date_time(value.get<flex_date_time>(), out);
    case flex_type_enum::IMAGE:
      return save_image(value.get<flex_image>(), out);
    default:
      return false;
  }
}

// array.array('f', ...) reduces to (array, ('f', [elements])): the class as
// a global (memoized once per pickle), the one-letter type code, a fresh
// list of the elements as 4-byte floats widened back, then REDUCE. The
// array itself is memoized, the reducing method holding it.
bool row_pickler::save_vector(const flex_vec& v, byte_buffer& out) {
  if (vector_state <= 0 && !vectors_covered()) return false;
  static constexpr char array_global[] = "array\narray\n";
  const size_t n = v.size();
  // The global and its memo entry, "f", the list and its memo entry, the
  // items with a MARK and an APPENDS per group, TUPLE2, REDUCE, memo entry.
  char* p = out.room((sizeof array_global + 5) + 3 + 6 + 9 * n + 2 * (n / BATCH + 1) + 7);
  p = write_global(array_global, sizeof array_global - 1, array_class_memo, p);
  p[0] = SHORT_BINSTRING;
  p[1] = '\x01';
  p[2] = 'f';
  p[3] = EMPTY_LIST;
  p += 4;
  const double* const values = v.data();  // read once, as writes through `p` may alias
  if (n == 1) {
    p = put(p);
    p = write_float(double(float(values[0])), p);
    *p++ = APPEND;
  } else if (n != 0) {
    p = put(p);
    // The items in groups of up to BATCH: MARK ... APPENDS, a group of
    // one as the item and APPEND.
    for (size_t i = 0; i < n;) {
      const size_t group = std::min(BATCH, n - i);
      if (group > 1) *p++ = MARK;
      for (const size_t end = i + group; i < end; ++i) p = write_float(double(float(values[i])), p);
      *p++ = group > 1 ? APPENDS : APPEND;
      if (group < BATCH) break;
    }
  }
  p[0] = TUPLE2;
  p[1] = REDUCE;
  out.commit_to(put(p + 2));
  return true;
}

// A value replaced by a later pair with an equal key is still converted by
// the interpreter's road, so it must convert without an error.
bool row_pickler::check_replaced_values(const flex_dict& d, const std::vector<py_dict_entry>& entries,
                                        size_t depth) {
  kept_values.assign(d.size(), false);
  for (const py_dict_entry& e : entries) kept_values[e.value_pair] = true;
  for (size_t p = 0; p < d.size(); ++p)
    if (!kept_values[p] && !check(d[p].second, depth)) return false;
  return true;
}

// The interpreter makes a nested date-time as utcfromtimestamp(seconds),
// given the zone GMT(0.0) and moved to its own zone GMT(half_hours * 0.5).
// It refuses UTC or local years outside 1..9999 and offsets of a day or more.
bool row_pickler::date_time_covered(const flex_date_time& dt) {
  if (!py_date_time_convertible(dt)) return false;
  return zone_state > 0 || (zone_state == 0 && zones_covered());
}

// datetime reduces to (datetime, (state, zone)): the class as a global, the
// 10-byte state of the local wall clock (year in two bytes, month, day,
// hour, minute, second, three bytes of microseconds), and the zone, which
// reduces to (GMT, (hours,)). The zone and the date-time are memoized, the
// reducing methods holding them; the tuples and the state, held only by
// their reduction, are not.
bool row_pickler::save_date_time(const flex_date_time& dt, byte_buffer& out) {
  if (!date_time_covered(dt)) return false;
  static constexpr char datetime_global[] = "datetime\ndatetime\n";
  static constexpr char zone_global[] = "orvane_util.timezone\nGMT\n";
  // The zone's wall clock; the date is kept for the day of the last one.
  const int64_t seconds = dt.shifted_posix_timestamp();
  int64_t day = seconds / SECONDS_PER_DAY;
  if (seconds % SECONDS_PER_DAY < 0) --day;
  const int64_t second_of_day = seconds - day * SECONDS_PER_DAY;
  if (!state_day.known || state_day.day != day) {
    const auto midnight = flexible_type_impl::my_from_time_t(day * SECONDS_PER_DAY);
    state_day.known = true;
    state_day.day = day;
    state_day.year = midnight.year;
    state_day.month = midnight.month;
    state_day.day_of_month = midnight.day;
  }
  const clock_time t = clock_time_of(second_of_day);
  const char state[10] = {char(state_day.year >> 8),      char(state_day.year & 0xff),
                          char(state_day.month),          char(state_day.day_of_month),
                          char(t.hour),                   char(t.minute),
                          char(t.second),                 0, 0, 0};
  char* p = out.room(sizeof datetime_global + sizeof zone_global + 64);
  p = write_global(datetime_global, sizeof datetime_global - 1, datetime_class_memo, p);
  p = write_str(state, sizeof state, p);
  p = write_global(zone_global, sizeof zone_global - 1, zone_class_memo, p);
  p = write_float(dt.tz_offset() * 0.5, p);
  p[0] = TUPLE1;
  p[1] = REDUCE;
  p = put(p + 2);
  p[0] = TUPLE2;
  p[1] = REDUCE;
  out.commit_to(put(p + 2));
  return true;
}

// The zone module is imported here, where the interpreter's road imports
// it: at the first nested date-time.
bool row_pickler::zones_covered() {
  zone_state = check_classes(zoned_date_times_pickle_as_shipped);
  return zone_state > 0;
}

bool row_pickler::vectors_covered() {
  if (vector_state == 0) vector_state = check_classes(arrays_pickle_as_built);
  return vector_state > 0;
}

// The image class is the run's own: it is known only once an image was
// met and the interpreter's road loaded it.
bool row_pickler::image_covered(const flex_image& img) {
  // An image without bytes converts with a logged warning; one too big for
  // a pickled str fails.
  if (img.get_image_data() == nullptr || img.m_image_data_size > MAX_STRING) return false;
  return image_class_covered();
}

bool row_pickler::image_class_covered() {
  if (image_state != 0) return image_state > 0;
  if (image_class.is_none()) return false;  // asked again once it is loaded
  image_state = check_classes([this] {
    if (!images_pickle_as_shipped(image_class)) return false;
    try {
      image_global = str_bytes(image_class.attr("__module__")) + "\n" +
                     str_bytes(image_class.attr("__name__")) + "\n";
    } catch (const python_error&) {
      PyErr_Clear();
      return false;
    }
    return true;
  });
  return image_state > 0;
}

// The shipped image class hashes an instance as the tuple of its fields
// and equals an instance with the same fields, and nothing else.
bool row_pickler::image_keys_covered() {
  if (!image_class_covered()) return false;
  dict_order.image_keys = true;
  return true;
}

// The image class reduces an instance to a call of the class with its
// fields: the class as a global (memoized once per pickle), then MARK, the
// bytes as a str (memoized from two bytes on: the instance holds it too),
// the four sizes, the version and the format code, TUPLE (held only by its
// reduction, so not memoized) and REDUCE; the instance is memoized.
bool row_pickler::save_image(const flex_image& img, byte_buffer& out) {
  if (!image_covered(img)) return false;
  const size_t size = img.m_image_data_size;
  // The global and MARK, the bytes and their memo entry, six numbers,
  // TUPLE, REDUCE and the instance's memo entry.
  char* p = out.room(image_global.size() + 7 + size + 10 + 6 * 22 + 7);
  p = write_global(image_global.data(), image_global.size(), image_class_memo, p);
  *p++ = MARK;
  p = write_str(reinterpret_cast<const char*>(img.get_image_data()), size, p);
  if (size >= 2) p = put(p);
  const int version = static_cast<signed char>(img.m_version);
  const int format = static_cast<int32_t>(img.m_format);
  auto& fields = image_fields;
  if (!fields.known || fields.height != img.m_height || fields.width != img.m_width ||
      fields.channels != img.m_channels || fields.size != size || fields.version != version ||
      fields.format != format) {
    char* q = write_size(img.m_height, fields.bytes);
    q = write_size(img.m_width, q);
    q = write_size(img.m_channels, q);
    q = write_size(size, q);
    q = write_int(version, q);
    q = write_int(format, q);
    fields.known = true;
    fields.height = img.m_height;
    fields.width = img.m_width;
    fields.channels = img.m_channels;
    fields.size = size;
    fields.version = version;
    fields.format = format;
    fields.length = size_t(q - fields.bytes);
  }
  byte_buffer::copy_bytes(p, fields.bytes, fields.length);
  p += fields.length;
  p[0] = TUPLE;
  p[1] = REDUCE;
  out.commit_to(put(p + 2));
  return true;
}

bool row_pickler::save_list(const flex_list& l, bool shared, size_t depth, byte_buffer& out) {
  const size_t count = l.size();
  char* p = out.room(ROW_ROOM);
  char* limit = out.room_end();
  *p++ = EMPTY_LIST;
  if (count == 0) {
    if (shared) p = put(p);
    out.commit_to(p);
    return true;
  }
  p = put(p);
  if (!save_items<false>(count, out, p, limit, [&](size_t i, char*& q, char*& q_limit) __attribute__((always_inline)) {
        return save_at(l[i], true, depth, out, q, q_limit);
      }))
    return false;
  out.commit_to(p);
  return true;
}

inline bool row_pickler::repeats(const key_run& run, const flex_dict& d) {
  const size_t n = run.keys.size();
  if (n == 0 || n != d.size()) return false;
  for (size_t p = 0; p < n; ++p) {
    const key_run::stored_key& k = run.keys[p];
    const flexible_type& key = d[p].first;
    if (key.get_type() != k.kind) return false;
    if (k.kind == flex_type_enum::INTEGER) {
      if (key.get<flex_int>() != k.value) return false;
    } else {
      const flex_string& s = key.get<flex_string>();
      if (int64_t(s.size()) != k.value ||
          !short_bytes::equal(s.data(), run.text.data() + k.text_at, s.size()))
        return false;
    }
  }
  return true;
}

void row_pickler::remember_run(key_run& run, const flex_dict& d,
                               const std::vector<py_dict_entry>& entries) {
  run.keys.clear();
  if (d.empty() || d.size() > MAX_RUN_KEYS || entries.size() != d.size()) return;
  for (const auto& kv : d) {
    const flex_type_enum kind = kv.first.get_type();
    if (kind == flex_type_enum::INTEGER) continue;
    // A string key's pickle: its bytes up to a NUL and at most 5 bytes more.
    if (kind != flex_type_enum::STRING || kv.first.get<flex_string>().size() + 5 > 32) return;
  }
  run.text.clear();
  for (const auto& kv : d) {
    const flexible_type& key = kv.first;
    if (key.get_type() == flex_type_enum::INTEGER) {
      run.keys.push_back({flex_type_enum::INTEGER, key.get<flex_int>(), 0});
    } else {
      const flex_string& s = key.get<flex_string>();
      run.keys.push_back({flex_type_enum::STRING, int64_t(s.size()), run.text.size()});
      run.text.append(s.data(), s.size());
    }
  }
  run.mark_length = entries.size() > 1 ? 1 : 0;
  run.close = entries.size() > 1 ? SETITEMS : SETITEM;
  run.items.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    key_run::item& item = run.items[i];
    item.pair = entries[i].key_pair;
    item.key_pickle.fill(0);
    const flexible_type& key = d[item.pair].first;
    char* end;
    if (key.get_type() == flex_type_enum::INTEGER) {
      end = write_long(key.get<flex_int>(), item.key_pickle.data());
    } else {
      const flex_string& s = key.get<flex_string>();
      end = write_str(s.data(), str_length(s), item.key_pickle.data());
    }
    item.key_length = uint32_t(end - item.key_pickle.data());
  }
}

// A dict of one item: the item and SETITEM; of two to MAX_RUN_KEYS items:
// MARK, the items, SETITEMS.
bool row_pickler::save_dict_of_run(const flex_dict& d, const key_run& run, size_t depth,
                                   byte_buffer& out) {
  char* p = out.room(ROW_ROOM);
  char* limit = out.room_end();
  *p++ = EMPTY_DICT;
  p = put(p);
  *p = MARK;
  p += run.mark_length;
  for (const key_run::item& item : run.items) {
    make_room(out, p, limit, 32);
    std::memcpy(p, item.key_pickle.data(), 32);
    p += item.key_length;
    if (!save_at(d[item.pair].second, false, depth, out, p, limit)) return false;
  }
  make_room(out, p, limit, 1);
  *p++ = run.close;
  out.commit_to(p);
  return true;
}

bool row_pickler::save_dict(const flex_dict& d, bool shared, size_t depth, byte_buffer& out) {
  while (dict_levels.size() <= depth) dict_levels.push_back(std::make_unique<dict_level>());
  dict_level& level = *dict_levels[depth];
  // Integer and string keys need no check.
  if (repeats(level.run, d)) return save_dict_of_run(d, level.run, depth, out);
  // Keys whose hash or pickle rests on a class check are checked before
  // ordering;
  // numbers, strings and None need no check.
  for (const auto& kv : d) {
    switch (kv.first.get_type()) {
      case flex_type_enum::INTEGER:
      case flex_type_enum::FLOAT:
      case flex_type_enum::STRING:
      case flex_type_enum::UNDEFINED:
        break;
      default:
        if (!key_covered(kv.first)) return false;
    }
  }
  std::vector<py_dict_entry>& entries = level.entries;
  if (!dict_order.order(d, entries)) return false;
  if (entries.size() < d.size() && !check_replaced_values(d, entries, depth)) return false;
  remember_run(level.run, d, entries);
  const size_t count = entries.size();
  char* p = out.room(ROW_ROOM);
  char* limit = out.room_end();
  *p++ = EMPTY_DICT;
  if (count == 0) {
    if (shared) p = put(p);
    out.commit_to(p);
    return true;
  }
  p = put(p);
  // Keys and values are borrowed from the dict while it is pickled: no
  // memo entries for them, except what their own kind memoizes.
  if (!save_items<true>(count, out, p, limit, [&](size_t i, char*& q, char*& q_limit) __attribute__((always_inline)) {
        const py_dict_entry& e = entries[i];
        return save_at(d[e.key_pair].first, false, depth, out, q, q_limit) &&
               save_at(d[e.value_pair].second, false, depth, out, q, q_limit);
      }))
    return false;
  out.commit_to(p);
  return true;
}

}  // namespace lambda
}  // namespace orvane
