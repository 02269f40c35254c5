/*
 * Reads the kind a column's index records in its metadata, and refuses a version-2 column whose
 * group index lists another column count than its segment file holds; failures come from
 * stored_column_kind or a logged throw.
 */
#include <gridel/columns/column_type_check.hpp>

#include <fileio/sanitize_url.hpp>
#include <gridel/columns/damaged_column_messages.hpp>
#include <logger/assertions.hpp>

namespace orvane {

flex_type_enum indexed_column_kind(const index_file_information& column) {
  auto found = column.metadata.find(COLUMN_TYPE_KEY);
  if (found == column.metadata.end()) return flex_type_enum::UNDEFINED;
  // An empty name is passed when the record came with no index file.
  const std::string file =
      column.index_file.empty()
          ? std::string()
          : "vellis index file " + sanitize_url(parse_v2_segment_filename(column.index_file).first);
  return static_cast<flex_type_enum>(stored_column_kind(found->second, file));
}

void check_group_column_count(const index_file_information& column, size_t held) {
  // A group_columns of 0 marks a record not read from a group index.
  if (column.group_columns == 0 || column.group_columns == held) return;
  THROW_LOGGED(group_column_count_mismatch(column, column.group_columns, held));
}

}  // namespace orvane
