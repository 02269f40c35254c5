// The base64 text of export lines, by kind of rounds, on pickle-sized
// inputs (a plain row's pickle is about 90 bytes, a mixed row's about 210,
// an every-kind row's about 350). Each kind is timed only after its text is
// found equal to the scalar rounds' text; the floor is a copy of as many
// characters.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <lambda/base64_text.hpp>

using namespace orvane::lambda;

namespace {

std::string pickle_like(size_t n) {
  std::string bytes(n + BASE64_SLACK, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = char(i * 131 + 7);
  return bytes;
}

void BM_base64_with_slack(benchmark::State& state) {
  const auto rounds = base64_rounds(state.range(0));
  const size_t n = size_t(state.range(1));
  if (!base64_rounds_supported(rounds)) {
    state.SkipWithError("this processor lacks these rounds");
    return;
  }
  const std::string in = pickle_like(n);
  std::vector<char> expected(base64_length(n)), out(base64_length(n) + BASE64_SLACK);
  write_base64_using(base64_rounds::scalar, in.data(), n, expected.data());
  write_base64_with_slack_using(rounds, in.data(), n, out.data());
  if (std::memcmp(expected.data(), out.data(), expected.size()) != 0) {
    state.SkipWithError("text differs from the scalar rounds'");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_base64_with_slack_using(rounds, in.data(), n, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * n));
}

void BM_floor_copy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::string text(base64_length(n), 'A');
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * n));
}

void sizes_by_rounds(benchmark::internal::Benchmark* b) {
  for (int rounds = 0; rounds <= int(base64_rounds::avx512vbmi); ++rounds)
    for (int n : {90, 210, 350, 1000}) b->Args({rounds, n});
}

}  // namespace

BENCHMARK(BM_base64_with_slack)->Apply(sizes_by_rounds);
BENCHMARK(BM_floor_copy)->Arg(90)->Arg(210)->Arg(350)->Arg(1000);
