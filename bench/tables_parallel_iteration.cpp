// Parallel row iteration the way the export road walks it: partitions one
// after another on one thread, one block per column at a time. Reports rows
// per second and how far the resident set grows during a walk, which must
// not depend on the number of rows.
#include <map>

#include <benchmark/benchmark.h>

#include <gridel/tables/parallel_gridel_iterator.hpp>

#include "tables_bench_util.hpp"

namespace {

const std::string& table_of(size_t rows) {
  static std::map<size_t, std::string> paths;
  auto found = paths.find(rows);
  if (found != paths.end()) return found->second;
  const std::string path =
      tables_bench::scratch_directory() + "/iter_" + std::to_string(rows) + ".frame_idx";
  tables_bench::write_table(path, rows, 16);
  return paths[rows] = path;
}

// Walks every partition of the whole table; returns the largest resident
// set growth seen during the walk.
size_t walk(const orvane::gridel& table, size_t partitions) {
  const size_t before = tables_bench::resident_bytes();
  size_t peak = before;
  orvane::parallel_gridel_iterator_initializer init(table, 0, uint64_t(-1));
  std::vector<orvane::flexible_type> row;
  for (size_t i = 0; i < partitions; ++i) {
    for (orvane::parallel_gridel_iterator it(init, i, partitions); !it.done(); ++it) {
      it.fill(row);
      benchmark::DoNotOptimize(row.data());
      if ((it.row_index() & 0xFFFF) == 0) peak = std::max(peak, tables_bench::resident_bytes());
    }
  }
  return peak - before;
}

void BM_ParallelRowIteration(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const size_t partitions = 4;
  orvane::gridel table(table_of(rows));
  // The first walk also loads the per-block records of every segment (a
  // process-wide cache whose size follows the number of blocks); later
  // walks show what the iteration itself holds.
  const size_t first_walk = walk(table, partitions);
  size_t growth = 0;
  for (auto _ : state) growth = std::max(growth, walk(table, partitions));
  state.SetItemsProcessed(int64_t(state.iterations() * rows));
  state.counters["rows_per_s"] =
      benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["first_walk_MiB"] = double(first_walk) / (1024.0 * 1024.0);
  state.counters["walk_growth_MiB"] = double(growth) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_ParallelRowIteration)
    ->Arg(250000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
