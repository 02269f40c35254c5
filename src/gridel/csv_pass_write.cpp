#include <gridel/csv_pass_write.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include <gridel/gridel.hpp>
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

// What the tasks of one pass share. Columns are handed out one at a time,
// so a task that drew narrow columns goes on to the next.
struct column_tasks {
  column_tasks(gridel& table, uint64_t segment, csv_pass_rows pass, size_t ncolumns,
               size_t ntasks, std::function<void(uint64_t)> on_written)
      : table(table),
        segment(segment),
        pass(pass),
        ncolumns(ncolumns),
        tasks_left(ntasks),
        on_written(std::move(on_written)) {}

  void run() {
    try {
      for (size_t c = next_column++; c < ncolumns && !failed.load(); c = next_column++) {
        write_column(c);
      }
    } catch (...) {
      failed.store(true);
      throw;
    }
    if (tasks_left.fetch_sub(1) == 1) on_written(total_rows(pass));
  }

  void write_column(size_t c) {
    gridel_column_writer out = table.get_column_writer(c, segment);
    for (size_t i = 0; i < pass.rows.size(); ++i) {
      const auto& rows = pass.rows[i];
      const uint64_t count = pass.counts[i];
      for (uint64_t r = 0; r < count; ++r) out.write(rows[r][c]);
    }
  }

  gridel& table;
  const uint64_t segment;
  const csv_pass_rows pass;
  const size_t ncolumns;
  std::atomic<size_t> next_column{0};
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
      for (size_t i = 0; i < pass.rows.size(); ++i) {
        for (uint64_t r = 0; r < pass.counts[i]; ++r) out = pass.rows[i][r];
      }
      on_written(total_rows(pass));
    });
    return;
  }
  const size_t ntasks = std::min(ncolumns, std::max<size_t>(thread_pool::get_instance().size(), 1));
  auto shared = std::make_shared<column_tasks>(table, segment, pass, ncolumns, ntasks,
                                               std::move(on_written));
  for (size_t t = 0; t < ntasks; ++t) queue.launch([shared]() { shared->run(); });
}

}  // namespace orvane
