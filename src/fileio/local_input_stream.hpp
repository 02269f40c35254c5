#ifndef ORVANE_FILEIO_LOCAL_INPUT_STREAM_HPP
#define ORVANE_FILEIO_LOCAL_INPUT_STREAM_HPP

// A local file opened for reading by a single open: the stream reads through
// a standard file buffer on that descriptor, and the size is measured on it,
// so the name is looked up once. Anything but a regular file is refused
// before a byte is read: a FIFO would block the open or the reads for ever,
// a device such as /dev/zero never ends.

#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <string>

namespace orvane {
namespace fileio_impl {

class local_input_stream : public std::istream {
 public:
  // Takes over the open descriptor.
  local_input_stream(int fd, std::ios_base::openmode mode);
  local_input_stream(const local_input_stream&) = delete;
  local_input_stream& operator=(const local_input_stream&) = delete;

  bool is_open() const { return buffer.is_open(); }
  // A failed close sets the fail bit and raises nothing.
  void close();
  // Current size of the open file; all ones when it cannot be measured.
  uint64_t size();

 private:
  __gnu_cxx::stdio_filebuf<char> buffer;
};

// Opens `path` for reading. Failures are open failures (fileio/open_failure),
// logged: "Cannot open " + path + " for reading: " + the system's reason, or
// path + " is not a regular file". The path is named as `shown` names it
// when that is given (the shown form of the name that led to the path),
// else as sanitize_url shows it.
std::unique_ptr<local_input_stream> open_local_for_reading(const std::string& path,
                                                           std::ios_base::openmode mode,
                                                           const std::string& shown = "");

}  // namespace fileio_impl
}  // namespace orvane

#endif
