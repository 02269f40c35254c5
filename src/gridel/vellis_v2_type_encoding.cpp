#include <gridel/vellis_v2_type_encoding.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include <flexible_type/flexible_type.hpp>
#include <gridel/integer_pack.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/stack_room.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {
namespace v2_block_impl {
namespace {

constexpr unsigned NUM_KINDS = 9;
constexpr unsigned char UNDEFINED_KIND = (unsigned char)flex_type_enum::UNDEFINED;
// Stored values are placed by a signed 32-bit position; no block holds more.
constexpr uint64_t MAX_BLOCK_VALUES = (uint64_t(1) << 31) - 1;
// A stored value nests at most this many list and dict levels, the block's
// own list or dict value counted: the limit of every other reader and
// writer of values, so that whatever a block holds reads back.
constexpr size_t MAX_VALUE_DEPTH = FLEX_MAX_NESTING_DEPTH;
// Stack kept free below each level walked, so that a thread with a small
// stack refuses a deep value instead of overflowing.
constexpr size_t VALIDATE_STACK_RESERVE = 64 * 1024;

inline uint64_t rotate_left_1(uint64_t v) { return (v << 1) | (v >> 63); }
inline uint64_t rotate_right_1(uint64_t v) { return (v >> 1) | (v << 63); }

void write_u64(oarchive& oarc, uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(v >> (8 * i));
  oarc.write(reinterpret_cast<const char*>(b), 8);
}

/// Writes a sequence of numbers as consecutive groups of 128 (last 1 to 128).
class group_writer {
 public:
  group_writer(oarchive& oarc, bool rotate) : oarc(oarc), rotate(rotate) {}
  void add(uint64_t v) {
    buf[n++] = rotate ? rotate_left_1(v) : v;
    if (n == 128) flush();
  }
  void flush() {
    integer_pack::frame_of_reference_encode_128(buf, n, oarc);
    n = 0;
  }

 private:
  oarchive& oarc;
  bool rotate;
  uint64_t buf[128];
  size_t n = 0;
};

// Writes the value words of the defined values, in groups of 128.
void encode_number(block_info&, oarchive& oarc, const value_run& data) {
  group_writer w(oarc, false);
  for (const auto& v : data) {
    if (v.get_type() != flex_type_enum::UNDEFINED) w.add(v.raw_word());
  }
  w.flush();
}

// As encode_number, with each double's bits rotated left by one so that the
// sign lands in bit 0 and sign changes cost one bit of width.
void encode_double(block_info&, oarchive& oarc, const value_run& data) {
  group_writer w(oarc, true);
  for (const auto& v : data) {
    if (v.get_type() != flex_type_enum::UNDEFINED) w.add(v.raw_word());
  }
  w.flush();
}

void encode_string(oarchive& oarc, const value_run& data) {
  // The dictionary holds at most 64 strings; the 65th distinct string turns
  // the whole block into the plain form.
  unsigned char use_dictionary = 1;
  std::map<std::string, uint64_t> index_of;
  std::vector<const std::string*> entries;
  std::vector<uint64_t> indices;
  for (const auto& v : data) {
    if (v.get_type() == flex_type_enum::UNDEFINED) continue;
    const std::string& s = v.get<flex_string>();
    auto it = index_of.find(s);
    if (it != index_of.end()) {
      indices.push_back(it->second);
      continue;
    }
    if (index_of.size() >= 64) {
      use_dictionary = 0;
      break;
    }
    const uint64_t idx = index_of.size();
    index_of.emplace(s, idx);
    entries.push_back(&s);
    indices.push_back(idx);
  }
  oarc.write(reinterpret_cast<const char*>(&use_dictionary), 1);
  if (use_dictionary) {
    integer_pack::variable_encode(oarc, entries.size());
    for (const std::string* s : entries) {
      integer_pack::variable_encode(oarc, s->size());
      oarc.write(s->data(), s->size());
    }
    group_writer w(oarc, false);
    for (uint64_t idx : indices) w.add(idx);
    w.flush();
  } else {
    group_writer w(oarc, false);
    for (const auto& v : data) {
      if (v.get_type() != flex_type_enum::UNDEFINED) w.add(v.get<flex_string>().size());
    }
    w.flush();
    for (const auto& v : data) {
      if (v.get_type() != flex_type_enum::UNDEFINED) {
        const std::string& s = v.get<flex_string>();
        oarc.write(s.data(), s.size());
      }
    }
  }
}

void encode_vector(oarchive& oarc, const value_run& data) {
  group_writer lengths(oarc, false);
  for (const auto& v : data) {
    if (v.get_type() != flex_type_enum::UNDEFINED) lengths.add(v.get<flex_vec>().size());
  }
  lengths.flush();
  // Elements of all vectors run on in the same groups across vector boundaries.
  group_writer elements(oarc, true);
  for (const auto& v : data) {
    if (v.get_type() == flex_type_enum::UNDEFINED) continue;
    for (double d : v.get<flex_vec>()) {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      elements.add(bits);
    }
  }
  elements.flush();
}

// ---------------------------------------------------------------------------
// Decoding. Every number read from a block is untrusted: all reads are
// bounded by the block, and any inconsistency ends in `corrupt_block`.

struct corrupt_block : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void corrupt(const std::string& what) { throw corrupt_block(what); }

/// The little-endian word at p; one load where the machine's order is the
/// same (the compiler does not merge the byte-wise form).
inline uint64_t load_u64(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
#else
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
#endif
}

/// A cursor over the block's bytes that never reads past its end. It may
/// hold only the first `len` of the block's `block_len` bytes: reads stop at
/// `len`, counts are judged against what the whole block could hold.
class bounded_reader {
 public:
  bounded_reader(const char* data, size_t len) : data(data), len(len), block_len(len) {}
  bounded_reader(const char* data, size_t len, size_t block_len)
      : data(data), len(len), block_len(block_len < len ? len : block_len) {}
  void read(char* out, size_t n) {
    if (n > len - pos) corrupt("block ends early");
    if (n) std::memcpy(out, data + pos, n);
    pos += n;
  }
  uint8_t read_u8() {
    if (pos == len) corrupt("block ends early");
    return uint8_t(data[pos++]);
  }
  uint64_t read_u64() {
    if (8 > len - pos) corrupt("block ends early");
    const uint64_t v = load_u64(reinterpret_cast<const unsigned char*>(data + pos));
    pos += 8;
    return v;
  }
  uint64_t read_varint() {
    uint64_t v;
    integer_pack::variable_decode(*this, v);
    return v;
  }
  /// Bytes that may be read from here.
  size_t remaining() const { return len - pos; }
  /// Bytes of the whole block from here, read or not: what counts are
  /// checked against.
  size_t block_remaining() const { return block_len - pos; }
  const char* current() const { return data + pos; }
  [[gnu::always_inline]] void skip(size_t n) {
    if (n > len - pos) corrupt("block ends early");
    pos += n;
  }

 private:
  const char* data;
  size_t len;
  size_t block_len;
  size_t pos = 0;
};

/// Walks one serialised value starting at `pos` and returns where it ends,
/// checking every count against the bytes that remain, so that the value
/// reader never meets a count it cannot satisfy.
size_t validate_serialized_value(const unsigned char* p, size_t len, size_t pos, size_t depth) {
  auto need = [&](size_t n) {
    if (n > len - pos) corrupt("serialised value ends early");
  };
  need(1);
  unsigned kind = p[pos];
  pos += 1;
  if (kind & 0x80) {
    kind -= 0x80;
  } else {
    need(4);  // legacy layout: four bytes of auxiliary word
    pos += 4;
  }
  switch (kind) {
    case 0: case 1: case 6:  // integer, float, date-time
      need(8);
      return pos + 8;
    case 7:
      return pos;
    case 2: {
      need(8);
      const uint64_t n = load_u64(p + pos);
      pos += 8;
      need(n);
      return pos + n;
    }
    case 3: {
      need(8);
      const uint64_t n = load_u64(p + pos);
      pos += 8;
      if (n > (len - pos) / 8) corrupt("serialised vector longer than the block");
      return pos + 8 * n;
    }
    case 4:
    case 5: {
      // `depth` lists and dicts hold this one.
      if (depth >= MAX_VALUE_DEPTH) corrupt("values nested too deeply");
      if (stack_room() < VALIDATE_STACK_RESERVE) {
        corrupt("values nested too deeply for the thread's stack");
      }
      need(8);
      uint64_t n = load_u64(p + pos);
      pos += 8;
      const uint64_t per_entry = kind == 4 ? 1 : 2;
      if (n > (len - pos) / per_entry) corrupt("serialised list longer than the block");
      n *= per_entry;
      for (uint64_t i = 0; i < n; ++i) pos = validate_serialized_value(p, len, pos, depth + 1);
      return pos;
    }
    case 8: {
      need(41);
      const uint64_t m = load_u64(p + pos + 33);
      pos += 41;
      need(m);
      return pos + m;
    }
    default:
      corrupt("unknown kind in serialised value");
  }
}

/// Levels of lists and dicts inside an element that are read in place;
/// deeper ones, and every element holding a value in the legacy layout, are
/// read by the general value reader, which also guards the stack.
constexpr size_t IN_PLACE_LEVELS = 16;

/// Makes `out` the string of the n bytes at p. Kept apart so that the
/// element readers stay small enough to sit in their callers' loops.
[[gnu::noinline]] void set_string(flexible_type& out, const char* p, size_t n) {
  out = flexible_type(flex_string(p, n));
}

/// The short strings among the elements of a block's lists and dicts: keys
/// and tags recur from row to row, so each is made once per block and its
/// value shared (values are copied on write) instead of made anew per row.
class short_strings {
 public:
  static constexpr size_t MAX_BYTES = 16;

  /// Makes `out` the string of the n bytes at p, a serialised string's
  /// bytes: the 9 bytes before p (kind and length) are there to read, which
  /// lets a string of up to 16 bytes be taken in two word loads.
  [[gnu::always_inline]] void set(flexible_type& out, const unsigned char* p, size_t n) {
    if (n > MAX_BYTES) {
      set_string(out, reinterpret_cast<const char*>(p), n);
      return;
    }
    // For n <= 8 the word ending at the string's end holds all its bytes
    // (and the length's high bytes before them, zero); for longer ones the
    // first and the last eight bytes overlap over all of them.
    const uint64_t a = n > 8 ? load_u64(p) : load_u64(p + n - 8);
    const uint64_t b = n > 8 ? load_u64(p + n - 8) : 0;
    entry& e = entries[((a ^ (b * 0x9e3779b97f4a7c15ull) ^ n) * 0xff51afd7ed558ccdull) >> (64 - SLOT_BITS)];
    if (e.bytes == n && e.a == a && e.b == b) {
      out = e.value;
      return;
    }
    make(out, e, p, n, a, b);
  }

 private:
  static constexpr unsigned SLOT_BITS = 6;
  struct entry {
    uint64_t a = 0, b = 0;
    size_t bytes = MAX_BYTES + 1;  // none yet
    flexible_type value;
  };
  // A string met for the first time (or again after another took its
  // entry): made, and kept in the entry.
  [[gnu::noinline]] static void make(flexible_type& out, entry& e, const unsigned char* p, size_t n,
                                     uint64_t a, uint64_t b) {
    set_string(out, reinterpret_cast<const char*>(p), n);
    e.a = a;
    e.b = b;
    e.bytes = n;
    e.value = out;
  }
  entry entries[size_t(1) << SLOT_BITS];
};

/// Reads a serialised value that validate_serialized_value accepted, at
/// `p`, into the fresh value `out`, as flexible_type::load reads it; false
/// (with `out` to be read again) when it holds something left to that reader.
/// `pos` comes back past the value.
bool read_validated_in_place(const unsigned char* p, size_t& pos, flexible_type& out,
                             size_t levels_left, short_strings& strings) {
  const unsigned tag = p[pos];
  if (!(tag & 0x80)) return false;
  const auto kind = static_cast<flex_type_enum>(tag & 0x7f);
  switch (kind) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::DATETIME:
      out.set_raw(kind, load_u64(p + pos + 1));
      pos += 9;
      return true;
    case flex_type_enum::UNDEFINED:
      out.set_raw(kind, 0);
      pos += 1;
      return true;
    case flex_type_enum::STRING: {
      const size_t n = size_t(load_u64(p + pos + 1));
      strings.set(out, p + pos + 9, n);
      pos += 9 + n;
      return true;
    }
    case flex_type_enum::VECTOR: {
      const size_t n = size_t(load_u64(p + pos + 1));
      out.reset(kind);
      flex_vec& v = out.mutable_get<flex_vec>();
      v.resize(n);
      if (n) std::memcpy(v.data(), p + pos + 9, n * sizeof(double));
      pos += 9 + n * sizeof(double);
      return true;
    }
    case flex_type_enum::IMAGE: {
      flex_image img;
      img.load_record(reinterpret_cast<const char*>(p + pos + 1));
      pos += 1 + flex_image::record_bytes(reinterpret_cast<const char*>(p + pos + 1));
      out = flexible_type(std::move(img));
      return true;
    }
    case flex_type_enum::LIST: {
      if (levels_left == 0) return false;
      const size_t n = size_t(load_u64(p + pos + 1));
      pos += 9;
      out.reset(kind);
      flex_list& l = out.mutable_get<flex_list>();
      l.resize(n);
      for (flexible_type& e : l)
        if (!read_validated_in_place(p, pos, e, levels_left - 1, strings)) return false;
      return true;
    }
    case flex_type_enum::DICT: {
      if (levels_left == 0) return false;
      const size_t n = size_t(load_u64(p + pos + 1));
      pos += 9;
      out.reset(kind);
      flex_dict& d = out.mutable_get<flex_dict>();
      d.resize(n);
      for (auto& e : d)
        if (!read_validated_in_place(p, pos, e.first, levels_left - 1, strings) ||
            !read_validated_in_place(p, pos, e.second, levels_left - 1, strings))
          return false;
      return true;
    }
    default:
      return false;
  }
}

/// Reads one serialised element that the common cases below leave over:
/// validated first, then read in place or by the general value reader.
[[gnu::noinline]] void read_serialized_value_in_general(bounded_reader& in, flexible_type& out,
                                                       short_strings& strings) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.current());
  // The block's own list or dict is the first level around the element.
  const size_t end = validate_serialized_value(p, in.remaining(), 0, 1);
  size_t pos = 0;
  if (!read_validated_in_place(p, pos, out, IN_PLACE_LEVELS, strings)) {
    iarchive iarc(in.current(), end);
    out.load(iarc);
  }
  in.skip(end);
}

/// Reads one serialised element of a block whose values were all walked
/// and checked before: read in place without checking again, unless it is
/// left to the general road.
[[gnu::noinline]] void read_checked_serialized_value(bounded_reader& in, flexible_type& out,
                                                    short_strings& strings) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.current());
  size_t pos = 0;
  if (read_validated_in_place(p, pos, out, IN_PLACE_LEVELS, strings)) {
    in.skip(pos);
    return;
  }
  read_serialized_value_in_general(in, out, strings);
}

/// Reads one serialised element of a list or dict value (already bounded)
/// into `out`. With `checked`, the block's values were all walked and
/// checked before.
template <bool checked = false>
[[gnu::always_inline]] inline void read_serialized_value(bounded_reader& in, flexible_type& out,
                                                        short_strings& strings) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.current());
  // Numbers, date-times, undefined values and strings in the current layout
  // make up most elements; they are read in place. Anything else, and any
  // element whose bytes run short, takes the checked general road below,
  // which also gives the errors.
  const size_t left = in.remaining();
  if (left >= 1 && (p[0] & 0x80)) {
    const auto kind = static_cast<flex_type_enum>(p[0] & 0x7f);
    switch (kind) {
      case flex_type_enum::INTEGER:
      case flex_type_enum::FLOAT:
      case flex_type_enum::DATETIME:
        if (left < 9) break;
        out.set_raw(kind, load_u64(p + 1));
        in.skip(9);
        return;
      case flex_type_enum::UNDEFINED:
        out.set_raw(kind, 0);
        in.skip(1);
        return;
      case flex_type_enum::STRING: {
        if (left < 9) break;
        const uint64_t n = load_u64(p + 1);
        if (n > left - 9) break;
        strings.set(out, p + 9, size_t(n));
        in.skip(9 + size_t(n));
        return;
      }
      default:
        break;
    }
  }
  if (checked) {
    read_checked_serialized_value(in, out, strings);
  } else {
    read_serialized_value_in_general(in, out, strings);
  }
}

/// Bytes of a serialised element of fixed size, by its first byte: numbers,
/// date-times (kind, word) and missing values in the current layout; 0 for
/// the others.
constexpr struct fixed_element_bytes {
  unsigned char size[256] = {};
  constexpr fixed_element_bytes() {
    size[0x80] = size[0x81] = size[0x86] = 9;
    size[0x87] = 1;
  }
  constexpr unsigned char operator[](unsigned char kind) const { return size[kind]; }
} FIXED_ELEMENT_BYTES;

/// Steps over `count` consecutive serialised elements from `pos` on, with
/// the same checks as reading them (depth included, so a block is refused
/// alike whichever rows are read); returns where they end.
inline size_t skip_elements(const unsigned char* p, size_t len, size_t pos, uint64_t count) {
  for (uint64_t e = 0; e < count; ++e) {
    // Numbers, date-times, strings and missing values in the current
    // layout, the usual elements, are stepped over here; the rest (and any
    // that does not fit) by the full walk.
    if (pos < len) {
      const unsigned char kind = p[pos];
      const size_t fixed = FIXED_ELEMENT_BYTES[kind];
      if (fixed != 0 && len - pos >= fixed) {
        pos += fixed;
        continue;
      }
      if (kind == 0x82 && len - pos >= 9) {
        const uint64_t n = load_u64(p + pos + 1);
        if (n <= len - pos - 9) {
          pos += 9 + n;
          continue;
        }
      }
    }
    pos = validate_serialized_value(p, len, pos, 1);
  }
  return pos;
}

void skip_serialized_values(bounded_reader& in, uint64_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.current());
  in.skip(skip_elements(p, in.remaining(), 0, count));
}

/// Steps over `values` list (per_entry 1) or dict (2) values of a block,
/// with the checks of reading them, in one run over the bytes.
void skip_list_values(bounded_reader& in, uint64_t values, uint64_t per_entry) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.current());
  const size_t len = in.remaining();
  const size_t block_len = in.block_remaining();
  size_t pos = 0;
  for (uint64_t i = 0; i < values; ++i) {
    if (len - pos < 8) corrupt("block ends early");
    const uint64_t count = load_u64(p + pos);
    pos += 8;
    if (count > (block_len - pos) / per_entry) {
      corrupt(per_entry == 1 ? "list longer than the block" : "dict longer than the block");
    }
    pos = skip_elements(p, len, pos, per_entry * count);
  }
  in.skip(pos);
}

/// Positions of the output that receive defined values, in order.
class slot_walker {
 public:
  slot_walker(const std::vector<uint64_t>& missing, size_t n) : missing(missing), n(n) {}
  // Next slot that is not missing; corrupt when there is none.
  size_t next() {
    if (!missing.empty()) {
      while (pos < n && is_missing(pos)) ++pos;
    }
    if (pos >= n) corrupt("more values than defined slots");
    return pos++;
  }
  bool is_missing(size_t i) const {
    return !missing.empty() && ((missing[i / 64] >> (i % 64)) & 1);
  }
  /// Goes on from slot p, when every defined slot before p has been taken.
  void resume_at(size_t p) { pos = p; }

 private:
  const std::vector<uint64_t>& missing;
  size_t n;
  size_t pos = 0;
};

/// Steps over `groups` full groups of 128 numbers with the reads and checks
/// of frame_of_reference_decode_128, without unpacking them. Returns the
/// count of numbers stepped over.
uint64_t skip_groups(bounded_reader& in, uint64_t groups) {
  for (uint64_t g = 0; g < groups; ++g) {
    const size_t n = 128;
    const uint8_t header = in.read_u8();
    const unsigned mode = header & 3;
    const unsigned code = header >> 2;
    if (code == 0) {
      in.read_varint();
      continue;
    }
    if (code >= 8) integer_pack::fail_bad_group("invalid width code in group header", code);
    const unsigned width = 1u << (code - 1);
    // Modes 1 and 2 store the first number apart, mode 0 a reference.
    const size_t packed = mode == 0 || mode == 3 ? n : n - 1;
    if (mode != 3) in.read_varint();
    in.skip(width == 64 ? 8 * packed : integer_pack::packed_size(packed, width));
  }
  return groups * 128;
}

/// Reads d numbers in groups of min(remaining, 128) and hands each to `put`.
template <typename F>
void decode_numbers(bounded_reader& in, uint64_t d, F&& put) {
  uint64_t buf[128];
  while (d > 0) {
    const size_t g = d < 128 ? size_t(d) : 128;
    integer_pack::frame_of_reference_decode_128(in, g, buf);
    for (size_t i = 0; i < g; ++i) put(buf[i]);
    d -= g;
  }
}

// Fewest bytes that d values of a group-coded sequence can take (a group of
// up to 128 equal values takes 2 bytes), to refuse counts a block cannot hold
// before anything is allocated for them.
inline bool groups_fit(uint64_t d, size_t bytes_left) { return d / 64 <= bytes_left; }

/// Number of bitmap bits set below position p.
uint64_t missing_before(const std::vector<uint64_t>& missing, uint64_t p) {
  if (missing.empty()) return 0;
  uint64_t count = 0;
  for (uint64_t w = 0; w < p / 64; ++w) count += __builtin_popcountll(missing[w]);
  if (p % 64) count += __builtin_popcountll(missing[p / 64] & ((uint64_t(1) << (p % 64)) - 1));
  return count;
}

/// How much of a block decode_block reads.
enum class block_walk {
  // The whole body is walked and checked whatever the window, so a block is
  // accepted or refused alike for every window.
  whole,
  // Reading ends after the window's last value; `len` may be only the
  // block's first bytes (of info.block_size).
  up_to_window_end,
};

/// Rounds a count of group-coded values up to whole groups of 128, at most d.
inline uint64_t whole_groups(uint64_t k, uint64_t d) {
  const uint64_t rounded = k / 128 * 128 + (k % 128 ? 128 : 0);
  return std::min(rounded, d);
}

/// Decodes rows [lo, hi) of the block into `ret` (resized to hi - lo); only
/// values inside the window are built. Throws corrupt_block for inconsistent
/// bytes; returns the count of values placed.
uint64_t decode_block(const block_info& info, const char* start, size_t len, uint64_t lo,
                      uint64_t hi, std::vector<flexible_type>& ret,
                      block_walk walk = block_walk::whole) {
  const bool whole = walk == block_walk::whole;
  bounded_reader in(start, len, whole ? len : info.block_size);
  // The encoding fills its block exactly: bytes left over mean the record's
  // size or the block's counts are damaged. A walk that ends at the window
  // leaves the rest of the block unread.
  auto whole_block_read = [&](uint64_t count) {
    if (whole && in.remaining() != 0) corrupt("bytes left over after the values");
    return count;
  };
  const uint64_t n = info.num_elem;
  if (n > MAX_BLOCK_VALUES) corrupt("value count too large");
  hi = std::min(hi, n);
  lo = std::min(lo, hi);
  const unsigned num_kinds = in.read_u8();
  if (num_kinds == 0) {
    if (n != 0) corrupt("block claims values but no kinds");
    ret.clear();
    return whole_block_read(0);
  }
  if (num_kinds >= 3) {
    CHECK_MESSAGE(false, "Cannot decode column of multiple types");
  }
  const unsigned char kind = in.read_u8();
  if (kind >= NUM_KINDS) corrupt("invalid kind byte");
  const flex_type_enum type = static_cast<flex_type_enum>(kind);

  std::vector<uint64_t> missing;
  uint64_t num_missing = 0;
  if (num_kinds == 2) {
    const uint64_t words = (n + 63) / 64;
    if (words > in.block_remaining() / 8) corrupt("missing-value bitmap longer than the block");
    missing.resize(words);
    for (uint64_t w = 0; w < words; ++w) {
      missing[w] = in.read_u64();
      num_missing += __builtin_popcountll(missing[w]);
    }
    if (n % 64 != 0 && (missing.back() >> (n % 64)) != 0) {
      corrupt("missing-value bit past the value count");
    }
  }
  const uint64_t d = n - num_missing;
  // Refuse counts the block cannot hold before allocating for them: group
  // coded bodies take at least 2 bytes per 128 values, the others at least
  // 8 bytes per value.
  switch (type) {
    case flex_type_enum::UNDEFINED:
      break;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::STRING:
    case flex_type_enum::VECTOR:
      if (!groups_fit(d, in.block_remaining())) corrupt("value count larger than the block can hold");
      break;
    default:
      if (d > in.block_remaining() / 8) corrupt("value count larger than the block can hold");
  }

  ret.resize(hi - lo);
  if (num_kinds == 1 && type == flex_type_enum::UNDEFINED) {
    for (auto& v : ret) v.set_undefined();
    return whole_block_read(n);
  }
  // Slots take the block's kind (empty content for payload kinds is filled
  // as values are placed); missing slots become UNDEFINED.
  const bool inline_kind = type == flex_type_enum::INTEGER || type == flex_type_enum::FLOAT ||
                           type == flex_type_enum::DATETIME;
  slot_walker slots(missing, n);
  if (type == flex_type_enum::UNDEFINED) {
    for (auto& v : ret) v.set_undefined();
    return whole_block_read(n);
  }
  // Without missing values every slot of the window receives a value (or
  // the block is refused), each placed with its kind: no slot needs setting
  // up first.
  if (!missing.empty()) {
    for (uint64_t i = lo; i < hi; ++i) {
      flexible_type& slot = ret[i - lo];
      if (slots.is_missing(i)) {
        slot.set_undefined();
      } else if (inline_kind) {
        slot.set_raw(type, 0);
      } else {
        slot.set_raw(flex_type_enum::INTEGER, 0);
      }
    }
  }

  // Defined values are numbered in row order; those numbered [k_lo, k_hi)
  // fall inside the window.
  const uint64_t k_lo = lo - missing_before(missing, lo);
  const uint64_t k_hi = hi - missing_before(missing, hi);
  auto in_window = [&](uint64_t k) { return k >= k_lo && k < k_hi; };
  // Defined values walked: all of them, or those up to the window's end.
  const uint64_t walked = whole ? d : k_hi;

  uint64_t placed = 0;
  // Hands the next defined value's slot to `put` when it lies in the window.
  auto place_with = [&](auto&& put) {
    const size_t slot = slots.next();
    if (slot >= lo && slot < hi) put(ret[slot - lo]);
    ++placed;
  };
  auto place = [&](flexible_type&& v) { place_with([&](flexible_type& out) { out = std::move(v); }); };

  switch (type) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT: {
      const bool is_float = type == flex_type_enum::FLOAT;
      // Whole groups before the window are stepped over unpacked: no row
      // needs their numbers, and a number has nothing to check.
      uint64_t k = skip_groups(in, k_lo / 128);
      placed += k;
      slots.resume_at(lo);
      const uint64_t end = whole ? d : whole_groups(k_hi, d);
      if (missing.empty()) {
        // Every row holds a value: the k-th number is row k's, written
        // group by group straight into the window's slots.
        uint64_t buf[128];
        while (k < end) {
          const size_t g = end - k < 128 ? size_t(end - k) : 128;
          integer_pack::frame_of_reference_decode_128(in, g, buf);
          const uint64_t from = std::max(k, k_lo);
          const uint64_t to = std::min(k + g, k_hi);
          if (is_float) {
            for (uint64_t j = from; j < to; ++j) ret[j - lo].set_raw(type, rotate_right_1(buf[j - k]));
          } else {
            for (uint64_t j = from; j < to; ++j) ret[j - lo].set_raw(type, buf[j - k]);
          }
          k += g;
        }
        placed = end;
        break;
      }
      decode_numbers(in, end - k, [&](uint64_t v) {
        if (k++ < k_lo) {
          ++placed;
          return;
        }
        place_with([&](flexible_type& out) { out.set_raw(type, is_float ? rotate_right_1(v) : v); });
      });
      break;
    }
    case flex_type_enum::STRING: {
      const uint8_t use_dictionary = in.read_u8();
      if (!groups_fit(d, in.block_remaining())) corrupt("string count larger than the block");
      if (use_dictionary) {
        const uint64_t num_entries = in.read_varint();
        if (num_entries > in.block_remaining()) corrupt("dictionary larger than the block");
        // Entries are made into values only when a value in the window
        // refers to them; the others are only stepped over.
        std::vector<std::pair<const char*, uint64_t>> entry_bytes;
        entry_bytes.reserve(num_entries);
        for (uint64_t e = 0; e < num_entries; ++e) {
          const uint64_t slen = in.read_varint();
          if (slen > in.block_remaining()) corrupt("dictionary string longer than the block");
          entry_bytes.emplace_back(in.current(), slen);
          in.skip(slen);
        }
        // An entry not made yet is still the INTEGER a value starts as.
        std::vector<flexible_type> dictionary(num_entries);
        decode_numbers(in, whole ? d : whole_groups(k_hi, d), [&](uint64_t idx) {
          if (idx >= num_entries) corrupt("dictionary index past the dictionary");
          place_with([&](flexible_type& out) {
            flexible_type& entry = dictionary[idx];
            if (entry.get_type() != flex_type_enum::STRING) {
              set_string(entry, entry_bytes[idx].first, size_t(entry_bytes[idx].second));
            }
            out = entry;
          });
        });
      } else {
        // Every length comes before the first string's bytes. Only the
        // window's are kept; the strings before and after it are stepped
        // over by their total, which runs past the block exactly when one
        // of them, stepped over in turn, would.
        auto add = [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
        uint64_t bytes_before = 0, bytes_after = 0;
        std::vector<uint64_t> lengths;
        lengths.reserve(k_hi - k_lo);
        uint64_t k = 0;
        decode_numbers(in, d, [&](uint64_t l) {
          if (k < k_lo) {
            bytes_before = add(bytes_before, l);
          } else if (k < k_hi) {
            lengths.push_back(l);
          } else {
            bytes_after = add(bytes_after, l);
          }
          ++k;
        });
        auto step_over = [&](uint64_t bytes) {
          if (bytes > in.remaining()) corrupt("string longer than the block");
          in.skip(bytes);
        };
        step_over(bytes_before);
        placed += k_lo;
        slots.resume_at(lo);
        for (uint64_t l : lengths) {
          if (l > in.remaining()) corrupt("string longer than the block");
          place(flexible_type(flex_string(in.current(), l)));
          in.skip(l);
        }
        if (whole) {
          step_over(bytes_after);
          placed += d - k_hi;
        }
      }
      break;
    }
    case flex_type_enum::VECTOR: {
      if (!groups_fit(d, in.block_remaining())) corrupt("vector count larger than the block");
      // Lengths of the vectors in the window, and the elements before them.
      std::vector<uint64_t> lengths;
      lengths.reserve(k_hi - k_lo);
      uint64_t total = 0;
      uint64_t elements_before = 0;
      uint64_t k = 0;
      decode_numbers(in, d, [&](uint64_t l) {
        if (l > in.block_remaining() * 64 + 128 || total + l < total) corrupt("vector longer than the block");
        total += l;
        if (k < k_lo) elements_before += l;
        if (in_window(k)) lengths.push_back(l);
        ++k;
      });
      if (!groups_fit(total, in.block_remaining())) corrupt("vector elements larger than the block");
      const uint64_t elements_in_window = [&] {
        uint64_t sum = 0;
        for (uint64_t l : lengths) sum += l;
        return sum;
      }();
      std::vector<double> elements;
      elements.reserve(elements_in_window);
      // Elements before the window's, as numbers above.
      uint64_t e = skip_groups(in, elements_before / 128);
      const uint64_t elements_walked =
          whole ? total : whole_groups(elements_before + elements_in_window, total);
      decode_numbers(in, elements_walked - e, [&](uint64_t bits) {
        if (e >= elements_before && e - elements_before < elements_in_window) {
          bits = rotate_right_1(bits);
          double dbl;
          std::memcpy(&dbl, &bits, 8);
          elements.push_back(dbl);
        }
        ++e;
      });
      size_t next = 0;
      for (uint64_t v = 0; v < walked; ++v) {
        if (!in_window(v)) {
          place_with([](flexible_type&) {});
          continue;
        }
        const uint64_t l = lengths[v - k_lo];
        place(flexible_type(flex_vec(elements.begin() + next, elements.begin() + next + l)));
        next += l;
      }
      break;
    }
    default: {
      // Value by value: date-times as their word, lists and dicts in the
      // serialised value form, images as their record. Values outside the
      // window are checked and stepped over without being built.
      uint64_t i = 0;
      short_strings strings;
      if (type == flex_type_enum::LIST || type == flex_type_enum::DICT) {
        // Lists and dicts before the window, stepped over in one run: the
        // values numbered below k_lo fill every defined slot before lo.
        const uint64_t per_entry = type == flex_type_enum::LIST ? 1 : 2;
        skip_list_values(in, k_lo, per_entry);
        i = k_lo;
        placed = k_lo;
        slots.resume_at(lo);
      }
      for (; i < walked; ++i) {
        const bool wanted = in_window(i);
        switch (type) {
          case flex_type_enum::DATETIME: {
            const uint64_t word = in.read_u64();
            place_with([&](flexible_type& out) { out.set_raw(flex_type_enum::DATETIME, word); });
            break;
          }
          case flex_type_enum::LIST: {
            const uint64_t count = in.read_u64();
            if (count > in.block_remaining()) corrupt("list longer than the block");
            if (!wanted) {
              skip_serialized_values(in, count);
              place_with([](flexible_type&) {});
              break;
            }
            flex_list list(count);
            for (auto& elem : list) read_serialized_value(in, elem, strings);
            place(flexible_type(std::move(list)));
            break;
          }
          case flex_type_enum::DICT: {
            const uint64_t count = in.read_u64();
            if (count > in.block_remaining() / 2) corrupt("dict longer than the block");
            if (!wanted) {
              skip_serialized_values(in, 2 * count);
              place_with([](flexible_type&) {});
              break;
            }
            flex_dict dict(count);
            for (auto& entry : dict) {
              read_serialized_value(in, entry.first, strings);
              read_serialized_value(in, entry.second, strings);
            }
            place(flexible_type(std::move(dict)));
            break;
          }
          case flex_type_enum::IMAGE: {
            if (in.remaining() < 41) corrupt("image record ends early");
            const uint64_t m = load_u64(reinterpret_cast<const unsigned char*>(in.current()) + 33);
            if (m > in.remaining() - 41) corrupt("image longer than the block");
            if (!wanted) {
              in.skip(41 + m);
              place_with([](flexible_type&) {});
              break;
            }
            flex_image img;
            img.load_record(in.current());
            in.skip(41 + m);
            place(flexible_type(std::move(img)));
            break;
          }
          default:
            corrupt("invalid kind byte");
        }
      }
    }
  }
  // A walk that ends at the window may have decoded the rest of a group.
  if (whole ? placed != d : placed < walked) corrupt("body holds fewer values than defined slots");
  return whole_block_read(n);
}

/// A group-coded sequence of `count` numbers read in order, a group at a
/// time, from where it begins in a block.
class number_stream {
 public:
  void start(const char* data, size_t len, uint64_t count) {
    in = bounded_reader(data, len);
    left = count;
    at = filled = 0;
  }
  uint64_t next() {
    if (at == filled) refill();
    return buf[at++];
  }
  /// Hands the next `count` numbers to put(pointer, how many) in runs.
  template <typename F>
  void take(size_t count, F&& put) {
    while (count > 0) {
      if (at == filled) refill();
      const size_t run = std::min(count, filled - at);
      put(buf + at, run);
      at += run;
      count -= run;
    }
  }
  /// Where the stream's bytes end (reads every group still unread).
  const char* end_of_stream() {
    while (left > 0) refill();
    return in.current();
  }

 private:
  void refill() {
    if (left == 0) corrupt("more values than defined slots");
    const size_t g = left < 128 ? size_t(left) : 128;
    integer_pack::frame_of_reference_decode_128(in, g, buf);
    filled = g;
    at = 0;
    left -= g;
  }

  bounded_reader in{nullptr, 0};
  uint64_t left = 0;
  size_t at = 0, filled = 0;
  uint64_t buf[128];
};

// Runs one decoding step. Damaged bytes make it false, logged when `report`
// is set; a read that stops early reports nothing, since its caller falls
// back to the whole block, which reports.
template <typename F>
bool decode_checked(F&& step, bool report = true) {
  try {
    step();
    return true;
  } catch (const corrupt_block& e) {
    if (report) LOG_STREAM(LOG_ERROR) << "Corrupt typed block: " << e.what() << std::endl;
  } catch (const integer_pack::malformed_group& e) {
    if (report) LOG_STREAM(LOG_ERROR) << "Corrupt typed block: " << e.what() << std::endl;
  }
  return false;
}

}  // namespace

void typed_encode(const std::vector<flexible_type>& data, block_info& info, oarchive& oarc) {
  const value_piece all{data.data(), data.size()};
  typed_encode_run(value_run(&all, 1, 1), info, oarc);
}

void typed_encode_run(const value_run& data, block_info& info, oarchive& oarc) {
  unsigned kinds = 0;
  for (const auto& v : data) kinds |= 1u << (unsigned)v.get_type();
  // Checked before any byte of the block is written: a value deeper than
  // readers accept would make the whole block unreadable.
  if (kinds & ((1u << (unsigned)flex_type_enum::LIST) | (1u << (unsigned)flex_type_enum::DICT))) {
    for (const auto& v : data) {
      if (!flex_nesting_within(v, MAX_VALUE_DEPTH)) throw_too_deeply_nested();
    }
  }
  info.flags |= FLAG_TYPED;
  info.num_elem = data.size();
  const unsigned char num_kinds = (unsigned char)__builtin_popcount(kinds);
  oarc.write(reinterpret_cast<const char*>(&num_kinds), 1);
  if (num_kinds > 0) {
    const bool has_undefined = kinds & (1u << UNDEFINED_KIND);
    if (num_kinds >= 3 || (num_kinds == 2 && !has_undefined)) {
      CHECK_MESSAGE(false, "Cannot encode column of multiple types");
    }
    unsigned char kind;
    if (num_kinds == 1) {
      kind = (unsigned char)data.begin()->get_type();
    } else {
      kind = (unsigned char)__builtin_ctz(kinds & ~(1u << UNDEFINED_KIND));
    }
    oarc.write(reinterpret_cast<const char*>(&kind), 1);
    if (num_kinds == 2) {
      std::vector<uint64_t> bitmap((data.size() + 63) / 64, 0);
      size_t i = 0;
      for (const auto& v : data) {
        if (v.get_type() == flex_type_enum::UNDEFINED) bitmap[i / 64] |= uint64_t(1) << (i % 64);
        ++i;
      }
      for (uint64_t w : bitmap) write_u64(oarc, w);
    }
    switch (static_cast<flex_type_enum>(kind)) {
      case flex_type_enum::UNDEFINED:
        break;
      case flex_type_enum::INTEGER:
        encode_number(info, oarc, data);
        break;
      case flex_type_enum::FLOAT:
        encode_double(info, oarc, data);
        break;
      case flex_type_enum::STRING:
        encode_string(oarc, data);
        break;
      case flex_type_enum::VECTOR:
        encode_vector(oarc, data);
        break;
      default:
        for (const auto& v : data) {
          switch (v.get_type()) {
            case flex_type_enum::UNDEFINED:
              break;
            case flex_type_enum::LIST: {
              const flex_list& list = v.get<flex_list>();
              write_u64(oarc, list.size());
              for (const auto& elem : list) elem.save(oarc);
              break;
            }
            case flex_type_enum::DICT: {
              const flex_dict& dict = v.get<flex_dict>();
              write_u64(oarc, dict.size());
              for (const auto& entry : dict) {
                entry.first.save(oarc);
                entry.second.save(oarc);
              }
              break;
            }
            case flex_type_enum::IMAGE:
              v.get<flex_image>().save(oarc);
              break;
            default:
              write_u64(oarc, v.raw_word());
          }
        }
    }
  }
  info.block_size = oarc.offset;
}

bool typed_decode(const block_info& info, const char* start, size_t len,
                  std::vector<flexible_type>& ret) {
  return typed_decode_rows(info, start, len, 0, info.num_elem, ret);
}

bool typed_decode_rows(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                       uint64_t row_end, std::vector<flexible_type>& ret) {
  if (!(info.flags & FLAG_TYPED)) {
    LOG_STREAM(LOG_ERROR) << "Attempting to decode a non-typed block" << std::endl;
    return false;
  }
  if (!decode_checked([&] { decode_block(info, start, len, row_begin, row_end, ret); })) return false;
  const uint64_t expected = std::min<uint64_t>(row_end, info.num_elem) -
                            std::min<uint64_t>(std::min<uint64_t>(row_begin, row_end), info.num_elem);
  if (ret.size() != expected) {
    LOG_STREAM(LOG_ERROR) << "Unexpected number of elements read. "
                          << "Read " << ret.size() << ". Expecting " << expected
                          << std::endl;
    return false;
  }
  return true;
}

bool typed_decode_window(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                         uint64_t row_end, std::vector<flexible_type>& ret) {
  if (!(info.flags & FLAG_TYPED) || len > info.block_size) return false;
  return decode_checked(
      [&] { decode_block(info, start, len, row_begin, row_end, ret, block_walk::up_to_window_end); },
      false);
}

bool typed_decode_stream_callback(const block_info& info, const char* start, size_t len,
                                  std::function<void(flexible_type)> callback) {
  std::vector<flexible_type> values;
  if (!typed_decode(info, start, len, values)) return false;
  for (auto& v : values) callback(std::move(v));
  return true;
}


struct typed_block_cursor::state {
  flex_type_enum type = flex_type_enum::UNDEFINED;
  uint64_t rows = 0;
  uint64_t row = 0;
  // The block's missing-value bitmap, in place; null when every row holds
  // a value.
  const unsigned char* missing = nullptr;
  // Date-times, lists, dicts and images in turn; the bytes of plain strings.
  bounded_reader values{nullptr, 0};
  // Integers and floats; string dictionary indices or string lengths;
  // vector lengths.
  number_stream numbers;
  number_stream elements;  // of all vectors, in one run
  bool use_dictionary = false;
  std::vector<std::pair<const char*, uint64_t>> entry_bytes;
  // An entry not made yet is still the INTEGER a value starts as.
  std::vector<flexible_type> dictionary;
  std::unique_ptr<short_strings> strings;

  bool is_missing(uint64_t r) const {
    return missing && ((load_u64(missing + 8 * (r / 64)) >> (r % 64)) & 1);
  }
  void set_up(const block_info& info, const char* data, size_t len);
  void fill(size_t count, flexible_type* out);
};

typed_block_cursor::typed_block_cursor() : m_state(new state) {}
typed_block_cursor::~typed_block_cursor() = default;

uint64_t typed_block_cursor::rows_left() const { return m_state->rows - m_state->row; }

bool typed_block_cursor::start(const block_info& info, const char* start, size_t len) {
  state& s = *m_state;
  s.rows = s.row = 0;
  s.dictionary.clear();
  // Decoding an empty window steps over every value without building it,
  // and refuses a block (with the same report) as decoding all of it would.
  std::vector<flexible_type> none;
  if (!typed_decode_rows(info, start, len, info.num_elem, info.num_elem, none)) return false;
  return decode_checked([&] { s.set_up(info, start, len); });
}

void typed_block_cursor::state::set_up(const block_info& info, const char* data, size_t len) {
  bounded_reader in(data, len);
  type = flex_type_enum::UNDEFINED;
  missing = nullptr;
  row = 0;
  rows = info.num_elem;
  const unsigned num_kinds = in.read_u8();
  if (num_kinds == 0) return;
  type = static_cast<flex_type_enum>(in.read_u8());
  uint64_t defined = rows;
  if (num_kinds == 2) {
    missing = reinterpret_cast<const unsigned char*>(in.current());
    for (uint64_t w = 0; w < (rows + 63) / 64; ++w) defined -= __builtin_popcountll(in.read_u64());
  }
  switch (type) {
    case flex_type_enum::UNDEFINED:
      break;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
      numbers.start(in.current(), in.remaining(), defined);
      break;
    case flex_type_enum::STRING: {
      use_dictionary = in.read_u8() != 0;
      if (use_dictionary) {
        const uint64_t num_entries = in.read_varint();
        entry_bytes.clear();
        for (uint64_t e = 0; e < num_entries; ++e) {
          const uint64_t slen = in.read_varint();
          entry_bytes.emplace_back(in.current(), slen);
          in.skip(slen);
        }
        dictionary.assign(num_entries, flexible_type());
        numbers.start(in.current(), in.remaining(), defined);
      } else {
        // Every length comes before the first string's bytes.
        numbers.start(in.current(), in.remaining(), defined);
        number_stream lengths;
        lengths.start(in.current(), in.remaining(), defined);
        const char* bytes = lengths.end_of_stream();
        values = bounded_reader(bytes, len - size_t(bytes - data));
      }
      break;
    }
    case flex_type_enum::VECTOR: {
      // The elements of all vectors follow all lengths, in groups over
      // their total.
      numbers.start(in.current(), in.remaining(), defined);
      number_stream lengths;
      lengths.start(in.current(), in.remaining(), defined);
      uint64_t total = 0;
      for (uint64_t v = 0; v < defined; ++v) total += lengths.next();
      const char* first = lengths.end_of_stream();
      elements.start(first, len - size_t(first - data), total);
      break;
    }
    default:
      values = bounded_reader(in.current(), in.remaining());
      if (type == flex_type_enum::LIST || type == flex_type_enum::DICT) {
        if (!strings) strings.reset(new short_strings);
        *strings = short_strings();
      }
  }
}

bool typed_block_cursor::start_rows(const block_info& info, const char* start, size_t len,
                                    uint64_t row_end) {
  state& s = *m_state;
  s.rows = s.row = 0;
  s.dictionary.clear();
  if (!(info.flags & FLAG_TYPED) || len > info.block_size) return false;
  const bool ok = decode_checked(
      [&] {
        std::vector<flexible_type> none;
        decode_block(info, start, len, row_end, row_end, none, block_walk::up_to_window_end);
        s.set_up(info, start, len);
      },
      false);
  if (!ok) s.rows = s.row = 0;
  return ok;
}

bool typed_block_cursor::next(size_t count, flexible_type* out) {
  state& s = *m_state;
  if (count > s.rows - s.row) {
    LOG_STREAM(LOG_ERROR) << "Unexpected number of elements read. "
                          << "Read " << s.rows - s.row << ". Expecting " << count << std::endl;
    return false;
  }
  return decode_checked([&] { s.fill(count, out); });
}

void typed_block_cursor::state::fill(size_t count, flexible_type* out) {
  const uint64_t first = row;
  row += count;
  // Hands each row's slot that holds a value to `put`, in order; missing
  // rows become UNDEFINED.
  auto each = [&](auto&& put) {
    if (!missing) {
      for (size_t j = 0; j < count; ++j) put(out[j]);
      return;
    }
    for (size_t j = 0; j < count; ++j) {
      if (is_missing(first + j)) {
        out[j].set_undefined();
      } else {
        put(out[j]);
      }
    }
  };
  switch (type) {
    case flex_type_enum::UNDEFINED:
      for (size_t j = 0; j < count; ++j) out[j].set_undefined();
      return;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT: {
      const flex_type_enum kind = type;
      const bool is_float = kind == flex_type_enum::FLOAT;
      if (!missing) {
        // Group by group straight into the slots.
        flexible_type* to = out;
        numbers.take(count, [&](const uint64_t* v, size_t run) {
          if (is_float) {
            for (size_t j = 0; j < run; ++j) to[j].set_raw(kind, rotate_right_1(v[j]));
          } else {
            for (size_t j = 0; j < run; ++j) to[j].set_raw(kind, v[j]);
          }
          to += run;
        });
        return;
      }
      each([&](flexible_type& o) {
        const uint64_t v = numbers.next();
        o.set_raw(kind, is_float ? rotate_right_1(v) : v);
      });
      return;
    }
    case flex_type_enum::DATETIME:
      each([&](flexible_type& o) { o.set_raw(flex_type_enum::DATETIME, values.read_u64()); });
      return;
    case flex_type_enum::STRING:
      if (use_dictionary) {
        each([&](flexible_type& o) {
          const uint64_t idx = numbers.next();
          if (idx >= dictionary.size()) corrupt("dictionary index past the dictionary");
          flexible_type& entry = dictionary[idx];
          if (entry.get_type() != flex_type_enum::STRING) {
            set_string(entry, entry_bytes[idx].first, size_t(entry_bytes[idx].second));
          }
          o = entry;
        });
      } else {
        each([&](flexible_type& o) {
          const uint64_t l = numbers.next();
          if (l > values.remaining()) corrupt("string longer than the block");
          set_string(o, values.current(), size_t(l));
          values.skip(size_t(l));
        });
      }
      return;
    case flex_type_enum::VECTOR:
      each([&](flexible_type& o) {
        const uint64_t l = numbers.next();
        flex_vec v(l);
        double* d = v.data();
        elements.take(size_t(l), [&](const uint64_t* bits, size_t run) {
          for (size_t j = 0; j < run; ++j) {
            const uint64_t b = rotate_right_1(bits[j]);
            std::memcpy(d + j, &b, 8);
          }
          d += run;
        });
        o = flexible_type(std::move(v));
      });
      return;
    case flex_type_enum::LIST:
      each([&](flexible_type& o) {
        const uint64_t n = values.read_u64();
        if (n > values.block_remaining()) corrupt("list longer than the block");
        flex_list list(n);
        for (auto& elem : list) read_serialized_value<true>(values, elem, *strings);
        o = flexible_type(std::move(list));
      });
      return;
    case flex_type_enum::DICT:
      each([&](flexible_type& o) {
        const uint64_t n = values.read_u64();
        if (n > values.block_remaining() / 2) corrupt("dict longer than the block");
        flex_dict dict(n);
        for (auto& entry : dict) {
          read_serialized_value<true>(values, entry.first, *strings);
          read_serialized_value<true>(values, entry.second, *strings);
        }
        o = flexible_type(std::move(dict));
      });
      return;
    case flex_type_enum::IMAGE:
      each([&](flexible_type& o) {
        if (values.remaining() < 41) corrupt("image record ends early");
        const uint64_t m = load_u64(reinterpret_cast<const unsigned char*>(values.current()) + 33);
        if (m > values.remaining() - 41) corrupt("image longer than the block");
        flex_image img;
        img.load_record(values.current());
        values.skip(41 + size_t(m));
        o = flexible_type(std::move(img));
      });
      return;
    default:
      corrupt("invalid kind byte");
  }
}

}  // namespace v2_block_impl
}  // namespace orvane
