// Sequential read throughput of a large local file: general_ifstream against
// plain read(2) with the same chunk size.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fileio/general_fstream.hpp>
#include <fileio/temp_files.hpp>

namespace {

// 64 MiB is a whole number of the 1 MiB blocks that large_file writes, so the file ends at exactly
// this size, matching the bytes counted per pass.
constexpr size_t FILE_BYTES = 64 << 20;

const std::string& large_file() {
  // Built once, on first use, through a function-local static. Both benchmarks read the same file,
  // and writing it stays out of every timing.
  static std::string name = [] {
    std::string n = orvane::get_temp_name();
    std::vector<char> block(1 << 20);
    // Byte i of each block is i*31 cut to 8 bits; for example, i=9 gives 279, stored as 23.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    FILE* f = std::fopen(n.c_str(), "wb");
    for (size_t written = 0; written < FILE_BYTES; written += block.size()) {
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    return n;
  }();
  return name;
}

void BM_GeneralIfstreamSequential(benchmark::State& state) {
  const std::string& name = large_file();
  // The read size comes from Arg (4096 or 1 MiB) and is the same for both readers, so their
  // throughputs compare chunk size for chunk size.
  std::vector<char> buf(state.range(0));
  for (auto _ : state) {
    orvane::general_ifstream in(name);
    size_t total = 0;
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) total += in.gcount();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}
BENCHMARK(BM_GeneralIfstreamSequential)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_PlainReadSequential(benchmark::State& state) {
  const std::string& name = large_file();
  std::vector<char> buf(state.range(0));
  for (auto _ : state) {
    // Each pass opens and closes the file, as the general_ifstream pass does, so both sides time
    // open, full read and close.
    int fd = ::open(name.c_str(), O_RDONLY);
    size_t total = 0;
    // read returns 0 at end of file and -1 on error; either one ends the loop.
    ssize_t got;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) total += got;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}
BENCHMARK(BM_PlainReadSequential)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
