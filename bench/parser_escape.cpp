// Bytes per second through escape_string into a reused buffer.

#include <benchmark/benchmark.h>

#include <string>

#include "flexible_type/string_escape.hpp"

namespace {

// The text is state.range(0) copies of 'a', so it holds no quote, backslash or control character.
// out and len live outside the loop, so every iteration writes into the same buffer.
void escape_plain(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string out;
  size_t len = 0;
  for (auto _ : state) {
    orvane::escape_string(text, '\\', '"', true, true, out, len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void escape_mixed(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "a\tb\"c\\d\ne'";
  std::string out;
  size_t len = 0;
  for (auto _ : state) {
    orvane::escape_string(text, '\\', '"', true, false, out, len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(escape_plain)->Arg(16)->Arg(1024)->Arg(64 << 10);
BENCHMARK(escape_mixed)->Arg(16)->Arg(1024)->Arg(64 << 10);
