#include <gridel/columns/damaged_column_messages.hpp>

#include <tuple>

#include <fileio/sanitize_url.hpp>
#include <flexible_type/flexible_type.hpp>

namespace orvane {

namespace {

// Shared by every message so that each damaged-file refusal carries the same marker before the
// file name.
const char* const BAD_FILE = "Bad file?";

// Finds the position k of the open segment whose id is segment_id and returns the segment file
// listed at that same position; this relies on `segments` following the order of
// `column.segment_files`.
std::string segment_file_of(const index_file_information& column,
                            const std::vector<column_locator>& segments, size_t segment_id) {
  // Bounded by the shorter list, so a record with fewer segment files than open segments never
  // reads past its end.
  for (size_t k = 0; k < segments.size() && k < column.segment_files.size(); ++k) {
    if (segments[k].first == segment_id) return column.segment_files[k];
  }
  // No matching segment names the index file instead, which may be empty.
  return column.index_file;
}

// The column's index file (with its ":<column>" suffix), else its first
// segment file.
const std::string& index_file_of(const index_file_information& column) {
  // The first segment file is used only when there is no index file name and at least one segment
  // file exists; otherwise the index file name is returned even when empty.
  return column.index_file.empty() && !column.segment_files.empty() ? column.segment_files[0]
                                                                     : column.index_file;
}

// The kind's name followed by its number in parentheses, so both the readable name and the stored
// number show.
std::string kind_text(flex_type_enum kind) {
  return std::string(flex_type_enum_to_name(kind)) + " (" + std::to_string(unsigned(kind)) + ")";
}

}  // namespace

std::string block_read_failure(const index_file_information& column,
                               const std::vector<column_locator>& segments,
                               const block_locator& block) {
  // Element 0 of the block locator is the segment id looked up in `segments`; element 2 is the
  // block number shown.
  return std::string("Unexpected block read failure. ") + BAD_FILE + " (" +
         sanitize_url(segment_file_of(column, segments, std::get<0>(block))) + ", block " +
         std::to_string(std::get<2>(block)) + ")";
}

std::string row_count_mismatch(const index_file_information& column, uint64_t index_rows,
                               uint64_t block_rows) {
  // Picks the file the same way index_file_of does.
  const std::string& file =
      column.index_file.empty() && !column.segment_files.empty() ? column.segment_files[0]
                                                                 : column.index_file;
  return "Row count of the column index differs from its blocks: " + std::to_string(index_rows) +
         " rows in the index, " + std::to_string(block_rows) + " in the blocks. " + BAD_FILE +
         " (" + sanitize_url(file) + ")";
}

std::string segment_row_count_mismatch(const index_file_information& column, size_t segment,
                                       uint64_t index_rows, uint64_t block_rows) {
  // A segment number past the record's list of segment files falls back to the index file.
  const std::string& file =
      segment < column.segment_files.size() ? column.segment_files[segment] : column.index_file;
  return "Row count of segment " + std::to_string(segment) +
         " in the column index differs from its blocks: " + std::to_string(index_rows) +
         " rows in the index, " + std::to_string(block_rows) + " in the blocks. " + BAD_FILE +
         " (" + sanitize_url(file) + ")";
}

std::string column_type_mismatch(const index_file_information& column, flex_type_enum indexed,
                                 flex_type_enum held) {
  return "Column type of the column index differs from its blocks: " + kind_text(indexed) +
         " in the index, " + kind_text(held) + " in the blocks. " + BAD_FILE + " (" +
         sanitize_url(index_file_of(column)) + ")";
}

std::string value_type_mismatch(const index_file_information& column, flex_type_enum indexed,
                                flex_type_enum held, uint64_t row) {
  return "Column type of the column index differs from its values: " + kind_text(indexed) +
         " in the index, " + kind_text(held) + " in row " + std::to_string(row) + ". " +
         BAD_FILE + " (" + sanitize_url(index_file_of(column)) + ")";
}

std::string group_column_count_mismatch(const index_file_information& column, size_t listed,
                                        size_t held) {
  // The group index is named without the column suffix its column address carries.
  return "Column count of the column index differs from its segment files: the index lists " +
         std::to_string(listed) + ", the segment files hold " + std::to_string(held) + ". " +
         BAD_FILE + " (" +
         sanitize_url(parse_v2_segment_filename(index_file_of(column)).first) + ")";
}

}  // namespace orvane
