// Archive throughput with every read bounds-checked: fixed-width values one
// by one, blocks, and strings, into a growing buffer and back.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <serialization/serialization_includes.hpp>

namespace {

// 65536 values per round. The write benchmarks count 8 bytes per value, which makes 512 KiB per
// round.
constexpr size_t values_per_round = 1 << 16;

void BM_WriteFixedWidth(benchmark::State& state) {
  // Declared outside the loop, so every round's archive is given the same vector rather than a
  // fresh one.
  std::vector<char> target;
  for (auto _ : state) {
    orvane::oarchive o(target);
    for (size_t i = 0; i < values_per_round; ++i) o << i;
    benchmark::DoNotOptimize(o.offset);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * values_per_round * 8));
}
BENCHMARK(BM_WriteFixedWidth);

void BM_WriteOwnBufferFromEmpty(benchmark::State& state) {
  for (auto _ : state) {
    orvane::oarchive o;
    for (size_t i = 0; i < values_per_round; ++i) o << i;
    benchmark::DoNotOptimize(o.offset);
    // The archive made without a target is released here with std::free at the end of each round,
    // so every round starts from a new empty archive.
    std::free(o.buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * values_per_round * 8));
}
BENCHMARK(BM_WriteOwnBufferFromEmpty);

void BM_ReadFixedWidth(benchmark::State& state) {
  std::vector<char> bytes;
  orvane::oarchive o(bytes);
  for (size_t i = 0; i < values_per_round; ++i) o << i;
  // Only the first offset bytes were written. The reader is bounded by this length, not by
  // bytes.size(), which can be larger.
  const size_t len = o.offset;
  for (auto _ : state) {
    orvane::iarchive in(bytes.data(), len);
    size_t sum = 0;
    for (size_t i = 0; i < values_per_round; ++i) {
      size_t v;
      in >> v;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Read benchmarks count the encoded length rather than 8 bytes per value, so any framing the
  // archive adds is included in the rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_ReadFixedWidth);

void BM_ReadDoubleBlock(benchmark::State& state) {
  std::vector<double> values(values_per_round, 0.25);
  std::vector<char> bytes;
  orvane::oarchive o(bytes);
  o << values;
  const size_t len = o.offset;
  // back is declared outside the loop, so each round reads into the vector that held the previous
  // round's values.
  std::vector<double> back;
  for (auto _ : state) {
    orvane::iarchive in(bytes.data(), len);
    in >> back;
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_ReadDoubleBlock);

void BM_ReadStrings(benchmark::State& state) {
  // 4096 strings, each 24 bytes of the same character.
  std::vector<std::string> values(4096, std::string(24, 's'));
  std::vector<char> bytes;
  orvane::oarchive o(bytes);
  o << values;
  const size_t len = o.offset;
  std::vector<std::string> back;
  for (auto _ : state) {
    orvane::iarchive in(bytes.data(), len);
    in >> back;
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_ReadStrings);

}  // namespace
