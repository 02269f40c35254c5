#ifndef ORVANE_GRIDEL_DAMAGED_COLUMN_MESSAGES_HPP
#define ORVANE_GRIDEL_DAMAGED_COLUMN_MESSAGES_HPP

// The refusals of a version-2 column whose files are damaged. Each names the
// file it found damaged (sanitised), so that a message read on its own, as
// the last line of an export, still says where to look.

#include <cstdint>
#include <string>
#include <vector>

#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {

/// "Unexpected block read failure. Bad file? (<segment file>, block N)": a
/// block that cannot be read, or decodes to other rows than its record
/// says. The segment file keeps its ":<column>" suffix; N counts that
/// column's blocks in that file from 0. `segments` are the column's open
/// segments, in the order of `column.segment_files`.
std::string block_read_failure(const index_file_information& column,
                               const std::vector<column_locator>& segments,
                               const block_locator& block);

/// "Row count of the column index differs from its blocks: I rows in the
/// index, B in the blocks. Bad file? (<column index file>)".
std::string row_count_mismatch(const index_file_information& column, uint64_t index_rows,
                               uint64_t block_rows);

/// "Row count of segment K in the column index differs from its blocks: I
/// rows in the index, B in the blocks. Bad file? (<segment file>)": the
/// totals agree, segment K's do not.
std::string segment_row_count_mismatch(const index_file_information& column, size_t segment,
                                       uint64_t index_rows, uint64_t block_rows);

/// "Column type of the column index differs from its blocks: <kind> in the
/// index, <kind> in the blocks. Bad file? (<column index file>)": a block
/// records another kind of value than the index names.
std::string column_type_mismatch(const index_file_information& column, flex_type_enum indexed,
                                 flex_type_enum held);

/// "Column type of the column index differs from its values: <kind> in the
/// index, <kind> in row R. Bad file? (<column index file>)": for blocks that
/// record no kind, the first value that does not fit.
std::string value_type_mismatch(const index_file_information& column, flex_type_enum indexed,
                                flex_type_enum held, uint64_t row);

/// "Column count of the column index differs from its segment files: the
/// index lists L, the segment files hold H. Bad file? (<group index
/// file>)": a column listed twice, or one left out.
std::string group_column_count_mismatch(const index_file_information& column, size_t listed,
                                        size_t held);

}  // namespace orvane

#endif
