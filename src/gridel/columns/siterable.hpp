#ifndef ORVANE_GRIDEL_SITERABLE_HPP
#define ORVANE_GRIDEL_SITERABLE_HPP

#include <cstdint>
#include <iterator>
#include <vector>

namespace orvane {

/**
 * A readable source split into segments of consecutive rows. Each segment
 * can be walked with an input iterator, and any row range can be read at
 * random through read_rows.
 */
template <typename Iterator>
class siterable {
 public:
  using iterator = Iterator;
  using value_type = typename std::iterator_traits<Iterator>::value_type;

  virtual ~siterable() {}

  virtual uint64_t num_segments() const = 0;
  virtual uint64_t segment_length(uint64_t segment) const = 0;
  virtual Iterator begin(uint64_t segment) = 0;
  virtual Iterator end(uint64_t segment) = 0;
  /// Reads rows [first, end) into out; returns the number of rows read.
  virtual uint64_t read_rows(uint64_t first, uint64_t end,
                             std::vector<value_type>& out) = 0;
  virtual void reset_iterators() = 0;
};

}  // namespace orvane

#endif
