// Overhead of parallel loops on the shared pool: an empty body shows the
// fixed cost per call (one task per worker), a small body the split.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <parallel/lambda_omp.hpp>

namespace {

void BM_ParallelForEmptyBody(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    orvane::parallel_for(0, n, [](size_t i) { benchmark::DoNotOptimize(i); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  // The pool's worker count is reported beside the result, since the fixed cost per call depends
  // on it.
  state.counters["workers"] = static_cast<double>(orvane::thread_pool::get_instance().size());
}
// Arg 0 and Arg 4 show the fixed cost per call with little or no work; 1<<10 and 1<<20 show how
// that cost spreads over more indices.
BENCHMARK(BM_ParallelForEmptyBody)->Arg(0)->Arg(4)->Arg(1 << 10)->Arg(1 << 20);

void BM_ParallelForSum(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<double> data(n, 1.5);
  std::vector<double> out(n);
  for (auto _ : state) {
    // Each index writes only its own slot of out, so the body needs no locking however the range
    // is split among workers.
    orvane::parallel_for(0, n, [&](size_t i) { out[i] = data[i] * 2.0; });
    // Makes the stores to out count as observable, so the compiler keeps the loop's writes.
    benchmark::ClobberMemory();
  }
  // 16 bytes per index: one double read from data and one written to out. For example, 1<<16
  // indices move 1 MiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(n * sizeof(double) * 2));
}
BENCHMARK(BM_ParallelForSum)->Arg(1 << 16)->Arg(1 << 22);

// Same body and sizes as BM_ParallelForSum without the pool: the baseline for the parallel split's
// overhead.
void BM_SerialLoopSum(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<double> data(n, 1.5);
  std::vector<double> out(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) out[i] = data[i] * 2.0;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(n * sizeof(double) * 2));
}
BENCHMARK(BM_SerialLoopSum)->Arg(1 << 16)->Arg(1 << 22);

void BM_TaskQueueLaunchJoin(benchmark::State& state) {
  orvane::parallel_task_queue q;
  for (auto _ : state) {
    // The task is empty, so each round times only the launch and the join.
    q.launch([] {});
    q.join();
  }
}
BENCHMARK(BM_TaskQueueLaunchJoin);

}  // namespace
