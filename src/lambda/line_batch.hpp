#ifndef ORVANE_LAMBDA_LINE_BATCH_HPP
#define ORVANE_LAMBDA_LINE_BATCH_HPP

// The lines of the rows an export holds in memory, written out one write(2)
// per line. The rows of a loaded block are pickled together and then written
// back to back: each line still reaches the reader whole and on its own, and
// the pickling runs without a system call between rows, which on machines
// where every call empties the TLB costs less than pickling between writes.

#include <lambda/byte_buffer.hpp>

#include <cstddef>
#include <vector>

namespace orvane {
namespace lambda {

// Writes `size` bytes to standard output, retrying short writes; a failure
// is logged and thrown as "Cannot write to standard output".
void write_to_standard_output(const char* data, size_t size);

class line_batch {
 public:
  // Lines stop being gathered once they hold this many bytes: about what a
  // pipe holds, so memory stays small even for rows of large images.
  static constexpr size_t FULL_BYTES = size_t(64) << 10;

  // Where the next line's text goes; end it with end_line().
  byte_buffer& text() { return bytes; }
  void end_line() {
    bytes.push_back('\n');
    ends.push_back(bytes.size());
  }
  bool full() const { return bytes.size() >= FULL_BYTES; }
  bool empty() const { return ends.empty(); }

  // Writes every line gathered, in order, one write each, and forgets them.
  // When the run is cancelled (quillnet::must_cancel) it stops before the
  // next line and throws "Cancelled by user.".
  void write_out();

 private:
  byte_buffer bytes;
  std::vector<size_t> ends;  // the end of each line in `bytes`
};

}  // namespace lambda
}  // namespace orvane

#endif
