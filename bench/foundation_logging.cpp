// Cost of log statements that the threshold suppresses: the operand must not
// be evaluated, so the statement costs one comparison whatever it holds.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <logger/logger.hpp>

namespace {

std::string expensive_text() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += std::to_string(std::sqrt(static_cast<double>(i)));
  return s;
}

void BM_SuppressedLogStreamExpensiveOperand(benchmark::State& state) {
  global_logger().set_log_level(LOG_NOTICE);
  size_t evaluated = 0;
  for (auto _ : state) {
    LOG_STREAM(LOG_INFO) << (++evaluated, expensive_text()) << std::endl;
    benchmark::ClobberMemory();
  }
  if (evaluated != 0) state.SkipWithError("suppressed operand was evaluated");
}
BENCHMARK(BM_SuppressedLogStreamExpensiveOperand);

// The operand alone, for scale.
void BM_ExpensiveOperandAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(expensive_text());
}
BENCHMARK(BM_ExpensiveOperandAlone);

// A rate-limited statement that is not due: operands are evaluated, nothing
// is written.
void BM_RateLimitedNotDue(benchmark::State& state) {
  global_logger().set_log_level(LOG_NOTICE);
  LOG_STREAM_EVERY(3600, LOG_INFO) << "first" << std::endl;
  for (auto _ : state) {
    LOG_STREAM_EVERY(3600, LOG_INFO) << "value " << 42 << std::endl;
  }
}
BENCHMARK(BM_RateLimitedNotDue);

}  // namespace
