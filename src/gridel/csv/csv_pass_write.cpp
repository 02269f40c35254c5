#include <gridel/csv/csv_pass_write.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include <gridel/tables/gridel.hpp>
#include <gridel/columns/value_run.hpp>
#include <parallel/thread_pool.hpp>

namespace orvane {

namespace {

// Whether a value of kind `from` can go into a column of kind `to` without
// being refused (the row sinks' conversion rule).
bool accepted(flex_type_enum from, flex_type_enum to) {
  return from == to || from == flex_type_enum::UNDEFINED || to == flex_type_enum::UNDEFINED ||
         flex_type_is_convertible(from, to);
}

bool columns_can_be_written_apart(const gridel& table,
                                  const std::vector<flex_type_enum>& parsed_types) {
  // Anything else is left to the row sink, which raises the table's own error.
  if (!table.is_opened_for_write() || parsed_types.size() != table.num_columns()) return false;
  for (size_t c = 0; c < parsed_types.size(); ++c) {
    if (!accepted(parsed_types[c], table.column_type(c))) return false;
  }
  return true;
}

uint64_t total_rows(const csv_pass_rows& pass) {
  uint64_t total = 0;
  for (size_t i = 0; i < pass.rows.size(); ++i) total += pass.counts[i];
  return total;
}

// Adjacent columns of a wide table are written by one task, so that a
// table of many narrow columns is not split into tasks too short to pay for
// themselves. Groups shrink until every pool thread has one.
constexpr size_t MAX_GROUP_WIDTH = 4;

size_t group_width(size_t ncolumns, size_t workers) {
  return std::max<size_t>(1, std::min(MAX_GROUP_WIDTH, ncolumns / std::max<size_t>(workers, 1)));
}

// What the tasks of one pass share. Groups are handed out one at a time,
// so a task that drew narrow columns goes on to the next group.
struct column_tasks {
  column_tasks(gridel& table, uint64_t segment, std::vector<flex_type_enum> parsed_types,
               csv_pass_rows pass, size_t ncolumns, size_t width, size_t ntasks,
               std::function<void(uint64_t)> on_written)
      : table(table),
        segment(segment),
        parsed_types(std::move(parsed_types)),
        pass(pass),
        ncolumns(ncolumns),
        width(width),
        tasks_left(ntasks),
        on_written(std::move(on_written)) {}

  size_t num_groups() const { return (ncolumns + width - 1) / width; }

  void run() {
    try {
      for (size_t g = next_group++; g < num_groups() && !failed.load(); g = next_group++) {
        write_group(g * width, std::min(ncolumns, (g + 1) * width));
      }
    } catch (...) {
      failed.store(true);
      throw;
    }
    if (tasks_left.fetch_sub(1) == 1) on_written(total_rows(pass));
  }

  // Each column takes the rows of every parse task in task order, as one
  // run: whole blocks are encoded where the values lie, without copying
  // them, even where a block spans the rows of two tasks.
  void write_group(size_t first, size_t end) {
    std::vector<value_piece> pieces;
    for (size_t c = first; c < end; ++c) {
      pieces.clear();
      for (size_t i = 0; i < pass.rows.size(); ++i) {
        if (pass.counts[i] == 0) continue;
        pieces.push_back(value_piece{pass.rows[i].data() + c, pass.counts[i]});
      }
      table.get_column_writer(c, segment)
          .write_run(value_run(pieces.data(), pieces.size(), pass.width), parsed_types[c]);
    }
  }

  gridel& table;
  const uint64_t segment;
  const std::vector<flex_type_enum> parsed_types;
  const csv_pass_rows pass;
  const size_t ncolumns;
  const size_t width;
  std::atomic<size_t> next_group{0};
  std::atomic<size_t> tasks_left;
  std::atomic<bool> failed{false};
  const std::function<void(uint64_t)> on_written;
};

}  // namespace

void launch_pass_write(parallel_task_queue& queue, gridel& table, uint64_t segment,
                       const std::vector<flex_type_enum>& parsed_types, csv_pass_rows pass,
                       std::function<void(uint64_t)> on_written) {
  const size_t ncolumns = parsed_types.size();
  if (ncolumns == 0 || !columns_can_be_written_apart(table, parsed_types)) {
    queue.launch([&table, segment, pass, on_written]() {
      auto out = table.get_output_iterator(segment);
      std::vector<flexible_type> row;
      for (size_t i = 0; i < pass.rows.size(); ++i) {
        const flexible_type* values = pass.rows[i].data();
        for (uint64_t r = 0; r < pass.counts[i]; ++r, values += pass.width) {
          row.assign(values, values + pass.width);
          out = row;
        }
      }
      on_written(total_rows(pass));
    });
    return;
  }
  const size_t workers = std::max<size_t>(thread_pool::get_instance().size(), 1);
  const size_t width = group_width(ncolumns, workers);
  const size_t ntasks = std::min((ncolumns + width - 1) / width, workers);
  auto shared = std::make_shared<column_tasks>(table, segment, parsed_types, pass, ncolumns,
                                               width, ntasks, std::move(on_written));
  for (size_t t = 0; t < ntasks; ++t) queue.launch([shared]() { shared->run(); });
}

}  // namespace orvane
