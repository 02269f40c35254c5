#ifndef ORVANE_GRIDEL_CSV_CHUNKS_HPP
#define ORVANE_GRIDEL_CSV_CHUNKS_HPP

// Splitting a buffer of CSV text into lines and into per-task chunks that
// cover every complete line exactly once. A line ends at a carriage return
// or at a line feed, each on its own: a CR LF pair leaves an empty line
// between its two bytes, which readers skip like any blank line.

#include <cstddef>
#include <cstring>

namespace orvane {
namespace csv_chunks {

/// Position of the first line end in [from, to), or to when there is none.
inline size_t find_line_end(const char* buf, size_t from, size_t to) {
  if (from >= to) return to;
  // Two vectorised scans beat one byte-by-byte loop for either byte.
  const void* lf = std::memchr(buf + from, '\n', to - from);
  const size_t limit = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) : to;
  const void* cr = std::memchr(buf + from, '\r', limit - from);
  return cr ? static_cast<size_t>(static_cast<const char*>(cr) - buf) : limit;
}

/// The lines task i of n parses in buf[0, len): begin is the start of its
/// first line, end is just after its last line end (or len). Task 0 starts
/// at 0; another task starts after the first line end inside its share and
/// has nothing to do when its share holds none. A share that does not end
/// at len is extended to just after the first line end at or after its end.
struct chunk {
  size_t begin = 0;
  size_t end = 0;
  bool active = false;
};

inline chunk chunk_of_task(const char* buf, size_t len, size_t i, size_t n) {
  const size_t step = len / n;
  const size_t share_begin = i * step;
  const size_t share_end = (i + 1 == n) ? len : (i + 1) * step;
  chunk c;
  if (i != 0) {
    const size_t first_end = find_line_end(buf, share_begin, share_end);
    if (first_end == share_end) return c;
    c.begin = first_end + 1;
  }
  c.end = share_end;
  if (share_end != len) {
    const size_t next_end = find_line_end(buf, share_end, len);
    c.end = next_end == len ? len : next_end + 1;
  }
  c.active = true;
  return c;
}

/// Calls on_line(begin, end) for every complete line in [from, to) (the
/// line end excluded) and returns the start of the first line that has no
/// line end before to (to itself when every line was complete).
template <typename OnLine>
size_t for_each_line(const char* buf, size_t from, size_t to, OnLine&& on_line) {
  size_t start = from;
  while (start < to) {
    const size_t line_end = find_line_end(buf, start, to);
    if (line_end == to) return start;
    on_line(start, line_end);
    start = line_end + 1;
  }
  return to;
}

}  // namespace csv_chunks
}  // namespace orvane

#endif
