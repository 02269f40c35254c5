// Date-time text: the exporter turns every date-time cell into this text.

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>

using namespace orvane;

static void BM_DateTimeToString(benchmark::State& state) {
  int64_t seconds = 1700000000;
  for (auto _ : state) {
    std::string s = flexible_type_impl::date_time_to_string(flex_date_time(seconds, 2));
    benchmark::DoNotOptimize(s);
    seconds += 86461;  // walk across days, months and years
  }
  state.SetItemsProcessed(state.iterations());
}

static void BM_DateTimeValueText(benchmark::State& state) {
  flexible_type v(flex_date_time(951782400, -3));
  for (auto _ : state) {
    std::string s = v.to<flex_string>();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DateTimeToString);
BENCHMARK(BM_DateTimeValueText);
