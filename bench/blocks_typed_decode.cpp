// Typed block decoding throughput (values per second) by body kind, against
// a plain copy of 16 bytes per value (the size of a decoded value).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <serialization/oarchive.hpp>

using namespace orvane;
using namespace orvane::v2_block_impl;

namespace {

// Each block holds 65536 values, except the vector case, which holds a quarter as many rows.
constexpr size_t N = 65536;

struct encoded {
  std::vector<char> bytes;
  block_info info;
};

encoded encode(const std::vector<flexible_type>& values) {
  encoded e;
  oarchive oarc(e.bytes);
  typed_encode(values, e.info, oarc);
  // Trims the buffer to the bytes actually written, so decoding and bytes_per_value see only the
  // encoded block.
  e.bytes.resize(oarc.offset);
  return e;
}

void run_decode(benchmark::State& state, const encoded& e) {
  std::vector<flexible_type> out;
  for (auto _ : state) {
    // The output vector is reused across passes, and DoNotOptimize keeps the result and the output
    // from being optimised away.
    bool ok = typed_decode(e.info, e.bytes.data(), e.bytes.size(), out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * e.info.num_elem);
  // Encoded bytes divided by element count, for example 131072 bytes over 65536 values gives 2.
  state.counters["bytes_per_value"] = double(e.bytes.size()) / double(e.info.num_elem);
}

// Integers whose offsets need the width of the given width code (1..7 for
// 1, 2, 4, 8, 16, 32 and 64 bits).
void BM_DecodeIntegers(benchmark::State& state) {
  const int code = state.range(0);
  // Code 1 gives a width of 1 bit, code 4 gives 8 bits and code 7 gives 64 bits.
  const unsigned width = 1u << (code - 1);
  // Seeding with the code gives each width the same data on every run.
  std::mt19937_64 rng(code);
  std::vector<flexible_type> values;
  for (size_t i = 0; i < N; ++i) {
    // The random bits are masked to the width, except at 64 bits, where shifting by 64 would be
    // undefined.
    uint64_t v = width == 64 ? rng() : (rng() & ((uint64_t(1) << width) - 1));
    // Every 128th value sets the top bit of its width, so the block needs the full width; at 8
    // bits the offset reaches at least 128.
    if (i % 128 == 0) v |= width == 64 ? (uint64_t(1) << 63) : (uint64_t(1) << (width - 1));
    values.emplace_back((int64_t)(1000 + v));
  }
  run_decode(state, encode(values));
}
BENCHMARK(BM_DecodeIntegers)->DenseRange(1, 7);

void BM_DecodeFloats(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> d(-1000, 1000);
  std::vector<flexible_type> values;
  for (size_t i = 0; i < N; ++i) values.emplace_back(d(rng));
  run_decode(state, encode(values));
}
BENCHMARK(BM_DecodeFloats);

void BM_DecodeDictionaryStrings(benchmark::State& state) {
  std::vector<flexible_type> values;
  // Only 40 distinct strings.
  for (size_t i = 0; i < N; ++i) values.emplace_back("category_" + std::to_string(i % 40));
  run_decode(state, encode(values));
}
BENCHMARK(BM_DecodeDictionaryStrings);

void BM_DecodePlainStrings(benchmark::State& state) {
  std::vector<flexible_type> values;
  // Multiplying by 7919 makes every string distinct.
  for (size_t i = 0; i < N; ++i) values.emplace_back("row text " + std::to_string(i * 7919));
  run_decode(state, encode(values));
}
BENCHMARK(BM_DecodePlainStrings);

void BM_DecodeVectors(benchmark::State& state) {
  std::vector<flexible_type> values;
  // There are N/4 rows of four doubles each, so the block holds N doubles in all.
  for (size_t i = 0; i < N / 4; ++i) values.emplace_back(flex_vec{double(i), 0.5, -1.0, double(i % 3)});
  run_decode(state, encode(values));
}
BENCHMARK(BM_DecodeVectors);

// The floor: moving 16 bytes per value without decoding anything.
void BM_PlainCopy16BytesPerValue(benchmark::State& state) {
  std::vector<char> src(N * 16, 1), dst(N * 16);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // ClobberMemory makes the compiler treat the copied bytes as read, so the copy is not removed.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_PlainCopy16BytesPerValue);

}  // namespace
