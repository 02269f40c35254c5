#ifndef ORVANE_GRIDEL_CSV_IMPORT_HPP
#define ORVANE_GRIDEL_CSV_IMPORT_HPP

// Importing CSV files (one name, a glob in the last path element, or a
// directory) into a table, in parallel. gridel::init_from_csvs is the usual
// entry point.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

class csv_line_tokenizer;
class gridel;
template <typename T>
class vellis;

/// The errors column of each file that had a bad line, by file name.
using csv_errors_map = std::map<std::string, std::shared_ptr<vellis<flexible_type>>>;

/// Column count, names and types of an import, from its first file.
struct csv_info {
  size_t ncols = 0;
  std::vector<std::string> column_names;
  std::vector<flex_type_enum> column_types;
};

/// Reads one line into line (emptied first). A line ends at a line feed or
/// at a carriage return (a line feed right after it is consumed too); the
/// line end is not stored. At the end of input with nothing read it sets
/// only the end-of-file flag; a last line without a line end sets no flag.
std::istream& eol_safe_getline(std::istream& in, std::string& line);

/// The same, reading at most max_length + 1 bytes of a line: returns false
/// when the line is longer than max_length bytes, with its first
/// max_length + 1 bytes in line and the rest of the line unread.
bool eol_safe_getline(std::istream& in, std::string& line, size_t max_length);

/// Imports the CSV files that url names into table (opened for writing at
/// index_path, or under temporary names when it is empty, unless it is
/// already open for writing) and closes it. Type hints: "__all_columns__"
/// types every column; "__X0__", "__X1__", ... type columns by position;
/// otherwise by column name; string by default. The files of a glob or a
/// directory are read in byte order of their names. Returns the errors
/// column of every file with a bad line when collect_bad_lines is set; a
/// line longer than GRIDEL_CSV_PARSER_MAX_LINE_SIZE is kept there as its
/// start and its line number (overlong_line_excerpt).
csv_errors_map parse_csvs_to_gridel(const std::string& url, csv_line_tokenizer& tokenizer,
                                    bool has_header, bool skip_bad_lines, bool collect_bad_lines,
                                    std::map<std::string, flex_type_enum> column_type_hints,
                                    uint64_t row_limit, gridel& table, std::string index_path);

}  // namespace orvane

#endif
