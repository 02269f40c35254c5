// The one reading of the serialised value form: a kind byte (0x80 + kind;
// the legacy layout has the bare kind followed by a 32-bit auxiliary word),
// then the body of the kind. It runs over bytes in memory (the elements of
// column blocks) and over input archives (buffers and streams); what is
// wrong with the bytes is worded by each.

#include <flexible_type/serialized_value_reader.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <flexible_type/flexible_type_serial_tags.hpp>
#include <logger/assertions.hpp>
#include <parallel/stack_room.hpp>
#include <serialization/serialize.hpp>

namespace orvane {

// Reaches the value's private fields for the reading.
struct flexible_type_access {
  static void set_aux(flexible_type& v, uint32_t aux) { v.aux_word = aux; }
};

namespace {

// Stack kept free below the list and dict levels being read: a level takes
// well under a kilobyte in an optimised build and a few under
// AddressSanitizer, so a thread with a small stack refuses a deep value
// instead of overflowing. The room is looked up at every fourth level, from
// the fourth (the lookup costs more than reading a small list): the reserve
// covers the levels in between many times over.
constexpr size_t READ_STACK_RESERVE = 64 * 1024;
constexpr size_t STACK_CHECK_LEVELS = 4;

inline uint64_t load_u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

/// Makes `out` the string of the n bytes at p. Kept apart so that the
/// element readers stay small enough to sit in their callers' loops.
[[gnu::noinline]] void set_string(flexible_type& out, const char* p, size_t n) {
  out = flexible_type(flex_string(p, n));
}

}  // namespace

/// The reading of the form over a source of bytes: `check` steps over a
/// value and `build` makes it, both refusing the same bytes. `owed` values
/// still follow the value read in the lists and dicts around it: each takes
/// at least one byte, so no count read inside it may claim those bytes too.
template <typename Source>
class serial_form {
 public:
  explicit serial_form(Source& in) : in(in) {}

  // A value with nothing open around it.
  void check_outermost() { check<true>(0); }
  void build_outermost(flexible_type& x) { build<true>(x, 0); }
  void check_outermost_body(flex_type_enum kind) {
    depth = 0;
    check_rest(kind, 0);
  }
  // A block's row: its own list or dict is the one level open, and the
  // outermost level needs neither the depth nor the stack looked at.
  void build_outermost_body(flexible_type& x, flex_type_enum kind) {
    depth = 1;
    if (kind == flex_type_enum::DICT) {
      build_dict(x, 0);
    } else if (kind == flex_type_enum::LIST) {
      build_list(x, 0);
    }
  }

 private:
  // The depth is set only where the outermost list or dict begins, so that
  // reading a value of another kind costs nothing for it.
  template <bool outermost = false>
  [[gnu::always_inline]] void check(uint64_t owed) {
    const serial_tag& tag = kind_byte();
    if (tag.legacy) in.aux_word();
    switch (tag.kind) {
      case flex_type_enum::INTEGER:
      case flex_type_enum::FLOAT:
      case flex_type_enum::DATETIME:
        in.skip(SERIAL_WORD_BYTES);
        return;
      case flex_type_enum::UNDEFINED:
        return;
      case flex_type_enum::STRING:
        in.skip(in.word());
        return;
      default:
        if (outermost) depth = 0;
        check_rest(tag.kind, owed);
    }
  }

  // Numbers, date-times, missing values and strings make up most values;
  // they are read here, the rest apart.
  template <bool outermost = false>
  [[gnu::always_inline]] void build(flexible_type& x, uint64_t owed) {
    const serial_tag& tag = kind_byte();
    if (tag.legacy) flexible_type_access::set_aux(x, in.aux_word());
    switch (tag.kind) {
      case flex_type_enum::INTEGER:
      case flex_type_enum::FLOAT:
      case flex_type_enum::DATETIME:
        // The date-time word is read whole: seconds and zone as written.
        x.set_raw(tag.kind, in.word());
        return;
      case flex_type_enum::UNDEFINED:
        x.set_raw(tag.kind, 0);
        return;
      case flex_type_enum::STRING:
        in.take_string(x, in.word());
        return;
      default:
        if (outermost) depth = 0;
        build_rest(tag.kind, x, owed);
    }
  }

  [[gnu::noinline]] void check_rest(flex_type_enum kind, uint64_t owed) {
    switch (kind) {
      case flex_type_enum::VECTOR: {
        const uint64_t n = in.word();
        in.count_fits(n, sizeof(double), kind);
        in.skip(n * sizeof(double));
        return;
      }
      case flex_type_enum::LIST:
      case flex_type_enum::DICT: {
        enter();
        const uint64_t n = in.word();
        const size_t each = values_per_entry(kind);
        in.elements_fit(n, each, owed, kind);
        // Keys and values alike: each value takes at least one byte.
        for (uint64_t after = owed + n * each; after != owed;) check(--after);
        leave();
        return;
      }
      case flex_type_enum::IMAGE:
        in.skip_image();
        return;
      default:
        return;
    }
  }

  [[gnu::noinline]] void build_rest(flex_type_enum kind, flexible_type& x, uint64_t owed) {
    switch (kind) {
      case flex_type_enum::VECTOR:
        in.take_vector(x, in.word());
        return;
      case flex_type_enum::LIST:
        enter();
        build_list(x, owed);
        leave();
        return;
      case flex_type_enum::DICT:
        enter();
        build_dict(x, owed);
        leave();
        return;
      case flex_type_enum::IMAGE:
        in.take_image(x);
        return;
      default:
        return;
    }
  }

  // The count and elements of a list or dict. Built apart, then given a
  // fresh payload: another value sharing the old one keeps it, and the
  // elements are made at their full count.
  [[gnu::always_inline]] void build_list(flexible_type& x, uint64_t owed) {
    const uint64_t n = in.word();
    flex_list list;
    // `later` elements follow e in this list.
    in.fill(list, n, 1, owed, flex_type_enum::LIST,
            [&](flexible_type& e, uint64_t later) { build(e, owed + later); });
    x = flexible_type(std::move(list));
  }
  [[gnu::always_inline]] void build_dict(flexible_type& x, uint64_t owed) {
    const uint64_t n = in.word();
    flex_dict dict;
    in.fill(dict, n, 2, owed, flex_type_enum::DICT,
            [&](std::pair<flexible_type, flexible_type>& e, uint64_t later) {
              build(e.first, owed + 2 * later + 1);
              build(e.second, owed + 2 * later);
            });
    x = flexible_type(std::move(dict));
  }

  const serial_tag& kind_byte() {
    const unsigned char b = in.byte();
    const serial_tag& tag = SERIAL_TAGS[b];
    if (!tag.known) in.fail_unknown_kind(b);
    return tag;
  }

  // A list or dict is refused past the depth every writer keeps to, or when
  // the thread's stack is nearly spent. A refusal ends the reading, so the
  // depth need not be restored on the way out.
  void enter() {
    if (depth >= FLEX_MAX_NESTING_DEPTH) in.fail_too_deep();
    if (depth % STACK_CHECK_LEVELS == STACK_CHECK_LEVELS - 1 && stack_room() < READ_STACK_RESERVE) {
      in.fail_no_stack();
    }
    ++depth;
  }
  void leave() { --depth; }

  static size_t values_per_entry(flex_type_enum kind) {
    return kind == flex_type_enum::DICT ? 2 : 1;
  }

  Source& in;
  // Lists and dicts open around the value being read.
  size_t depth;
};

// ---------------------------------------------------------------------------
// Bytes in memory.

void serialized_value_reader::check() { serial_form<serialized_value_reader>(*this).check_outermost(); }

void serialized_value_reader::build(flexible_type& out) {
  serial_form<serialized_value_reader>(*this).build_outermost(out);
}

void serialized_value_reader::check_body(flex_type_enum kind) {
  serial_form<serialized_value_reader>(*this).check_outermost_body(kind);
}

void serialized_value_reader::build_body(flexible_type& out, flex_type_enum kind) {
  serial_form<serialized_value_reader>(*this).build_outermost_body(out, kind);
}

inline unsigned char serialized_value_reader::byte() {
  if (pos == len) fail_ends_early();
  return static_cast<unsigned char>(data[pos++]);
}

inline uint64_t serialized_value_reader::word() {
  if (len - pos < sizeof(uint64_t)) fail_ends_early();
  const uint64_t v = load_u64(data + pos);
  pos += sizeof(uint64_t);
  return v;
}

uint32_t serialized_value_reader::aux_word() {
  if (len - pos < SERIAL_LEGACY_AUX_BYTES) fail_ends_early();
  uint32_t v;
  std::memcpy(&v, data + pos, sizeof v);
  pos += SERIAL_LEGACY_AUX_BYTES;
  return v;
}

inline void serialized_value_reader::skip(uint64_t n) {
  if (n > len - pos) fail_ends_early();
  pos += size_t(n);
}

inline void serialized_value_reader::count_fits(uint64_t count, size_t each,
                                                flex_type_enum kind) const {
  if (count > (len - pos) / each) fail_count(kind);
}

// `owed` values follow in the lists and dicts around: their bytes are not
// free for these elements.
inline void serialized_value_reader::elements_fit(uint64_t count, size_t each, uint64_t owed,
                                                  flex_type_enum kind) const {
  size_t room;
  if (__builtin_sub_overflow(len - pos, owed, &room) || count > room / each) fail_count(kind);
}

void serialized_value_reader::fail_count(flex_type_enum kind) const {
  switch (kind) {
    case flex_type_enum::VECTOR:
      throw serialized_value_error(std::string("serialised vector longer than ") + bytes_name);
    case flex_type_enum::LIST:
    case flex_type_enum::DICT:
      throw serialized_value_error(std::string("serialised list longer than ") + bytes_name);
    default:
      fail_ends_early();
  }
}

void serialized_value_reader::fail_ends_early() const {
  throw serialized_value_error("serialised value ends early");
}

void serialized_value_reader::fail_unknown_kind(unsigned char) const {
  throw serialized_value_error("unknown kind in serialised value");
}

void serialized_value_reader::fail_too_deep() const {
  throw serialized_value_error("values nested too deeply");
}

void serialized_value_reader::fail_no_stack() const {
  throw serialized_value_error("values nested too deeply for the thread's stack");
}

inline void serialized_value_reader::take_string(flexible_type& out, uint64_t n) {
  skip(n);
  const char* p = data + pos - n;
  if (!strings || n > short_string_cache::MAX_BYTES) {
    set_string(out, p, size_t(n));
    return;
  }
  // The kind byte and the length word stand before the string's bytes, so
  // the word that ends with its last byte can be read whole: for n <= 8 it
  // holds all of them (after the length's high bytes, zero); longer strings
  // are the first and the last eight bytes, overlapping.
  const uint64_t a = n > 8 ? load_u64(p) : load_u64(p + n - 8);
  const uint64_t b = n > 8 ? load_u64(p + n - 8) : 0;
  short_string_cache::entry& e =
      strings->entries[((a ^ (b * 0x9e3779b97f4a7c15ull) ^ n) * 0xff51afd7ed558ccdull) >>
                       (64 - short_string_cache::SLOT_BITS)];
  if (e.bytes == n && e.a == a && e.b == b) {
    out = e.value;
    return;
  }
  // Met for the first time, or again after another string took its entry.
  set_string(out, p, size_t(n));
  e.a = a;
  e.b = b;
  e.bytes = size_t(n);
  e.value = out;
}

void serialized_value_reader::take_vector(flexible_type& out, uint64_t n) {
  count_fits(n, sizeof(double), flex_type_enum::VECTOR);
  flex_vec v(static_cast<size_t>(n));
  if (n) std::memcpy(v.data(), data + pos, size_t(n) * sizeof(double));
  pos += size_t(n) * sizeof(double);
  out = flexible_type(std::move(v));
}

void serialized_value_reader::take_image(flexible_type& out) {
  if (len - pos < flex_image::RECORD_HEADER_BYTES) fail_ends_early();
  flex_image img;
  const size_t m = img.load_record_header(data + pos);
  pos += flex_image::RECORD_HEADER_BYTES;
  if (m > len - pos) fail_ends_early();
  img.load_record_data(data + pos);
  pos += m;
  out = flexible_type(std::move(img));
}

void serialized_value_reader::skip_image() {
  if (len - pos < flex_image::RECORD_HEADER_BYTES) fail_ends_early();
  flex_image header;
  const size_t m = header.load_record_header(data + pos);
  pos += flex_image::RECORD_HEADER_BYTES;
  skip(m);
}

template <typename Container, typename ReadOne>
void serialized_value_reader::fill(Container& c, uint64_t count, size_t each, uint64_t owed,
                                   flex_type_enum kind, ReadOne read_one) {
  elements_fit(count, each, owed, kind);
  c = Container(size_t(count));
  auto* e = c.data();
  for (uint64_t later = count; later-- > 0; ++e) read_one(*e, later);
}

// ---------------------------------------------------------------------------
// Input archives: a buffer, whose length bounds every count, or a stream,
// read in bounded steps so that a corrupt count ends in a short read instead
// of a wild allocation.

namespace {

class archive_source {
 public:
  explicit archive_source(iarchive& iarc) : iarc(iarc) {}

  unsigned char byte() {
    unsigned char b = 0;
    iarc.read_into(b);
    return b;
  }
  uint64_t word() {
    uint64_t w = 0;
    iarc.read_into(w);
    return w;
  }
  uint32_t aux_word() {
    uint32_t w = 0;
    iarc.read_into(w);
    return w;
  }
  [[noreturn]] void fail_unknown_kind(unsigned char kind_byte) const {
    THROW_LOGGED_IO_FAILURE("Cannot read value: unknown kind byte " + std::to_string(kind_byte));
  }
  [[noreturn]] void fail_too_deep() const {
    THROW_LOGGED_IO_FAILURE("Cannot read value: lists and dictionaries nest deeper than " +
                            std::to_string(FLEX_MAX_NESTING_DEPTH));
  }
  [[noreturn]] void fail_no_stack() const {
    THROW_LOGGED_IO_FAILURE("Cannot read value: lists and dictionaries nest deeper than the "
                            "thread's stack has room for");
  }
  // `room`: the bytes left less those of the values still owed around, or
  // less than nothing.
  [[noreturn]] void fail_count(uint64_t count, size_t room) const {
    THROW_LOGGED_IO_FAILURE("Cannot read value: a list or dictionary announces " +
                            std::to_string(count) + " elements but only " +
                            std::to_string(room > iarc.bytes_left() ? 0 : room) +
                            " bytes are left for them");
  }
  void take_string(flexible_type& x, uint64_t n) {
    x.reset(flex_type_enum::STRING);
    read_plain(x.mutable_get<flex_string>(), n);
  }
  void take_vector(flexible_type& x, uint64_t n) {
    x.reset(flex_type_enum::VECTOR);
    read_plain(x.mutable_get<flex_vec>(), n);
  }
  void take_image(flexible_type& x) {
    x.reset(flex_type_enum::IMAGE);
    x.mutable_get<flex_image>().load(iarc);
  }
  // Grows a container of values to `count` default elements; from a stream
  // it grows as elements arrive. From a buffer the elements, with the `owed`
  // values that follow them, must fit in the bytes left; a stream's length
  // is unknown, and its elements are made only as their bytes arrive.
  template <typename Container, typename ReadOne>
  void fill(Container& c, uint64_t count, size_t each, uint64_t owed, flex_type_enum,
            ReadOne read_one) {
    size_t room;
    if (__builtin_sub_overflow(iarc.bytes_left(), owed, &room) || count > room / each) {
      fail_count(count, room);
    }
    if (iarc.reads_buffer()) {
      c.resize(size_t(count));
      auto* e = c.data();
      for (uint64_t later = count; later-- > 0; ++e) read_one(*e, later);
      return;
    }
    c.reserve(std::min<size_t>(count, 4096));
    for (uint64_t later = count; later-- > 0;) {
      c.emplace_back();
      read_one(c.back(), later);
    }
  }

 private:
  // Reads `count` plain elements: at once from a buffer (the count was
  // checked against what remains), in bounded chunks from a stream.
  template <typename Container>
  void read_plain(Container& c, uint64_t count) {
    using elem = typename Container::value_type;
    iarc.check_count(count, sizeof(elem));
    if (iarc.reads_buffer()) {
      c.resize(size_t(count));
      if (count) iarc.read(reinterpret_cast<char*>(&c[0]), size_t(count) * sizeof(elem));
      return;
    }
    const size_t per_chunk = std::max<size_t>(1, archive_detail::stream_chunk_bytes / sizeof(elem));
    while (c.size() < count) {
      const size_t step = std::min<size_t>(count - c.size(), per_chunk);
      const size_t at = c.size();
      c.resize(at + step);
      iarc.read(reinterpret_cast<char*>(&c[at]), step * sizeof(elem));
    }
  }

  iarchive& iarc;
};

}  // namespace

void flexible_type::load(iarchive& iarc) {
  archive_source in(iarc);
  serial_form<archive_source>(in).build_outermost(*this);
}

}  // namespace orvane
