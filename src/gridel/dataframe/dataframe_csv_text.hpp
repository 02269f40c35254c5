#ifndef ORVANE_GRIDEL_DATAFRAME_CSV_TEXT_HPP
#define ORVANE_GRIDEL_DATAFRAME_CSV_TEXT_HPP

// Lines and cells of the delimited text that dataframe_t::read_csv reads.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace orvane {
namespace dataframe_csv_impl {

/**
 * Reads a stream in large blocks and hands out its lines without their line
 * ends. A line ends at a line feed, at a carriage return, or at a carriage
 * return and the line feed right after it, as the CSV import reads them. A
 * last line without a line end is a line too. The line stays valid until
 * the next call.
 */
class line_reader {
 public:
  /// `shown_name` names the stream in error messages (sanitised already).
  /// A line longer than max_line_size bytes is refused; the reader never
  /// holds much more of it.
  line_reader(std::istream& in, std::string shown_name, size_t block_size = 4 << 20,
              size_t max_line_size = SIZE_MAX);
  /// The next line in [begin, end); false at the end of the stream. A read
  /// error of the stream throws the standard I/O failure; a line longer than
  /// the bound throws the CSV readers' overlong-line message as a string.
  bool next(const char*& begin, const char*& end);

 private:
  bool fill();

  std::istream& in;
  std::string shown_name;
  size_t max_line_size;
  std::vector<char> buffer;
  size_t start = 0;  // first byte not handed out yet
  size_t stop = 0;   // end of the bytes read
  bool at_eof = false;
};

/**
 * One line split into cells. Each cell's bytes lie in `text`, cell i in
 * [ends[i - 1], ends[i]) (from 0 for the first).
 */
struct split_cells {
  std::string text;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
  size_t cell_begin(size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
  std::string cell(size_t i) const { return text.substr(cell_begin(i), ends[i] - cell_begin(i)); }
};

/**
 * Splits a line into cells at the delimiter. A stretch between double
 * quotes keeps delimiters and loses its quotes. A backslash escapes: "\n"
 * gives a line feed, a backslash, a double quote or the delimiter after it
 * gives that character; any other escape, or a backslash at the end of the
 * line, throws boost::escaped_list_error. An empty line has no cells.
 */
void split_line(const char* begin, const char* end, char delimiter, split_cells& out);

}  // namespace dataframe_csv_impl
}  // namespace orvane

#endif
