#ifndef ORVANE_GRIDEL_CSV_PASS_WRITE_HPP
#define ORVANE_GRIDEL_CSV_PASS_WRITE_HPP

// Writing one parsed pass of the CSV import into a table. The columns are
// spread over tasks on the shared thread pool, so that encoding and
// compressing a pass takes about as long as its widest column, not as long
// as all of them one after the other.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/csv/csv_task_rows.hpp>

namespace orvane {

class gridel;
class parallel_task_queue;

/// The rows of one pass: entry i holds the rows of parse task i one after
/// the other, `width` values each, of which the first counts[i] rows hold
/// data.
struct csv_pass_rows {
  const std::vector<csv_task_rows>& rows;
  const std::vector<uint64_t>& counts;
  size_t width;
};

/**
 * Launches on queue the write of the pass into segment `segment` of table
 * (open for writing): task 0's rows, then task 1's, and so on, so the rows
 * keep their order. parsed_types are the kinds the parser gave the columns:
 * every value is of its column's kind or undefined. on_written(rows) runs
 * once, on the pool, when the whole pass is in the table. The rows must not
 * change until queue is joined.
 *
 * Each column is written by one task (adjacent columns of a wide table in
 * groups), at most one task per pool thread.
 * When a column of the table could refuse the parsed values, or the widths
 * differ, the rows go whole through the table's row sink instead, which
 * raises its error at the first row it refuses, with the rows before it
 * complete in every column.
 */
void launch_pass_write(parallel_task_queue& queue, gridel& table, uint64_t segment,
                       const std::vector<flex_type_enum>& parsed_types, csv_pass_rows pass,
                       std::function<void(uint64_t)> on_written);

}  // namespace orvane

#endif
