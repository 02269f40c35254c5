/*
 * Splits delimited text into lines and cells. line_reader keeps one buffer that can grow. next
 * asks csv_chunks::find_line_end where the line that begins at start ends. While that line is not
 * yet whole, next calls fill, which moves the unfinished tail to the front and reads more after
 * it; then next steps start past the line end. split_line copies one line's bytes into a
 * split_cells, dropping quotes and resolving escapes, and records where each cell ends.
 */
#include <gridel/dataframe/dataframe_csv_text.hpp>

#include <cstring>
#include <utility>

#include <boost/token_functions.hpp>

#include <gridel/csv/csv_chunks.hpp>
#include <gridel/csv/csv_input.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace dataframe_csv_impl {

line_reader::line_reader(std::istream& in, std::string shown_name, size_t block_size,
                         size_t max_line_size)
    : in(in), shown_name(std::move(shown_name)), max_line_size(max_line_size), buffer(block_size) {}

bool line_reader::fill() {
  if (at_eof) return false;
  // Keep the unfinished line, at the front of the buffer.
  const size_t kept = stop - start;
  // memmove is used because source and destination overlap whenever the kept tail is longer than
  // start.
  if (kept > 0 && start > 0) std::memmove(buffer.data(), buffer.data() + start, kept);
  start = 0;
  stop = kept;
  // A buffer already filled by one unfinished line doubles, so a line longer than a block can
  // still be read whole. The max_line_size check in next refuses such a line before the buffer
  // grows far past that bound.
  if (stop == buffer.size()) buffer.resize(buffer.size() * 2);
  in.read(buffer.data() + stop, static_cast<std::streamsize>(buffer.size() - stop));
  const size_t got = static_cast<size_t>(in.gcount());
  if (in.bad()) throw io_failure("Error while reading " + shown_name);
  stop += got;
  // A read of zero bytes, or the eof flag, marks the end. Later calls return false at once, and
  // next then hands out whatever bytes remain.
  if (got == 0 || in.eof()) at_eof = true;
  return got > 0;
}

bool line_reader::next(const char*& begin, const char*& end) {
  for (;;) {
    char* base = buffer.data();
    const size_t line_end = csv_chunks::find_line_end(base, start, stop);
    if (line_end - start > max_line_size) {
      THROW_LOGGED_STRING(overlong_line_message(base + start, line_end - start, max_line_size));
    }
    const bool complete = line_end < stop;
    // A carriage return that ends the bytes read may have its line feed in
    // the next ones.
    const bool return_at_edge = complete && base[line_end] == '\r' && line_end + 1 == stop;
    // An incomplete line, or one whose '\r' ends the bytes read, waits for more bytes unless the
    // stream is at its end. base is taken again after fill because the buffer may have moved.
    if ((!complete || return_at_edge) && !at_eof) {
      fill();
      continue;
    }
    // With no bytes left and no line end, the stream is over. A complete empty line still returns
    // true, with begin == end.
    if (!complete && start == stop) return false;
    begin = base + start;
    end = base + line_end;
    start = line_end;
    if (complete) {
      ++start;
      // A "\r\n" pair counts as one line end. The return_at_edge check made sure the '\n' after
      // the '\r', if there is one, was already read.
      if (base[line_end] == '\r' && start < stop && base[start] == '\n') ++start;
    }
    return true;
  }
}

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
      // Inside quotes the delimiter stays in the run and is copied later as part of the cell.
      if (in_quote) {
        ++p;
        continue;
      }
      out.text.append(run, p);
      out.ends.push_back(out.text.size());
      run = ++p;
    } else if (c == '"') {
      // The quote itself is dropped: the bytes before it are copied and the run restarts after it.
      // With ',' the line a,"b,c" gives the cells "a" and "b,c".
      out.text.append(run, p);
      in_quote = !in_quote;
      run = ++p;
    } else {
      ++p;
    }
  }
  // The last cell has no delimiter after it, so a line that ends in a delimiter gets a final empty
  // cell: "a," gives two cells.
  out.text.append(run, p);
  out.ends.push_back(out.text.size());
}

}  // namespace dataframe_csv_impl
}  // namespace orvane
