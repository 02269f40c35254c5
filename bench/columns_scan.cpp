// Full column scans in batches of 128 rows, the export road's read pattern.
// Reports rows/s per kind and the peak heap held during the scan, which must
// not grow with the column's length.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis.hpp>

namespace {

// Heap accounting for the whole program; the benchmark reads the peak of
// what is held between the start and the end of a scan.
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_peak_bytes{0};

void note_allocation(int64_t bytes) {
  int64_t live = g_live_bytes.fetch_add(bytes) + bytes;
  int64_t peak = g_peak_bytes.load();
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  note_allocation(static_cast<int64_t>(size));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live_bytes.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using orvane::flex_type_enum;
using orvane::flexible_type;

flexible_type make_value(flex_type_enum kind, size_t i) {
  switch (kind) {
    case flex_type_enum::INTEGER:
      return flexible_type(static_cast<int64_t>(i * 2654435761u % 100000));
    case flex_type_enum::FLOAT:
      return flexible_type(static_cast<double>(i) * 0.37);
    case flex_type_enum::STRING:
      return flexible_type("name-" + std::to_string(i % 5000));
    case flex_type_enum::VECTOR:
      return flexible_type(orvane::flex_vec{double(i), 1.5, 2.5});
    case flex_type_enum::LIST:
      return flexible_type(orvane::flex_list{flexible_type(int64_t(i)), flexible_type("x")});
    case flex_type_enum::DICT: {
      orvane::flex_dict d;
      d.emplace_back(flexible_type("k"), flexible_type(int64_t(i)));
      return flexible_type(d);
    }
    case flex_type_enum::DATETIME:
      return flexible_type(orvane::flex_date_time(1400000000 + int64_t(i)));
    default:
      return orvane::FLEX_UNDEFINED;
  }
}

std::shared_ptr<orvane::vellis<flexible_type>> make_column(flex_type_enum kind, size_t rows) {
  auto column = std::make_shared<orvane::vellis<flexible_type>>();
  const size_t nsegments = 16;
  column->open_for_write(nsegments);
  column->set_type(kind);
  for (size_t s = 0; s < nsegments; ++s) {
    auto out = column->get_output_iterator(s);
    for (size_t i = rows * s / nsegments; i < rows * (s + 1) / nsegments; ++i) {
      *out = make_value(kind, i);
    }
  }
  column->close();
  return column;
}

void BM_ColumnScanBatch128(benchmark::State& state) {
  const flex_type_enum kind = static_cast<flex_type_enum>(state.range(0));
  const size_t rows = static_cast<size_t>(state.range(1));
  auto column = make_column(kind, rows);
  int64_t peak_over_baseline = 0;
  for (auto _ : state) {
    const int64_t baseline = g_live_bytes.load();
    g_peak_bytes.store(baseline);
    {
      auto reader = column->get_reader();
      std::vector<flexible_type> batch;
      for (size_t first = 0; first < rows; first += 128) {
        reader->read_rows(first, first + 128, batch);
        benchmark::DoNotOptimize(batch.data());
      }
    }
    peak_over_baseline = std::max(peak_over_baseline, g_peak_bytes.load() - baseline);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.SetLabel(orvane::flex_type_enum_to_name(kind));
  state.counters["peak_scan_KiB"] = static_cast<double>(peak_over_baseline) / 1024.0;
}

// Peak memory grows with the column only until blocks reach their size
// bound (a short column has short segments, hence small blocks; strings that
// compress well reach the 262144-values-per-block cap); the longest columns
// show it flat.
void kinds_and_lengths(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2, 3, 4, 5, 6}) {
    for (int64_t rows : {1 << 16, 1 << 20}) b->Args({kind, rows});
  }
  for (int kind : {0, 2}) {
    for (int64_t rows : {1 << 22, 1 << 23}) b->Args({kind, rows});
  }
}

BENCHMARK(BM_ColumnScanBatch128)->Apply(kinds_and_lengths)->Unit(benchmark::kMillisecond);

}  // namespace
