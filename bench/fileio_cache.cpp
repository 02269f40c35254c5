// Write and read throughput of in-memory "cache://" files.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

namespace {

// 32 MiB per pass. Both benchmarks report throughput as iterations times this size, so each pass
// must move exactly this many bytes.
constexpr size_t FILE_BYTES = 32 << 20;

void BM_CacheFileWrite(benchmark::State& state) {
  std::vector<char> chunk(state.range(0), 'c');
  const std::string name = "cache://bench/write";
  for (auto _ : state) {
    orvane::general_ofstream out(name);
    // The chunk sizes from Arg, 4096 and 1 MiB, both divide FILE_BYTES. The loop therefore writes
    // exactly 32 MiB: 8192 writes of 4096 bytes, or 32 writes of 1 MiB.
    for (size_t written = 0; written < FILE_BYTES; written += chunk.size()) {
      out.write(chunk.data(), chunk.size());
    }
    out.close();
  }
  // Deleted once, after all iterations, so the timed passes do not include removing the cache
  // entry.
  orvane::fileio::delete_path(name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}
BENCHMARK(BM_CacheFileWrite)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_CacheFileRead(benchmark::State& state) {
  const std::string name = "cache://bench/read";
  {
    std::vector<char> chunk(1 << 20, 'r');
    orvane::general_ofstream out(name);
    for (size_t written = 0; written < FILE_BYTES; written += chunk.size()) {
      out.write(chunk.data(), chunk.size());
    }
  }
  std::vector<char> buf(state.range(0));
  for (auto _ : state) {
    orvane::general_ifstream in(name);
    // The loop condition also counts a last partial read: read reports failure there, but gcount
    // is still nonzero.
    size_t total = 0;
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) total += in.gcount();
    benchmark::DoNotOptimize(total);
  }
  orvane::fileio::delete_path(name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}
BENCHMARK(BM_CacheFileRead)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
