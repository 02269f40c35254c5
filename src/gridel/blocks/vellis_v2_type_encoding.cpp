#include <gridel/blocks/vellis_v2_type_encoding.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <flexible_type/flexible_type.hpp>
#include <flexible_type/serialized_value_reader.hpp>
#include <gridel/blocks/integer_pack.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {
namespace v2_block_impl {
namespace {

constexpr unsigned NUM_KINDS = 9;
constexpr unsigned char UNDEFINED_KIND = (unsigned char)flex_type_enum::UNDEFINED;
// Stored values are placed by a signed 32-bit position; no block holds more.
constexpr uint64_t MAX_BLOCK_VALUES = (uint64_t(1) << 31) - 1;
// A date-time value is stored as its 8-byte word.
constexpr size_t DATETIME_BYTES = 8;
// A stored value nests at most this many list and dict levels, the block's
// own list or dict value counted: the limit of every other reader and
// writer of values, so that whatever a block holds reads back.
constexpr size_t MAX_VALUE_DEPTH = FLEX_MAX_NESTING_DEPTH;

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

/// Makes `out` the string of the n bytes at p. Kept apart so that the
/// string readers stay small enough to sit in their callers' loops.
[[gnu::noinline]] void set_string(flexible_type& out, const char* p, size_t n) {
  out = flexible_type(flex_string(p, n));
}

/// How refusals of the serialised values inside a block name its bytes.
constexpr const char* BLOCK_BYTES = "the block";

/// Steps over `values` list or dict values of a block, checking them as
/// reading them would. Each is the body of a serialised value of that kind:
/// the reader checks its counts, the block's own level among them.
void skip_list_values(bounded_reader& in, uint64_t values, flex_type_enum kind) {
  for (uint64_t i = 0; i < values; ++i) {
    serialized_value_reader elements(in.current(), in.remaining(), BLOCK_BYTES);
    elements.check_body(kind);
    in.skip(elements.offset());
  }
}

/// Steps over the image record at the reader, checked to lie in the block
/// with its data bytes, and takes its fields into `img`; returns where its
/// data bytes are.
const char* take_image_record(bounded_reader& in, flex_image& img) {
  if (in.remaining() < flex_image::RECORD_HEADER_BYTES) corrupt("image record ends early");
  const size_t m = img.load_record_header(in.current());
  in.skip(flex_image::RECORD_HEADER_BYTES);
  if (m > in.remaining()) corrupt("image longer than the block");
  const char* data = in.current();
  in.skip(m);
  return data;
}

// Fewest bytes that d values of a group-coded sequence can take (a group of
// up to 128 equal values takes 2 bytes), to refuse counts a block cannot hold
// before anything is allocated for them.
inline bool groups_fit(uint64_t d, size_t bytes_left) { return d / 64 <= bytes_left; }

/// A group-coded sequence of `count` numbers read in order, a group at a
/// time, from where it begins in a block. Numbers stepped over are not
/// unpacked where whole groups allow, unless every number is checked
/// against a bound.
class number_stream {
 public:
  void start(const bounded_reader& from, uint64_t count, uint64_t bound = 0,
             const char* past_bound = nullptr) {
    in = from;
    left = count;
    at = filled = 0;
    this->bound = bound;
    this->past_bound = past_bound;
  }
  uint64_t next() {
    if (at == filled) refill();
    return buf[at++];
  }
  /// Hands the next `count` numbers to put(pointer, how many) in runs.
  template <typename F>
  void take(uint64_t count, F&& put) {
    while (count > 0) {
      if (at == filled) refill();
      const size_t run = size_t(std::min<uint64_t>(count, filled - at));
      put(buf + at, run);
      at += run;
      count -= run;
    }
  }
  void skip(uint64_t count) {
    const size_t buffered = size_t(std::min<uint64_t>(count, filled - at));
    at += buffered;
    count -= buffered;
    if (!past_bound) {
      while (count >= 128 && left >= 128) {
        integer_pack::frame_of_reference_skip_128(in, 128);
        left -= 128;
        count -= 128;
      }
    }
    take(count, [](const uint64_t*, size_t) {});
  }
  /// Steps over every number still unread, a group at a time.
  void skip_rest() {
    at = filled;
    if (past_bound) {
      while (left > 0) refill();
      return;
    }
    while (left > 0) {
      const size_t g = left < 128 ? size_t(left) : 128;
      integer_pack::frame_of_reference_skip_128(in, g);
      left -= g;
    }
  }
  /// Where the stream stands: past the last group read.
  const bounded_reader& reader() const { return in; }

 private:
  void refill() {
    if (left == 0) corrupt("more values than defined slots");
    const size_t g = left < 128 ? size_t(left) : 128;
    integer_pack::frame_of_reference_decode_128(in, g, buf);
    if (past_bound) {
      for (size_t i = 0; i < g; ++i) {
        if (buf[i] >= bound) corrupt(past_bound);
      }
    }
    filled = g;
    at = 0;
    left -= g;
  }

  bounded_reader in{nullptr, 0};
  uint64_t left = 0;
  size_t at = 0, filled = 0;
  uint64_t bound = 0;
  const char* past_bound = nullptr;
  uint64_t buf[128];
};

/// The one reading of a typed block: set up from the block's header, it
/// steps over (checking, building nothing) or decodes the block's rows in
/// order, a run at a time. Whole, ranged and windowed decoding are loops
/// over it. Every read is bounded by the block; any inconsistency throws
/// corrupt_block.
class block_scan {
 public:
  /// Reads the header and finds where each of the body's streams begins.
  /// `len` may be only the block's first bytes (of `block_len`): reads stop
  /// at `len`, counts are judged against the whole block.
  void set_up(const block_info& info, const char* data, size_t len, size_t block_len);
  /// Steps over the next `count` rows (at most rows_left()).
  void skip(uint64_t count);
  /// Decodes the next `count` rows (at most rows_left()) into out[0, count).
  /// `strings` is needed where reads_serialized_values().
  void decode(uint64_t count, flexible_type* out, short_string_cache* strings);
  /// Rows are lists or dicts of serialised values.
  bool reads_serialized_values() const {
    return type == flex_type_enum::LIST || type == flex_type_enum::DICT;
  }
  /// After every row: the block holds nothing after its last value.
  void finish() const;
  uint64_t rows_left() const { return rows - row; }
  /// The kind the block records for its values; UNDEFINED for a block that
  /// holds no value.
  flex_type_enum kind() const { return type; }

 private:
  bool is_missing(uint64_t r) const {
    return missing && ((load_u64(missing + 8 * (r / 64)) >> (r % 64)) & 1);
  }
  /// Rows holding a value among the next `count`.
  uint64_t defined_among(uint64_t count) const;
  /// Hands out[j] of every row of the next `count` that holds a value to
  /// `put`, in order; the missing rows become UNDEFINED.
  template <typename F>
  void each(uint64_t count, flexible_type* out, F&& put);
  /// Where the body's bytes read so far end.
  const bounded_reader& body_end() const;

  flex_type_enum type = flex_type_enum::UNDEFINED;
  uint64_t rows = 0;
  uint64_t row = 0;
  // The block's missing-value bitmap, in place; null when every row holds
  // a value.
  const unsigned char* missing = nullptr;
  // After the header; the body's end for blocks without one.
  bounded_reader header_end{nullptr, 0};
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
};

void block_scan::set_up(const block_info& info, const char* data, size_t len, size_t block_len) {
  bounded_reader in(data, len, block_len);
  type = flex_type_enum::UNDEFINED;
  missing = nullptr;
  row = rows = 0;
  const uint64_t n = info.num_elem;
  if (n > MAX_BLOCK_VALUES) corrupt("value count too large");
  const unsigned num_kinds = in.read_u8();
  header_end = in;
  if (num_kinds == 0) {
    if (n != 0) corrupt("block claims values but no kinds");
    return;
  }
  if (num_kinds >= 3) corrupt("Cannot decode column of multiple types");
  const unsigned char kind = in.read_u8();
  if (kind >= NUM_KINDS) corrupt("invalid kind byte");
  type = static_cast<flex_type_enum>(kind);
  rows = n;
  uint64_t d = n;
  if (num_kinds == 2) {
    const uint64_t words = (n + 63) / 64;
    if (words > in.block_remaining() / 8) corrupt("missing-value bitmap longer than the block");
    missing = reinterpret_cast<const unsigned char*>(in.current());
    uint64_t last = 0;
    for (uint64_t w = 0; w < words; ++w) {
      last = in.read_u64();
      d -= __builtin_popcountll(last);
    }
    if (n % 64 != 0 && (last >> (n % 64)) != 0) corrupt("missing-value bit past the value count");
  }
  header_end = in;
  // Refuse counts the block cannot hold before allocating for them: group
  // coded bodies take at least 2 bytes per 128 values, the others at least
  // 8 bytes per value.
  switch (type) {
    case flex_type_enum::UNDEFINED:
      return;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::STRING:
    case flex_type_enum::VECTOR:
      if (!groups_fit(d, in.block_remaining())) corrupt("value count larger than the block can hold");
      break;
    default:
      if (d > in.block_remaining() / 8) corrupt("value count larger than the block can hold");
  }
  switch (type) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
      numbers.start(in, d);
      return;
    case flex_type_enum::STRING: {
      use_dictionary = in.read_u8() != 0;
      if (!groups_fit(d, in.block_remaining())) corrupt("string count larger than the block");
      if (use_dictionary) {
        const uint64_t num_entries = in.read_varint();
        if (num_entries > in.block_remaining()) corrupt("dictionary larger than the block");
        // Entries are made into values only when a decoded row refers to them.
        entry_bytes.clear();
        entry_bytes.reserve(num_entries);
        for (uint64_t e = 0; e < num_entries; ++e) {
          const uint64_t slen = in.read_varint();
          if (slen > in.block_remaining()) corrupt("dictionary string longer than the block");
          entry_bytes.emplace_back(in.current(), slen);
          in.skip(slen);
        }
        dictionary.assign(num_entries, flexible_type());
        numbers.start(in, d, num_entries, "dictionary index past the dictionary");
      } else {
        // Every length comes before the first string's bytes.
        numbers.start(in, d);
        number_stream lengths = numbers;
        lengths.skip_rest();
        values = lengths.reader();
      }
      return;
    }
    case flex_type_enum::VECTOR: {
      if (!groups_fit(d, in.block_remaining())) corrupt("vector count larger than the block");
      // The elements of all vectors follow all lengths, in groups over
      // their total.
      numbers.start(in, d);
      number_stream lengths = numbers;
      uint64_t total = 0;
      for (uint64_t v = 0; v < d; ++v) {
        const uint64_t l = lengths.next();
        if (l > lengths.reader().block_remaining() * 64 + 128 || total + l < total) {
          corrupt("vector longer than the block");
        }
        total += l;
      }
      if (!groups_fit(total, lengths.reader().block_remaining())) {
        corrupt("vector elements larger than the block");
      }
      elements.start(lengths.reader(), total);
      return;
    }
    default:
      values = in;
  }
}

uint64_t block_scan::defined_among(uint64_t count) const {
  if (!missing) return count;
  uint64_t d = 0;
  uint64_t r = row;
  const uint64_t end = row + count;
  while (r < end) {
    const uint64_t bit = r % 64;
    const uint64_t take = std::min<uint64_t>(64 - bit, end - r);
    uint64_t word = load_u64(missing + 8 * (r / 64)) >> bit;
    if (take < 64) word &= (uint64_t(1) << take) - 1;
    d += take - __builtin_popcountll(word);
    r += take;
  }
  return d;
}

template <typename F>
void block_scan::each(uint64_t count, flexible_type* out, F&& put) {
  const uint64_t first = row;
  row += count;
  if (!missing) {
    for (uint64_t j = 0; j < count; ++j) put(out[j]);
    return;
  }
  for (uint64_t j = 0; j < count; ++j) {
    if (is_missing(first + j)) {
      out[j].set_undefined();
    } else {
      put(out[j]);
    }
  }
}

void block_scan::skip(uint64_t count) {
  const uint64_t d = defined_among(count);
  row += count;
  switch (type) {
    case flex_type_enum::UNDEFINED:
      return;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
      numbers.skip(d);
      return;
    case flex_type_enum::DATETIME:
      if (d > values.remaining() / DATETIME_BYTES) corrupt("block ends early");
      values.skip(size_t(d) * DATETIME_BYTES);
      return;
    case flex_type_enum::STRING: {
      if (use_dictionary) {
        numbers.skip(d);
        return;
      }
      // Stepped over by their total, which runs past the block exactly when
      // one of them, stepped over in turn, would.
      uint64_t bytes = 0;
      numbers.take(d, [&](const uint64_t* l, size_t run) {
        for (size_t j = 0; j < run; ++j) bytes = l[j] > UINT64_MAX - bytes ? UINT64_MAX : bytes + l[j];
      });
      if (bytes > values.remaining()) corrupt("string longer than the block");
      values.skip(size_t(bytes));
      return;
    }
    case flex_type_enum::VECTOR: {
      uint64_t total = 0;
      numbers.take(d, [&](const uint64_t* l, size_t run) {
        for (size_t j = 0; j < run; ++j) total += l[j];
      });
      elements.skip(total);
      return;
    }
    case flex_type_enum::LIST:
    case flex_type_enum::DICT:
      skip_list_values(values, d, type);
      return;
    case flex_type_enum::IMAGE:
      for (uint64_t i = 0; i < d; ++i) {
        flex_image header;
        take_image_record(values, header);
      }
      return;
    default:
      corrupt("invalid kind byte");
  }
}

void block_scan::decode(uint64_t count, flexible_type* out, short_string_cache* strings) {
  switch (type) {
    case flex_type_enum::UNDEFINED:
      for (uint64_t j = 0; j < count; ++j) out[j].set_undefined();
      row += count;
      return;
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT: {
      const flex_type_enum kind = type;
      const bool is_float = kind == flex_type_enum::FLOAT;
      if (!missing) {
        // Group by group straight into the slots.
        row += count;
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
      each(count, out, [&](flexible_type& o) {
        const uint64_t v = numbers.next();
        o.set_raw(kind, is_float ? rotate_right_1(v) : v);
      });
      return;
    }
    case flex_type_enum::DATETIME:
      each(count, out, [&](flexible_type& o) { o.set_raw(flex_type_enum::DATETIME, values.read_u64()); });
      return;
    case flex_type_enum::STRING:
      if (use_dictionary) {
        each(count, out, [&](flexible_type& o) {
          const uint64_t idx = numbers.next();
          flexible_type& entry = dictionary[idx];
          if (entry.get_type() != flex_type_enum::STRING) {
            set_string(entry, entry_bytes[idx].first, size_t(entry_bytes[idx].second));
          }
          o = entry;
        });
      } else {
        each(count, out, [&](flexible_type& o) {
          const uint64_t l = numbers.next();
          if (l > values.remaining()) corrupt("string longer than the block");
          set_string(o, values.current(), size_t(l));
          values.skip(size_t(l));
        });
      }
      return;
    case flex_type_enum::VECTOR:
      each(count, out, [&](flexible_type& o) {
        const uint64_t l = numbers.next();
        flex_vec v(l);
        double* d = v.data();
        elements.take(l, [&](const uint64_t* bits, size_t run) {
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
    case flex_type_enum::DICT: {
      const flex_type_enum kind = type;
      each(count, out, [&](flexible_type& o) {
        serialized_value_reader elements(values.current(), values.remaining(), BLOCK_BYTES,
                                         strings);
        elements.build_body(o, kind);
        values.skip(elements.offset());
      });
      return;
    }
    case flex_type_enum::IMAGE:
      each(count, out, [&](flexible_type& o) {
        flex_image img;
        img.load_record_data(take_image_record(values, img));
        o = flexible_type(std::move(img));
      });
      return;
    default:
      corrupt("invalid kind byte");
  }
}

const bounded_reader& block_scan::body_end() const {
  switch (type) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
      return numbers.reader();
    case flex_type_enum::STRING:
      return use_dictionary ? numbers.reader() : values;
    case flex_type_enum::VECTOR:
      return elements.reader();
    case flex_type_enum::UNDEFINED:
      return header_end;
    default:
      return values;
  }
}

void block_scan::finish() const {
  // The encoding fills its block exactly: bytes left over mean the record's
  // size or the block's counts are damaged.
  if (body_end().remaining() != 0) corrupt("bytes left over after the values");
}

// Runs one decoding step. Damaged bytes make it false, logged when `report`
// is set; a read that stops early reports nothing, since its caller falls
// back to the whole block, which reports.
template <typename F>
bool decode_checked(F&& step, bool report = true) {
  std::string what;
  try {
    step();
    return true;
  } catch (const corrupt_block& e) {
    what = e.what();
  } catch (const integer_pack::malformed_group& e) {
    what = e.what();
  } catch (const serialized_value_error& e) {
    what = e.what();
  } catch (const std::bad_alloc&) {
    // Counts inside the block are checked against its bytes before anything
    // is sized by them; what still cannot be allocated is refused the same.
    what = "values too large for memory";
  } catch (const std::length_error&) {
    what = "values too large for memory";
  }
  if (report) LOG_STREAM(LOG_ERROR) << "Corrupt typed block: " << what << std::endl;
  return false;
}

/// Whether `count` decoded values fit in the machine's memory. The rows of a
/// block of runs (all missing, or one value repeated) are bounded by nothing
/// in its bytes: decoding more of them at once than memory holds is refused
/// before the allocation, which would fail or take every page.
bool values_fit_in_memory(uint64_t count) {
  static const uint64_t most_values = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return uint64_t(pages) / sizeof(flexible_type) * uint64_t(page_size);
  }();
  return count <= most_values;
}

/// Decodes rows [lo, hi) of a block into `ret`, stepping over the others:
/// with `whole`, every row is walked and the block's end checked, so that a
/// block is accepted or refused alike for every window; otherwise reading
/// ends with row hi, and `len` may be only the block's first bytes.
void decode_rows(const block_info& info, const char* start, size_t len, uint64_t lo, uint64_t hi,
                 bool whole, std::vector<flexible_type>& ret, flex_type_enum* kind) {
  block_scan scan;
  scan.set_up(info, start, len, whole ? len : info.block_size);
  if (kind) *kind = scan.kind();
  const uint64_t n = scan.rows_left();
  hi = std::min(hi, n);
  lo = std::min(lo, hi);
  if (!values_fit_in_memory(hi - lo)) corrupt("more values than memory holds");
  ret.resize(hi - lo);
  scan.skip(lo);
  if (scan.reads_serialized_values()) {
    short_string_cache strings;
    scan.decode(hi - lo, ret.data(), &strings);
  } else {
    scan.decode(hi - lo, ret.data(), nullptr);
  }
  if (!whole) return;
  scan.skip(n - hi);
  scan.finish();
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
                  std::vector<flexible_type>& ret, flex_type_enum* kind) {
  return typed_decode_rows(info, start, len, 0, info.num_elem, ret, kind);
}

bool typed_decode_rows(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                       uint64_t row_end, std::vector<flexible_type>& ret, flex_type_enum* kind) {
  if (!(info.flags & FLAG_TYPED)) {
    LOG_STREAM(LOG_ERROR) << "Attempting to decode a non-typed block" << std::endl;
    return false;
  }
  if (!decode_checked([&] { decode_rows(info, start, len, row_begin, row_end, true, ret, kind); })) {
    return false;
  }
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
                         uint64_t row_end, std::vector<flexible_type>& ret, flex_type_enum* kind) {
  if (!(info.flags & FLAG_TYPED) || len > info.block_size) return false;
  return decode_checked(
      [&] { decode_rows(info, start, len, row_begin, row_end, false, ret, kind); }, false);
}

struct typed_block_cursor::state {
  block_scan scan;
  // The block's bytes are all there: its end is checked after its last row.
  bool whole = false;
  std::unique_ptr<short_string_cache> strings;
};

typed_block_cursor::typed_block_cursor() : m_state(new state) {}
typed_block_cursor::~typed_block_cursor() = default;

uint64_t typed_block_cursor::rows_left() const { return m_state->scan.rows_left(); }

flex_type_enum typed_block_cursor::kind() const { return m_state->scan.kind(); }

bool typed_block_cursor::start(const block_info& info, const char* start, size_t len) {
  state& s = *m_state;
  s.whole = true;
  if (!(info.flags & FLAG_TYPED)) {
    LOG_STREAM(LOG_ERROR) << "Attempting to decode a non-typed block" << std::endl;
    s.scan = block_scan();
    return false;
  }
  const bool ok = decode_checked([&] { s.scan.set_up(info, start, len, len); });
  if (!ok) s.scan = block_scan();
  return ok;
}

bool typed_block_cursor::start_rows(const block_info& info, const char* start, size_t len,
                                    uint64_t row_end) {
  state& s = *m_state;
  s.whole = false;
  if (!(info.flags & FLAG_TYPED) || len > info.block_size) {
    s.scan = block_scan();
    return false;
  }
  // Whether the bytes hold the rows is known only by stepping over them.
  const bool ok = decode_checked(
      [&] {
        s.scan.set_up(info, start, len, info.block_size);
        block_scan check = s.scan;
        check.skip(std::min(row_end, check.rows_left()));
      },
      false);
  if (!ok) s.scan = block_scan();
  return ok;
}

bool typed_block_cursor::skip(uint64_t count) {
  state& s = *m_state;
  if (count > s.scan.rows_left()) {
    LOG_STREAM(LOG_ERROR) << "Unexpected number of elements read. "
                          << "Read " << s.scan.rows_left() << ". Expecting " << count << std::endl;
    return false;
  }
  return decode_checked([&] {
    s.scan.skip(count);
    if (s.whole && s.scan.rows_left() == 0) s.scan.finish();
  });
}

bool typed_block_cursor::next(size_t count, flexible_type* out) {
  state& s = *m_state;
  if (count > s.scan.rows_left()) {
    LOG_STREAM(LOG_ERROR) << "Unexpected number of elements read. "
                          << "Read " << s.scan.rows_left() << ". Expecting " << count << std::endl;
    return false;
  }
  if (s.scan.reads_serialized_values() && !s.strings) s.strings.reset(new short_string_cache);
  return decode_checked([&] {
    s.scan.decode(count, out, s.strings.get());
    if (s.whole && s.scan.rows_left() == 0) s.scan.finish();
  });
}

}  // namespace v2_block_impl
}  // namespace orvane
