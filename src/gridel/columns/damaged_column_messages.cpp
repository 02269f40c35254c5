#include <gridel/columns/damaged_column_messages.hpp>

#include <tuple>

#include <fileio/sanitize_url.hpp>

namespace orvane {

namespace {

const char* const BAD_FILE = "Bad file?";

std::string segment_file_of(const index_file_information& column,
                            const std::vector<column_locator>& segments, size_t segment_id) {
  for (size_t k = 0; k < segments.size() && k < column.segment_files.size(); ++k) {
    if (segments[k].first == segment_id) return column.segment_files[k];
  }
  return column.index_file;
}

}  // namespace

std::string block_read_failure(const index_file_information& column,
                               const std::vector<column_locator>& segments,
                               const block_locator& block) {
  return std::string("Unexpected block read failure. ") + BAD_FILE + " (" +
         sanitize_url(segment_file_of(column, segments, std::get<0>(block))) + ", block " +
         std::to_string(std::get<2>(block)) + ")";
}

std::string row_count_mismatch(const index_file_information& column, uint64_t index_rows,
                               uint64_t block_rows) {
  const std::string& file =
      column.index_file.empty() && !column.segment_files.empty() ? column.segment_files[0]
                                                                 : column.index_file;
  return "Row count of the column index differs from its blocks: " + std::to_string(index_rows) +
         " rows in the index, " + std::to_string(block_rows) + " in the blocks. " + BAD_FILE +
         " (" + sanitize_url(file) + ")";
}

std::string segment_row_count_mismatch(const index_file_information& column, size_t segment,
                                       uint64_t index_rows, uint64_t block_rows) {
  const std::string& file =
      segment < column.segment_files.size() ? column.segment_files[segment] : column.index_file;
  return "Row count of segment " + std::to_string(segment) +
         " in the column index differs from its blocks: " + std::to_string(index_rows) +
         " rows in the index, " + std::to_string(block_rows) + " in the blocks. " + BAD_FILE +
         " (" + sanitize_url(file) + ")";
}

}  // namespace orvane
