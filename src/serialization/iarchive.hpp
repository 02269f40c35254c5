#ifndef ORVANE_SERIALIZATION_IARCHIVE_HPP
#define ORVANE_SERIALIZATION_IARCHIVE_HPP

// Input archive: reads raw bytes from an input stream or from a byte buffer
// of known length. Every read is checked: a read past the end of the buffer
// or a short read from the stream throws orvane::io_failure and reads
// nothing past the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <string>

namespace orvane {

class dir_archive;

class iarchive {
 public:
  std::istream* in = nullptr;
  dir_archive* dir = nullptr;
  const char* buffer = nullptr;
  size_t offset = 0;
  size_t length = 0;

  explicit iarchive(std::istream& is) : in(&is) {}
  iarchive(const char* data, size_t n) : buffer(data), length(n), from_buffer(true) {}
  // On a directory archive: reads its object stream (defined with the
  // directory archive).
  explicit iarchive(dir_archive& d);
  iarchive(const iarchive&) = delete;
  iarchive& operator=(const iarchive&) = delete;

  void read(char* data, size_t n) {
    if (from_buffer) {
      if (n > length - offset) fail_past_end(n);
      if (n) std::memcpy(data, buffer + offset, n);
      offset += n;
    } else {
      read_stream(data, n);
    }
  }

  template <typename T>
  void read_into(T& value) {
    read(reinterpret_cast<char*>(&value), sizeof(T));
  }

  bool reads_buffer() const { return from_buffer; }
  // Bytes left in the buffer; the largest size_t when reading a stream.
  size_t bytes_left() const {
    return from_buffer ? length - offset : std::numeric_limits<size_t>::max();
  }
  // Throws before allocating when a count read from the data announces more
  // elements of at least element_bytes each than the buffer still holds.
  // A stream's length is unknown: callers reading from one grow their
  // containers in bounded steps, so a bad count ends in a short read.
  void check_count(size_t count, size_t element_bytes) const {
    if (from_buffer && element_bytes && count > bytes_left() / element_bytes) {
      fail_count(count, element_bytes);
    }
  }

  // The next member prefix of the directory archive this archive reads from
  // (defined with the directory archive).
  std::string get_prefix();

 private:
  [[noreturn]] void fail_past_end(size_t n) const;
  [[noreturn]] void fail_count(size_t count, size_t element_bytes) const;
  void read_stream(char* data, size_t n);

  bool from_buffer = false;
};

}  // namespace orvane

#endif
