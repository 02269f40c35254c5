#ifndef ORVANE_SERIALIZATION_OARCHIVE_HPP
#define ORVANE_SERIALIZATION_OARCHIVE_HPP

// Output archive: a thin cursor that appends raw bytes to an output stream,
// to a caller's byte vector, or to a heap buffer of its own that grows by
// doubling (capacity becomes 2 x (capacity + n) when n bytes do not fit).
// No framing, no type tags: a fixed-width value is its bytes in memory.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace orvane {

class dir_archive;

class oarchive {
 public:
  std::ostream* out = nullptr;
  dir_archive* dir = nullptr;
  std::vector<char>* buffer_vector = nullptr;
  // Vector data, or a realloc'd block that the archive's creator frees.
  char* buffer = nullptr;
  size_t offset = 0;
  size_t capacity = 0;

  // Own growing heap buffer; the first write allocates.
  oarchive() = default;
  explicit oarchive(std::ostream& os) : out(&os) {}
  // Writes from byte 0 of the vector, resizing it as it grows.
  explicit oarchive(std::vector<char>& v)
      : buffer_vector(&v), buffer(v.data()), capacity(v.size()) {}
  // On a directory archive: writes its object stream (defined with the
  // directory archive).
  explicit oarchive(dir_archive& d);
  oarchive(const oarchive&) = delete;
  oarchive& operator=(const oarchive&) = delete;

  void write(const char* data, std::streamsize n) {
    if (out) {
      out->write(data, n);
      return;
    }
    const size_t len = static_cast<size_t>(n);
    expand_buf(len);
    if (len) std::memcpy(buffer + offset, data, len);
    offset += len;
  }

  template <typename T>
  void direct_assign(const T& value) {
    write(reinterpret_cast<const char*>(&value), sizeof(T));
  }

  // Makes room for n more bytes at buffer + offset.
  void expand_buf(size_t n) {
    if (offset + n <= capacity) return;
    grow(n);
  }

  // A new member prefix of the directory archive this archive writes into
  // (defined with the directory archive).
  std::string get_prefix();

  // Bytes written so far into the buffer.
  char* get_buffer() const { return buffer; }
  size_t get_buffer_len() const { return offset; }

 private:
  void grow(size_t n);
};

}  // namespace orvane

#endif
