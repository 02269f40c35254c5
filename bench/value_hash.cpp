// CityHash64 throughput over input sizes, and hashing of whole values.

#include <vector>

#include <benchmark/benchmark.h>

#include <flexible_type/city_hash.hpp>
#include <flexible_type/flexible_type.hpp>

using namespace orvane;

static void BM_CityHash64(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> data(n);
  // A fixed byte pattern, i*131+7 kept to its low byte, so every run hashes the same input and its
  // bytes are not all equal.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cityhash_local::CityHash64(data.data(), n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

static void BM_CityHash128(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cityhash_local::CityHash128(data.data(), n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

static void BM_HashValues(benchmark::State& state) {
  std::vector<flexible_type> values;
  switch (state.range(0)) {
    case 0:
      for (int i = 0; i < 1000; ++i) values.emplace_back(i);
      break;
    case 1:
      for (int i = 0; i < 1000; ++i) values.emplace_back(std::string(16, static_cast<char>('a' + i % 26)));
      break;
    default:
      for (int i = 0; i < 1000; ++i) values.emplace_back(flex_dict{{"a", i}, {"b", flex_list{1, 2.5}}});
      break;
  }
  for (auto _ : state) {
    size_t h = 0;
    // XOR folds every hash into the one value that DoNotOptimize keeps, so no call can be dropped,
    // and the order of the values does not matter.
    for (const auto& v : values) h ^= v.hash();
    benchmark::DoNotOptimize(h);
  }
  // Items are values hashed, so the rate is hashes per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// 8 bytes to 1 MiB.
BENCHMARK(BM_CityHash64)->RangeMultiplier(4)->Range(8, 1 << 20);
// Sizes grow by 4 from 8 (8, 32, 128 and so on up to 524288), and the range end 1048576 is added
// as the last size.
BENCHMARK(BM_CityHash128)->RangeMultiplier(4)->Range(8, 1 << 20);
// Arguments: 0 integers, 1 strings, 2 small dicts.
BENCHMARK(BM_HashValues)->DenseRange(0, 2);
