#ifndef ORVANE_LAMBDA_BYTE_BUFFER_HPP
#define ORVANE_LAMBDA_BYTE_BUFFER_HPP

// A growable run of bytes for the export's hot path, where a pickle and its
// base64 line are written a few bytes at a time for every row. Unlike
// std::string it keeps no terminator and checks its room once per write;
// clearing keeps the storage, so after the first rows nothing is allocated.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <lambda/short_bytes.hpp>

namespace orvane {
namespace lambda {

class byte_buffer {
 public:
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  const char* data() const { return bytes.get(); }

  void clear() { used = 0; }
  // Drops the bytes from `n` on (n at most the size).
  void truncate(size_t n) { used = n < used ? n : used; }

  void push_back(char c) {
    if (used == capacity) grow(1);
    bytes[used++] = c;
  }
  void append(const char* p, size_t n) {
    copy_bytes(room(n), p, n);
    used += n;
  }
  void append(const std::string& s) { append(s.data(), s.size()); }

  // Room for `n` more bytes: write them at the pointer returned, then
  // commit(n). Nothing else may be written in between.
  char* room(size_t n) {
    if (capacity - used < n) grow(n);
    return bytes.get() + used;
  }
  void commit(size_t n) { used += n; }
  // The end of the room reserved so far.
  char* room_end() { return bytes.get() + capacity; }
  // The same, given the end of what was written.
  void commit_to(const char* end) { used = size_t(end - bytes.get()); }

  // memcpy, with the short copies a pickle is made of done inline.
  static void copy_bytes(char* to, const char* from, size_t n) { short_bytes::copy(to, from, n); }

 private:
  void grow(size_t n) {
    size_t wanted = capacity ? 2 * capacity : 256;
    while (wanted - used < n) wanted *= 2;
    std::unique_ptr<char[]> bigger(new char[wanted]);
    if (used) std::memcpy(bigger.get(), bytes.get(), used);
    bytes = std::move(bigger);
    capacity = wanted;
  }

  std::unique_ptr<char[]> bytes;
  size_t used = 0;
  size_t capacity = 0;
};

}  // namespace lambda
}  // namespace orvane

#endif
