#include <gridel/csv/csv_input.hpp>

#include <algorithm>

#include <globals/globals.hpp>
#include <gridel/csv/csv_printable.hpp>

namespace orvane {

int64_t GRIDEL_CSV_PARSER_MAX_LINE_SIZE = 64 * 1024 * 1024;
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_CSV_PARSER_MAX_LINE_SIZE, true,
                            [](int64_t v) { return v >= 1024; });

std::string unparsable_line_message(const char* line, size_t length) {
  return "Unable to parse line \"" + printable_text(line, length, SHOWN_LINE_BYTES) + "\"";
}

std::string overlong_line_message(const char* line, size_t length, size_t max_line_size) {
  // Never shown whole: a reader may hold only the start of such a line.
  const size_t shown = std::min(SHOWN_LINE_BYTES, max_line_size);
  return "Unable to parse line \"" + printable_text(line, length, shown) + "\": longer than " +
         std::to_string(max_line_size) + " bytes (ORVANE_GRIDEL_CSV_PARSER_MAX_LINE_SIZE)";
}

std::string overlong_line_start(const char* line, size_t length, size_t max_line_size) {
  size_t kept = std::min({length, SHOWN_LINE_BYTES, max_line_size});
  if (kept < length) {
    // Not into the middle of a character: back to the start of the one cut.
    while (kept > 0 && (static_cast<unsigned char>(line[kept]) & 0xC0) == 0x80) --kept;
  }
  return std::string(line, kept);
}

std::string overlong_line_excerpt(const std::string& start, uint64_t line_number,
                                  size_t max_line_size) {
  return start + "... (line " + std::to_string(line_number) + ", longer than " +
         std::to_string(max_line_size) + " bytes)";
}

void skip_utf8_bom(std::istream& in) {
  static const int BOM[3] = {0xEF, 0xBB, 0xBF};
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return;
  size_t matched = 0;
  while (matched < 3 && buffer->sgetc() == BOM[matched]) {
    buffer->sbumpc();
    ++matched;
  }
  if (matched == 3) return;
  // The start of a text that only looks like a mark goes back where it was.
  for (; matched > 0; --matched) {
    if (buffer->sungetc() == std::streambuf::traits_type::eof()) {
      in.setstate(std::ios_base::badbit);
      return;
    }
  }
}

}  // namespace orvane
