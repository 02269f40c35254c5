// Write throughput of a 16-segment column: the parallel range copy that
// tables built from frames use, and one writing thread per segment.

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis.hpp>

namespace {

using orvane::flex_type_enum;
using orvane::flexible_type;

std::vector<flexible_type> make_values(flex_type_enum kind, size_t rows) {
  std::vector<flexible_type> values;
  values.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    if (kind == flex_type_enum::INTEGER) {
      values.emplace_back(static_cast<int64_t>(i * 2654435761u % 100000));
    } else if (kind == flex_type_enum::FLOAT) {
      values.emplace_back(static_cast<double>(i) * 0.37);
    } else {
      values.emplace_back("name-" + std::to_string(i % 5000));
    }
  }
  return values;
}

void BM_ColumnWrite16SegmentsRangeCopy(benchmark::State& state) {
  const flex_type_enum kind = static_cast<flex_type_enum>(state.range(0));
  // The values are built once, outside the timed loop, so only the column writes are measured; the
  // second argument is the row count, 1 << 20 = 1048576 in every registered case.
  const std::vector<flexible_type> values = make_values(kind, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    // A fresh column in each iteration puts opening, typing, filling and closing all inside the
    // timing.
    orvane::vellis<flexible_type> column;
    column.open_for_write(16);
    column.set_type(kind);
    orvane::copy(values.begin(), values.end(), column);
    column.close();
    // Reading size() after close() and passing it to DoNotOptimize keeps the finished column from
    // being optimised away.
    benchmark::DoNotOptimize(column.size());
  }
  // One item is one row, so the reported rate is rows per second summed over all iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.SetLabel(orvane::flex_type_enum_to_name(kind));
}

void BM_ColumnWrite16SegmentsThreadPerSegment(benchmark::State& state) {
  const flex_type_enum kind = static_cast<flex_type_enum>(state.range(0));
  const std::vector<flexible_type> values = make_values(kind, static_cast<size_t>(state.range(1)));
  const size_t nsegments = 16;
  for (auto _ : state) {
    orvane::vellis<flexible_type> column;
    column.open_for_write(nsegments);
    column.set_type(kind);
    std::vector<std::thread> threads;
    for (size_t s = 0; s < nsegments; ++s) {
      // s is captured by value because the loop variable changes before the thread runs; column
      // and values are captured by reference and stay alive because every thread is joined before
      // the iteration ends.
      threads.emplace_back([&, s] {
        auto out = column.get_output_iterator(s);
        const size_t n = values.size();
        // Segment s writes rows n*s/16 up to n*(s+1)/16; for n = 1048576 each segment gets 65536
        // rows, segment 1 taking 65536 to 131071, and consecutive bounds leave no gap and no
        // overlap.
        for (size_t i = n * s / nsegments; i < n * (s + 1) / nsegments; ++i) *out = values[i];
      });
    }
    // Every writer is joined before close(), so the column is never closed while a segment is
    // still being written.
    for (auto& t : threads) t.join();
    column.close();
    benchmark::DoNotOptimize(column.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.SetLabel(orvane::flex_type_enum_to_name(kind));
}

// The first argument is cast to flex_type_enum and picks the kind that make_values generates; the
// second is the row count.
BENCHMARK(BM_ColumnWrite16SegmentsRangeCopy)
    ->Args({0, 1 << 20})
    ->Args({1, 1 << 20})
    ->Args({2, 1 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// This variant registers only the first and third kinds of the range copy's three.
BENCHMARK(BM_ColumnWrite16SegmentsThreadPerSegment)
    ->Args({0, 1 << 20})
    ->Args({2, 1 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
