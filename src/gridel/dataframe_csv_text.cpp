/*
 * Turns a CSV stream into lines, and lines into cells. line_reader reads the stream in blocks into
 * one buffer and hands out each line as a pointer pair into that buffer, with its '\n' and any
 * trailing '\r' dropped. A pair stays good only until the next call to next, which may move or
 * refill the buffer. split_line takes one such line and writes its cells, unescaped and unquoted,
 * back to back into a split_cells with the end offset of each cell.
 */
#include <gridel/dataframe_csv_text.hpp>

#include <cstring>
#include <utility>

#include <boost/token_functions.hpp>

#include <logger/assertions.hpp>

namespace orvane {
namespace dataframe_csv_impl {

line_reader::line_reader(std::istream& in, std::string shown_name, size_t block_size)
    : in(in), shown_name(std::move(shown_name)), buffer(block_size) {}

// Returns whether any new byte was read; once a read reaches end of stream, later calls return
// false at once. The buffer doubles only when the unfinished line already fills it, so a line
// longer than block_size still fits.
bool line_reader::fill() {
  if (at_eof) return false;
  // Keep the unfinished line, at the front of the buffer.
  const size_t kept = stop - start;
  if (kept > 0 && start > 0) std::memmove(buffer.data(), buffer.data() + start, kept);
  start = 0;
  stop = kept;
  if (stop == buffer.size()) buffer.resize(buffer.size() * 2);
  in.read(buffer.data() + stop, static_cast<std::streamsize>(buffer.size() - stop));
  const size_t got = static_cast<size_t>(in.gcount());
  if (in.bad()) throw io_failure("Error while reading " + shown_name);
  stop += got;
  if (got == 0 || in.eof()) at_eof = true;
  return got > 0;
}

bool line_reader::next(const char*& begin, const char*& end) {
  for (;;) {
    char* base = buffer.data();
    const void* newline = std::memchr(base + start, '\n', stop - start);
    const char* line_end = nullptr;
    if (newline != nullptr) {
      line_end = static_cast<const char*>(newline);
    } else if (!fill()) {
      if (start == stop) return false;
      line_end = buffer.data() + stop;  // last line without a '\n'
    } else {
      continue;
    }
    // fill may have resized, and so moved, the buffer.
    base = buffer.data();
    begin = base + start;
    end = line_end;
    start = static_cast<size_t>(line_end - base);
    // A last line without '\n' ends at stop, so start stays there.
    if (start < stop) ++start;  // past the '\n'
    if (end != begin && end[-1] == '\r') --end;
    return true;
  }
}

// Example with ',': the line a,"b,c",d\,e gives text "ab,cd,e" and ends 1, 4, 7, so cells "a",
// "b,c" and "d,e". An empty line gives no cells; a line of just "," gives two empty ones.
void split_line(const char* begin, const char* end, char delimiter, split_cells& out) {
  out.text.clear();
  out.ends.clear();
  if (begin == end) return;
  bool in_quote = false;
  const char* run = begin;  // start of bytes to copy as they stand
  const char* p = begin;
  // Escapes are looked at before delimiters, and delimiters before quotes.
  while (p != end) {
    const char c = *p;
    if (c == '\\') {
      out.text.append(run, p);
      if (++p == end) throw boost::escaped_list_error("cannot end with escape");
      const char escaped = *p;
      if (escaped == 'n') {
        out.text += '\n';
      } else if (escaped == '"' || escaped == delimiter || escaped == '\\') {
        out.text += escaped;
      } else {
        throw boost::escaped_list_error("unknown escape sequence");
      }
      run = ++p;
    } else if (c == delimiter) {
      if (in_quote) {
        ++p;
        continue;
      }
      out.text.append(run, p);
      out.ends.push_back(out.text.size());
      run = ++p;
    } else if (c == '"') {
      out.text.append(run, p);
      in_quote = !in_quote;
      run = ++p;
    } else {
      ++p;
    }
  }
  out.text.append(run, p);
  out.ends.push_back(out.text.size());
}

}  // namespace dataframe_csv_impl
}  // namespace orvane
