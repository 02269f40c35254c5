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

// Values of adjacent columns share cache lines of a row: a task writes a
// group of them row by row, so that a wide table is not walked once per
// column. Groups shrink until every pool thread has one.
constexpr size_t MAX_GROUP_WIDTH = 4;

// Storing a string (or another shared kind) takes a reference on its
// payload, which a parse task wrote on another core and which is rarely
// still in this core's cache: the payloads of a row this far ahead are
// fetched while the values before it are stored.
constexpr uint64_t PREFETCH_ROWS = 16;

void prefetch_payloads(const flexible_type* values, size_t n) {
  for (size_t c = 0; c < n; ++c) {
    if (flexible_type_impl::is_payload_kind(values[c].get_type())) {
      // The content word of a shared kind is its payload's address.
      __builtin_prefetch(reinterpret_cast<const void*>(values[c].raw_word()), 1);
    }
  }
}

size_t group_width(size_t ncolumns, size_t workers) {
  return std::max<size_t>(1, std::min(MAX_GROUP_WIDTH, ncolumns / std::max<size_t>(workers, 1)));
}

// What the tasks of one pass share. Groups are handed out one at a time,
// so a task that drew narrow columns goes on to the next group.
struct column_tasks {
  column_tasks(gridel& table, uint64_t segment, csv_pass_rows pass, size_t ncolumns,
               size_t width, size_t ntasks, std::function<void(uint64_t)> on_written)
      : table(table),
        segment(segment),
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

  void write_group(size_t first, size_t end) {
    std::vector<gridel_column_writer> out;
    for (size_t c = first; c < end; ++c) out.push_back(table.get_column_writer(c, segment));
    const size_t width = pass.width;
    const size_t ncols = end - first;
    for (size_t i = 0; i < pass.rows.size(); ++i) {
      const flexible_type* row = pass.rows[i].data() + first;
      const uint64_t count = pass.counts[i];
      for (uint64_t r = 0; r < count; ++r, row += width) {
        if (r + PREFETCH_ROWS < count) prefetch_payloads(row + PREFETCH_ROWS * width, ncols);
        for (size_t c = 0; c < ncols; ++c) out[c].write(row[c]);
      }
    }
  }

  gridel& table;
  const uint64_t segment;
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
  auto shared = std::make_shared<column_tasks>(table, segment, pass, ncolumns, width, ntasks,
                                               std::move(on_written));
  for (size_t t = 0; t < ntasks; ++t) queue.launch([shared]() { shared->run(); });
}

}  // namespace orvane
