#ifndef ORVANE_TESTS_COMMON_TABLE_FIXTURES_HPP
#define ORVANE_TESTS_COMMON_TABLE_FIXTURES_HPP

// Builds stored tables for tests with the library's own table writer.
//
//   auto layout = table_fixtures::every_kind_table(10);
//   table_fixtures::write_table_archive(dir + "/t", layout);   // directory archive
//   orvane::gridel t = table_fixtures::write_table(dir + "/x.frame_idx", layout);
//
// An archive written here is what the exporter opens: metadata
// contents=gridel, one member holding the table index file, its column group
// index and its segment files.

#include <functional>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_index_file.hpp>

namespace table_fixtures {

struct table_layout {
  std::vector<std::string> names;
  std::vector<orvane::flex_type_enum> types;
  /// Segment s holds rows [s * n / num_segments, (s + 1) * n / num_segments)
  /// of the n rows (10 rows over 3 segments: 3, 3, 4).
  std::vector<std::vector<orvane::flexible_type>> rows;
  size_t num_segments = 1;
  /// Applied to the table index record after the table is closed; the
  /// index file is then written again (duplicate names, row counts, ...).
  std::function<void(orvane::gridel_index_file_information&)> edit_index;
};

/// A table with one column of each kind: integer, float, string (one value
/// holds a NUL byte), vector, list (nested, with date-times and undefined
/// values), dict (nested), date-time, image, and a column of undefined type
/// holding undefined values. Values depend on the row number.
table_layout every_kind_table(size_t num_rows, size_t num_segments = 2);
/// The expected cell of every_kind_table at (row, column).
orvane::flexible_type every_kind_value(size_t row, size_t column);

/// Integer columns "c0".."c{n-1}"; cell (r, c) = r * 1000 + c.
table_layout integer_table(size_t num_rows, size_t num_columns, size_t num_segments = 1);

/// Two columns both named "x" as stored in the table index file, which is
/// then refused when read; write_table opens the table from its record.
table_layout duplicate_names_table(size_t num_rows);

/// A table without columns whose index file says it has num_rows rows.
table_layout no_columns_table(size_t num_rows);

/// Writes the table to index_path (ending ".frame_idx") and returns it open
/// for reading: read back from the file, or, for a layout with edit_index,
/// from the edited record.
orvane::gridel write_table(const std::string& index_path, const table_layout& layout);

/// Writes a directory archive at `directory` (created or replaced) with
/// metadata contents=gridel and the table as its only member. Returns the
/// member's table index file name.
std::string write_table_archive(const std::string& directory, const table_layout& layout);

/// A fresh, empty directory under the test's working directory (removed
/// first when it exists), named after the running test plus `tag`.
std::string fresh_directory(const std::string& tag);

}  // namespace table_fixtures

#endif
