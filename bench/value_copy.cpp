// Copy and destroy of values: inline kinds must not allocate; shared kinds
// cost one atomic increment and decrement.

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>

namespace {
std::atomic<size_t> allocations{0};
}  // namespace

// Replaces the global allocator, so every allocation in the process bumps the counter, the
// benchmark library's own included. Relaxed order is enough because the count is only read as a
// difference.
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero request takes one byte and null then means only failure.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free with std::free to match the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace orvane;

static void copy_and_destroy(benchmark::State& state, const flexible_type& source) {
  const size_t before = allocations.load();
  for (auto _ : state) {
    flexible_type copy(source);
    benchmark::DoNotOptimize(copy);
  }
  // Allocations during the loop divided by iterations: 2000 allocations over 1000 copies read 2.0.
  // Anything the framework allocates inside the loop shows up as a fraction.
  state.counters["allocs_per_copy"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

static void BM_CopyInteger(benchmark::State& state) { copy_and_destroy(state, flexible_type(42)); }
static void BM_CopyFloat(benchmark::State& state) { copy_and_destroy(state, flexible_type(2.5)); }
static void BM_CopyDateTime(benchmark::State& state) {
  copy_and_destroy(state, flexible_type(flex_date_time(1700000000, 2)));
}
static void BM_CopySharedString(benchmark::State& state) {
  copy_and_destroy(state, flexible_type(std::string(100, 'x')));
}
static void BM_CopySharedList(benchmark::State& state) {
  copy_and_destroy(state, flexible_type(flex_list(100, flexible_type(1))));
}

// Copy of a shared value followed by a write: pays the private copy.
static void BM_CopyThenMutateString(benchmark::State& state) {
  flexible_type source(std::string(100, 'x'));
  for (auto _ : state) {
    flexible_type copy(source);
    // source is never written, so each iteration's write lands on a fresh copy of it and pays
    // again.
    copy.mutable_get<flex_string>()[0] = 'y';
    benchmark::DoNotOptimize(copy);
  }
}

// A column's worth of inline values copied as a vector.
static void BM_CopyVectorOfIntegers(benchmark::State& state) {
  std::vector<flexible_type> column(static_cast<size_t>(state.range(0)), flexible_type(7));
  for (auto _ : state) {
    std::vector<flexible_type> copy(column);
    benchmark::DoNotOptimize(copy.data());
  }
  // Counted per value, so the rate is values copied per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CopyInteger);
BENCHMARK(BM_CopyFloat);
BENCHMARK(BM_CopyDateTime);
BENCHMARK(BM_CopySharedString);
BENCHMARK(BM_CopySharedList);
BENCHMARK(BM_CopyThenMutateString);
BENCHMARK(BM_CopyVectorOfIntegers)->Arg(1024)->Arg(65536);
