#ifndef ORVANE_GRIDEL_GRIDEL_COPY_HPP
#define ORVANE_GRIDEL_GRIDEL_COPY_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>

namespace orvane {

template <typename T>
class vellis;

namespace gridel_impl {

/**
 * Writes the range [first, last) into a segmented sink open for writing,
 * one share of the range per segment, the segments written in parallel on
 * the shared pool. Share i runs from floor(i * per) to floor((i + 1) * per)
 * with per = length / segments, the last share to the range's end.
 */
template <typename Iterator, typename SWriter>
void do_copy(Iterator first, Iterator last, SWriter& writer) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  const size_t nsegments = writer.num_segments();
  if (nsegments == 0) return;
  const size_t length = static_cast<size_t>(std::distance(first, last));
  const double per = static_cast<double>(length) / static_cast<double>(nsegments);
  parallel_for(0, nsegments, [&](size_t segment) {
    size_t begin_offset = static_cast<size_t>(static_cast<double>(segment) * per);
    size_t end_offset = (segment + 1 == nsegments)
                            ? length
                            : static_cast<size_t>(static_cast<double>(segment + 1) * per);
    // Rounding never lets a share run past the range.
    if (end_offset > length) end_offset = length;
    if (begin_offset > end_offset) begin_offset = end_offset;
    auto output = writer.get_output_iterator(segment);
    Iterator it = first;
    std::advance(it, begin_offset);
    for (size_t i = begin_offset; i < end_offset; ++i, ++it) {
      const auto& value = *it;
      *output = value;
      ++output;
    }
  });
}

}  // namespace gridel_impl

/// Copies up to limit values of a column open for reading, in row order,
/// segment by segment, to the output iterator.
template <typename T, typename OutputIterator>
void copy(const vellis<T>& array, OutputIterator output, uint64_t limit = uint64_t(-1)) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_TRUE(array.is_opened_for_read());
  auto reader = array.get_reader();
  uint64_t copied = 0;
  for (uint64_t segment = 0; segment < reader->num_segments() && copied < limit; ++segment) {
    auto it = reader->begin(segment);
    auto end = reader->end(segment);
    for (; it != end && copied < limit; ++it, ++copied) {
      *output = *it;
      ++output;
    }
  }
}

/// Writes the range [first, last) into a column open for writing, spread
/// over its segments.
template <typename Iterator, typename T>
void copy(Iterator first, Iterator last, vellis<T>& writer) {
  CHECK_TRUE(writer.is_opened_for_write());
  gridel_impl::do_copy(first, last, writer);
}

}  // namespace orvane

#endif
