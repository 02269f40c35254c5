#ifndef ORVANE_FLEXIBLE_TYPE_SERIAL_TAGS_HPP
#define ORVANE_FLEXIBLE_TYPE_SERIAL_TAGS_HPP

#include <cstddef>
#include <cstdint>

#include <flexible_type/flexible_type_base_types.hpp>

namespace orvane {

/// The first byte of a serialised value, its kind byte. The current layout
/// writes 0x80 + kind and the body right after; the legacy layout (read
/// only) has the bare kind followed by a four-byte auxiliary word before the
/// body. The reader of the form reads kind bytes through this table.
struct serial_tag {
  /// The byte is one of the eighteen kind bytes.
  bool known = false;
  bool legacy = false;
  flex_type_enum kind = flex_type_enum::UNDEFINED;
};

constexpr unsigned char SERIAL_CURRENT_LAYOUT_BIT = 0x80;
constexpr size_t SERIAL_LEGACY_AUX_BYTES = 4;
/// Counts and lengths in bodies, and number and date-time words.
constexpr size_t SERIAL_WORD_BYTES = 8;

/// The kind byte that the current layout writes for `kind`.
constexpr unsigned char serial_tag_of(flex_type_enum kind) {
  return static_cast<unsigned char>(SERIAL_CURRENT_LAYOUT_BIT | static_cast<unsigned char>(kind));
}

class serial_tag_table {
 public:
  constexpr serial_tag_table() {
    for (unsigned b = 0; b < 256; ++b) {
      serial_tag& t = tags[b];
      t.legacy = !(b & SERIAL_CURRENT_LAYOUT_BIT);
      const unsigned kind = b & ~unsigned(SERIAL_CURRENT_LAYOUT_BIT);
      if (kind >= unsigned(NUM_FLEX_TYPES)) continue;
      t.known = true;
      t.kind = static_cast<flex_type_enum>(kind);
    }
  }
  constexpr const serial_tag& operator[](unsigned char b) const { return tags[b]; }

 private:
  serial_tag tags[256] = {};
};

constexpr serial_tag_table SERIAL_TAGS;

}  // namespace orvane

#endif
