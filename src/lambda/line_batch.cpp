#include <lambda/line_batch.hpp>

#include <unistd.h>

#include <cerrno>
#include <string>

#include <logger/assertions.hpp>
#include <util/cancel.hpp>

namespace orvane {
namespace lambda {

void write_to_standard_output(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) THROW_LOGGED_IO_FAILURE("Cannot write to standard output");
    data += written;
    size -= size_t(written);
  }
}

void line_batch::write_out() {
  // Forgotten whatever happens: after a failed write nothing of this batch
  // may be written again.
  struct forget {
    line_batch& batch;
    ~forget() {
      batch.ends.clear();
      batch.bytes.clear();
    }
  } forget_after{*this};
  size_t start = 0;
  for (const size_t end : ends) {
    // A cancelled run stops between lines, so every line out is whole.
    if (quillnet::must_cancel()) throw std::string("Cancelled by user.");
    write_to_standard_output(bytes.data() + start, end - start);
    start = end;
  }
}

}  // namespace lambda
}  // namespace orvane
