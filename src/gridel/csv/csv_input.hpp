#ifndef ORVANE_GRIDEL_CSV_INPUT_HPP
#define ORVANE_GRIDEL_CSV_INPUT_HPP

// What the two CSV readers (the import into tables and dataframe_t::read_csv)
// do alike with their input: the bound on the length of a line, the UTF-8
// byte-order mark at the start of a file, and how a rejected line is shown.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace orvane {

/// Longest line either CSV reader accepts, in bytes (line end excluded).
/// A longer line is never held whole: without this bound one missing line
/// end would make a reader hold the rest of the file in memory.
extern int64_t GRIDEL_CSV_PARSER_MAX_LINE_SIZE;

/// Bytes of a rejected line shown in a message.
constexpr size_t SHOWN_LINE_BYTES = 4096;

/// "Unable to parse line \"<line>\"", the line escaped and cut.
std::string unparsable_line_message(const char* line, size_t length);

/// The message for a line longer than max_line_size bytes, of which only
/// the start may be given: the unparsable-line message, always cut, and the
/// bound with its setting.
std::string overlong_line_message(const char* line, size_t length, size_t max_line_size);

/// What is kept of a line longer than max_line_size bytes among collected
/// bad lines: its first bytes, as many as a message shows and never part of
/// a UTF-8 sequence; then overlong_line_excerpt of them, once the line's
/// number is known: the start, "... (line <number>, longer than <max>
/// bytes)".
std::string overlong_line_start(const char* line, size_t length, size_t max_line_size);
std::string overlong_line_excerpt(const std::string& start, uint64_t line_number,
                                  size_t max_line_size);

/// Consumes a UTF-8 byte-order mark at the current position (the start of
/// a file), which spreadsheet programs write and which is no data. Any
/// other bytes stay unread.
void skip_utf8_bom(std::istream& in);

}  // namespace orvane

#endif
