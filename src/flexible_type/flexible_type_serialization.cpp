// Serialised value form: a kind byte (0x80 + kind; the legacy layout has the
// bare kind followed by a 32-bit auxiliary word) and the body of the kind.

#include <flexible_type/flexible_type.hpp>

#include <algorithm>
#include <string>

#include <flexible_type/flexible_type_serial_tags.hpp>
#include <logger/assertions.hpp>
#include <parallel/stack_room.hpp>
#include <serialization/serialize.hpp>

namespace orvane {

// Reaches the value's private fields for the reader.
struct flexible_type_access {
  static void set_aux(flexible_type& v, uint32_t aux) { v.aux_word = aux; }
};

namespace {

constexpr size_t MAX_NESTING_DEPTH = FLEX_MAX_NESTING_DEPTH;
// Stack kept free below each list or dict level being read: a level takes
// well under a kilobyte in an optimised build and a few under
// AddressSanitizer, so a thread with a small stack refuses a deep value
// instead of overflowing.
constexpr size_t READ_STACK_RESERVE = 64 * 1024;

void save_value(oarchive& oarc, const flexible_type& v) {
  oarc.direct_assign(static_cast<char>(serial_tag_of(v.get_type())));
  switch (v.get_type()) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::DATETIME:
      oarc.direct_assign(v.raw_word());
      break;
    case flex_type_enum::STRING: {
      const flex_string& s = v.get<flex_string>();
      oarc.direct_assign(static_cast<uint64_t>(s.size()));
      oarc.write(s.data(), static_cast<std::streamsize>(s.size()));
      break;
    }
    case flex_type_enum::VECTOR: {
      const flex_vec& vec = v.get<flex_vec>();
      oarc.direct_assign(static_cast<uint64_t>(vec.size()));
      oarc.write(reinterpret_cast<const char*>(vec.data()),
                 static_cast<std::streamsize>(vec.size() * sizeof(double)));
      break;
    }
    case flex_type_enum::LIST: {
      const flex_list& l = v.get<flex_list>();
      oarc.direct_assign(static_cast<uint64_t>(l.size()));
      for (const flexible_type& e : l) save_value(oarc, e);
      break;
    }
    case flex_type_enum::DICT: {
      const flex_dict& d = v.get<flex_dict>();
      oarc.direct_assign(static_cast<uint64_t>(d.size()));
      for (const auto& e : d) {
        save_value(oarc, e.first);
        save_value(oarc, e.second);
      }
      break;
    }
    case flex_type_enum::UNDEFINED:
      break;
    case flex_type_enum::IMAGE:
      v.get<flex_image>().save(oarc);
      break;
  }
}

// Reads `count` plain elements into a vector: at once from a buffer (the
// count was checked against what remains), in bounded chunks from a stream.
template <typename Container>
void read_plain(iarchive& iarc, Container& c, size_t count) {
  using elem = typename Container::value_type;
  iarc.check_count(count, sizeof(elem));
  if (iarc.reads_buffer()) {
    c.resize(count);
    if (count) iarc.read(reinterpret_cast<char*>(&c[0]), count * sizeof(elem));
    return;
  }
  const size_t per_chunk = std::max<size_t>(1, archive_detail::stream_chunk_bytes / sizeof(elem));
  while (c.size() < count) {
    const size_t step = std::min(count - c.size(), per_chunk);
    const size_t at = c.size();
    c.resize(at + step);
    iarc.read(reinterpret_cast<char*>(&c[at]), step * sizeof(elem));
  }
}

// Grows a container of values to `count` default elements; from a stream it
// grows as elements arrive, so a corrupt count cannot allocate wildly.
template <typename Container, typename ReadOne>
void read_elements(iarchive& iarc, Container& c, size_t count, size_t min_bytes, ReadOne read_one) {
  iarc.check_count(count, min_bytes);
  if (iarc.reads_buffer()) {
    c.resize(count);
    for (auto& e : c) read_one(e);
    return;
  }
  c.reserve(std::min<size_t>(count, 4096));
  for (size_t i = 0; i < count; ++i) {
    c.emplace_back();
    read_one(c.back());
  }
}

void load_value(iarchive& iarc, flexible_type& x, size_t depth) {
  unsigned char tag_byte = 0;
  iarc.read_into(tag_byte);
  const serial_tag& tag = SERIAL_TAGS[tag_byte];
  if (!tag.known) {
    THROW_LOGGED_IO_FAILURE("Cannot read value: unknown kind byte " + std::to_string(tag_byte));
  }
  if (tag.legacy) {
    uint32_t aux = 0;
    iarc.read_into(aux);
    flexible_type_access::set_aux(x, aux);
  }
  const flex_type_enum k = tag.kind;
  if ((k == flex_type_enum::LIST || k == flex_type_enum::DICT) && depth >= MAX_NESTING_DEPTH) {
    THROW_LOGGED_IO_FAILURE("Cannot read value: lists and dictionaries nest deeper than " +
                            std::to_string(MAX_NESTING_DEPTH));
  }
  if ((k == flex_type_enum::LIST || k == flex_type_enum::DICT) &&
      stack_room() < READ_STACK_RESERVE) {
    THROW_LOGGED_IO_FAILURE("Cannot read value: lists and dictionaries nest deeper than the "
                            "thread's stack has room for");
  }
  // A fresh payload: another value sharing the old one keeps it unchanged.
  x.reset(k);
  switch (k) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::DATETIME: {
      uint64_t w = 0;
      iarc.read_into(w);
      x.set_raw_word(w);
      break;
    }
    case flex_type_enum::STRING: {
      uint64_t n = 0;
      iarc.read_into(n);
      read_plain(iarc, x.mutable_get<flex_string>(), n);
      break;
    }
    case flex_type_enum::VECTOR: {
      uint64_t n = 0;
      iarc.read_into(n);
      read_plain(iarc, x.mutable_get<flex_vec>(), n);
      break;
    }
    case flex_type_enum::LIST: {
      uint64_t n = 0;
      iarc.read_into(n);
      read_elements(iarc, x.mutable_get<flex_list>(), n, 1,
                    [&](flexible_type& e) { load_value(iarc, e, depth + 1); });
      break;
    }
    case flex_type_enum::DICT: {
      uint64_t n = 0;
      iarc.read_into(n);
      read_elements(iarc, x.mutable_get<flex_dict>(), n, 2,
                    [&](std::pair<flexible_type, flexible_type>& e) {
                      load_value(iarc, e.first, depth + 1);
                      load_value(iarc, e.second, depth + 1);
                    });
      break;
    }
    case flex_type_enum::UNDEFINED:
      break;
    case flex_type_enum::IMAGE:
      x.mutable_get<flex_image>().load(iarc);
      break;
  }
}

}  // namespace

bool flex_nesting_within(const flexible_type& v, size_t levels) {
  switch (v.get_type()) {
    case flex_type_enum::LIST:
      if (levels == 0) return false;
      for (const flexible_type& e : v.get<flex_list>()) {
        if (!flex_nesting_within(e, levels - 1)) return false;
      }
      return true;
    case flex_type_enum::DICT:
      if (levels == 0) return false;
      for (const auto& e : v.get<flex_dict>()) {
        if (!flex_nesting_within(e.first, levels - 1) ||
            !flex_nesting_within(e.second, levels - 1)) {
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

void throw_too_deeply_nested() {
  THROW_LOGGED_STRING("Cannot store a value whose lists and dictionaries nest deeper than " +
                      std::to_string(MAX_NESTING_DEPTH) + " levels");
}

void flexible_type::save(oarchive& oarc) const {
  if (!flex_nesting_within(*this, MAX_NESTING_DEPTH)) throw_too_deeply_nested();
  save_value(oarc, *this);
}

void flexible_type::load(iarchive& iarc) { load_value(iarc, *this, 0); }

}  // namespace orvane
