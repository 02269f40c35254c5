#ifndef ORVANE_GRIDEL_CSV_PASS_BUFFER_HPP
#define ORVANE_GRIDEL_CSV_PASS_BUFFER_HPP

// The text of one pass of the CSV import. Grown to exact sizes (never
// doubled) and never zero-filled: a pass only touches the bytes it reads.
// The text may start past the beginning of the storage: dropping parsed
// lines only moves the start, and the room before it takes the unparsed
// tail of the previous pass, so a pass read ahead need not be copied.

#include <cstddef>
#include <cstdlib>
#include <memory>

#include <util/huge_page_bytes.hpp>

namespace orvane {

class csv_pass_buffer {
 public:
  char* data() { return bytes.get() + start; }
  const char* data() const { return bytes.get() + start; }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  /// Room for n bytes of text, keeping the text; new bytes are not set.
  void reserve(size_t n);
  /// Room for `room` bytes before the text and n bytes of text; the text is
  /// dropped.
  void reset_with_room_before(size_t room, size_t n);
  /// Bytes free before the text.
  size_t room_before() const { return start; }
  void set_size(size_t n) { used = n; }
  void push_back(char c);
  void erase_front(size_t n);
  /// Copies n bytes in front of the text; needs room_before() >= n.
  void prepend(const char* text, size_t n);
  /// Copies n bytes after the text, growing the storage when needed.
  void append(const char* text, size_t n);
  void clear() {
    start = 0;
    used = 0;
  }

 private:
  using storage = huge_page_bytes;
  static storage allocate(size_t n);
  storage bytes;
  size_t start = 0;
  size_t used = 0;
  size_t capacity = 0;
};

}  // namespace orvane

#endif
