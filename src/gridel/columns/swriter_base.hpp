#ifndef ORVANE_GRIDEL_SWRITER_BASE_HPP
#define ORVANE_GRIDEL_SWRITER_BASE_HPP

#include <cstdint>

namespace orvane {

/**
 * A writable sink split into segments; each segment is filled through its
 * own output iterator, possibly from a thread of its own.
 */
template <typename OutputIterator>
class swriter_base {
 public:
  using iterator = OutputIterator;

  virtual ~swriter_base() {}

  /// Changes the segment count; false when nothing changed.
  virtual bool set_num_segments(uint64_t numseg) = 0;
  virtual uint64_t num_segments() const = 0;
  virtual OutputIterator get_output_iterator(uint64_t segmentid) = 0;
  virtual void close() = 0;
};

}  // namespace orvane

#endif
