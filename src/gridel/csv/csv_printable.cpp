/*
 * Makes input text safe to print: printable ASCII is copied, a non-ASCII byte starting a
 * well-formed UTF-8 sequence has the whole sequence copied, and every other byte becomes "\xNN";
 * at most max_bytes are shown, then "...".
 */
#include <gridel/csv/csv_printable.hpp>

#include <cstdint>

namespace orvane {

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0.
size_t utf8_sequence_length(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  size_t len;
  uint32_t code;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte sequences start
  // at 0xC2.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the shown limit counts as ill-formed, so its bytes are escaped one by
  // one.
  if (len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong and rejected.
  const bool overlong = (len == 3 && code < 0x800) || (len == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool c1_control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || c1_control || code > 0x10FFFF) return 0;
  return len;
}

}  // namespace

std::string printable_text(const char* text, size_t length, size_t max_bytes) {
  static const char hex[] = "0123456789ABCDEF";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t shown = length < max_bytes ? length : max_bytes;
  std::string out;
  out.reserve(shown + 8);
  size_t i = 0;
  while (i < shown) {
    const unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Control bytes below 0x80 skip the UTF-8 check and are always escaped.
    const size_t seq = b >= 0x80 ? utf8_sequence_length(bytes + i, shown - i) : 0;
    if (seq > 0) {
      out.append(text + i, seq);
      i += seq;
      continue;
    }
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 0xF];
    ++i;
  }
  if (shown < length) out += "...";
  return out;
}

}  // namespace orvane
