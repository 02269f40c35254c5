/*
 * Defines iarchive's out-of-line failure paths and its stream read: an overrun of the buffer, an
 * impossible element count or a short stream read throws io_failure, with the offset and sizes in
 * the message.
 */
#include <serialization/iarchive.hpp>

#include <logger/assertions.hpp>

namespace orvane {

void iarchive::fail_past_end(size_t n) const {
  THROW_LOGGED_IO_FAILURE("Archive read of " + std::to_string(n) + " bytes at offset " +
                          std::to_string(offset) + " runs past the end of its " +
                          std::to_string(length) + "-byte buffer");
}

void iarchive::fail_count(size_t count, size_t element_bytes) const {
  // Only check_count calls this, and only for a buffer, so bytes_left() here is length minus
  // offset.
  THROW_LOGGED_IO_FAILURE("Archive announces " + std::to_string(count) + " elements of " +
                          std::to_string(element_bytes) + " bytes but only " +
                          std::to_string(bytes_left()) + " bytes are left");
}

void iarchive::read_stream(char* data, size_t n) {
  if (n == 0) return;
  in->read(data, static_cast<std::streamsize>(n));
  const size_t got = static_cast<size_t>(in->gcount());
  // gcount() shows how many bytes actually arrived, so a stream that ends early is an error
  // instead of leaving the rest of data unfilled.
  if (got != n) {
    THROW_LOGGED_IO_FAILURE("Archive stream ended after " + std::to_string(got) + " of " +
                            std::to_string(n) + " bytes");
  }
}

template void iarchive::read_into<size_t>(size_t&);
template void iarchive::read_into<char>(char&);

}  // namespace orvane
