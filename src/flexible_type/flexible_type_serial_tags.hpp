#ifndef ORVANE_FLEXIBLE_TYPE_SERIAL_TAGS_HPP
#define ORVANE_FLEXIBLE_TYPE_SERIAL_TAGS_HPP

#include <cstddef>
#include <cstdint>

#include <flexible_type/flexible_type_base_types.hpp>

namespace orvane {

/// The first byte of a serialised value, its kind byte. The current layout
/// writes 0x80 + kind and the body right after; the legacy layout (read
/// only) has the bare kind followed by a four-byte auxiliary word before the
/// body. Every reader and walker of the form reads kind bytes through this
/// table.
struct serial_tag {
  /// The byte is one of the eighteen kind bytes.
  bool known = false;
  bool legacy = false;
  flex_type_enum kind = flex_type_enum::UNDEFINED;
  /// Where the body starts: after the kind byte, and the auxiliary word in
  /// the legacy layout (set for unknown bytes too, by their layout bit).
  uint8_t body_at = 1;
  /// Bytes of the whole value when its size follows from the kind byte
  /// alone (numbers, date-times and missing values); 0 for the others.
  uint8_t fixed_bytes = 0;
};

constexpr unsigned char SERIAL_CURRENT_LAYOUT_BIT = 0x80;
constexpr size_t SERIAL_LEGACY_AUX_BYTES = 4;
/// Counts and lengths in bodies, and number and date-time words.
constexpr size_t SERIAL_WORD_BYTES = 8;
/// The image record before its data bytes; its data size is the last word.
constexpr size_t SERIAL_IMAGE_RECORD_BYTES = 41;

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
      t.body_at = static_cast<uint8_t>(t.legacy ? 1 + SERIAL_LEGACY_AUX_BYTES : 1);
      const unsigned kind = b & ~unsigned(SERIAL_CURRENT_LAYOUT_BIT);
      if (kind >= unsigned(NUM_FLEX_TYPES)) continue;
      t.known = true;
      t.kind = static_cast<flex_type_enum>(kind);
      switch (t.kind) {
        case flex_type_enum::INTEGER:
        case flex_type_enum::FLOAT:
        case flex_type_enum::DATETIME:
          t.fixed_bytes = static_cast<uint8_t>(t.body_at + SERIAL_WORD_BYTES);
          break;
        case flex_type_enum::UNDEFINED:
          t.fixed_bytes = t.body_at;
          break;
        default:
          break;
      }
    }
  }
  constexpr const serial_tag& operator[](unsigned char b) const { return tags[b]; }

 private:
  serial_tag tags[256] = {};
};

constexpr serial_tag_table SERIAL_TAGS;

}  // namespace orvane

#endif
