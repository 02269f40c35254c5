// Table writing into 1 and 16 segments, and saving a table into files of
// its own (the parallel copy, one task per segment).
#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include "tables_bench_util.hpp"

namespace {

const size_t ROWS = 1000000;

// Deletes the same files that stored_bytes counts: each name in the index's directory that starts
// with the stem and a dot. Each iteration therefore starts with no files of that table.
void remove_table(const std::string& index_path) {
  const std::string stem =
      boost::filesystem::path(index_path.substr(0, index_path.size() - 10)).filename().string();
  for (const auto& entry : boost::filesystem::directory_iterator(
           boost::filesystem::path(index_path).parent_path())) {
    if (entry.path().filename().string().rfind(stem + ".", 0) == 0) {
      boost::filesystem::remove(entry.path());
    }
  }
}

void BM_TableWrite(benchmark::State& state) {
  const size_t segments = size_t(state.range(0));
  const std::string path = tables_bench::scratch_directory() + "/write_" +
                           std::to_string(segments) + ".frame_idx";
  uint64_t bytes = 0;
  for (auto _ : state) {
    tables_bench::write_table(path, ROWS, segments);
    // Measuring the files and deleting them run untimed, so the rate covers the write alone; bytes
    // keeps the size from the last iteration.
    state.PauseTiming();
    bytes = tables_bench::stored_bytes(path);
    remove_table(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * ROWS));
  state.counters["rows_per_s"] =
      benchmark::Counter(double(ROWS), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stored_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_TableSave(benchmark::State& state) {
  const size_t segments = size_t(state.range(0));
  const std::string source_path = tables_bench::scratch_directory() + "/save_source_" +
                                  std::to_string(segments) + ".frame_idx";
  const std::string target_path = tables_bench::scratch_directory() + "/save_target_" +
                                  std::to_string(segments) + ".frame_idx";
  // Written once outside the loop, so only save is timed.
  orvane::gridel source = tables_bench::write_table(source_path, ROWS, segments);
  const uint64_t source_bytes = tables_bench::stored_bytes(source_path);
  for (auto _ : state) {
    source.save(target_path);
    state.PauseTiming();
    remove_table(target_path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * ROWS));
  // Counts the source's stored size once per save, so the byte rate is copying throughput.
  state.SetBytesProcessed(int64_t(state.iterations() * source_bytes));
  state.counters["rows_per_s"] =
      benchmark::Counter(double(ROWS), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Real time, because write_table and the copy run tasks across threads, and the main thread's CPU
// time would leave their work out.
BENCHMARK(BM_TableWrite)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableSave)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
