// Read and write throughput of one large file through general_ifstream and
// general_ofstream: on an "hdfs://" name served by the test HDFS client
// library, against the same file read and written by its local name. The
// difference is the per-call cost of the run-time binding, the connection
// lookup and the HDFS stream device. Each benchmark checks that it read or
// wrote the expected bytes.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <fileio/general_fstream.hpp>
#include <globals/globals.hpp>

namespace {

constexpr size_t FILE_BYTES = 256 << 20;
constexpr size_t CHUNK = 1 << 20;

// FNV-1a over the bytes, to compare what was read or written; continued
// from an earlier part's value.
constexpr uint64_t FNV_START = 1469598103934665603ull;
uint64_t checksum(const char* data, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

struct fixture {
  std::string root;  // served as "/" by the test library
  std::vector<char> chunk;
  uint64_t expected = FNV_START;

  fixture() : chunk(CHUNK) {
    orvane::GLOBALS_MAIN_PROCESS_PATH =
        boost::filesystem::path(TEST_HDFS_LIBRARY).parent_path().string();
    root = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(
                                                           "orv_bench_hdfs_%%%%%%%%"))
               .string();
    boost::filesystem::create_directories(root);
    ::setenv("TEST_HDFS_ROOT", root.c_str(), 1);
    for (size_t i = 0; i < CHUNK; ++i) chunk[i] = static_cast<char>((i * 7919) >> 3);
    orvane::general_ofstream out(local("source.bin"));
    for (size_t done = 0; done < FILE_BYTES; done += CHUNK) {
      out.write(chunk.data(), CHUNK);
      expected = checksum(chunk.data(), CHUNK, expected);
    }
    out.close();
  }
  ~fixture() { boost::filesystem::remove_all(root); }
  std::string local(const std::string& name) const { return root + "/" + name; }
  static std::string hdfs(const std::string& name) { return "hdfs:///" + name; }
};

const fixture& files() {
  static fixture f;
  return f;
}

uint64_t read_whole(const std::string& name) {
  orvane::general_ifstream in(name);
  std::vector<char> buffer(CHUNK);
  uint64_t h = FNV_START;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    h = checksum(buffer.data(), static_cast<size_t>(in.gcount()), h);
  }
  return h;
}

void read_benchmark(benchmark::State& state, const std::string& name) {
  const fixture& f = files();
  uint64_t got = 0;
  for (auto _ : state) got = read_whole(name);
  if (got != f.expected) state.SkipWithError("read bytes differ from the file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}

void write_benchmark(benchmark::State& state, const std::string& name,
                     const std::string& local_file) {
  const fixture& f = files();
  for (auto _ : state) {
    orvane::general_ofstream out(name);
    for (size_t done = 0; done < FILE_BYTES; done += CHUNK) out.write(f.chunk.data(), CHUNK);
    out.close();
  }
  if (read_whole(local_file) != f.expected) state.SkipWithError("written file differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}

void BM_ReadHdfs(benchmark::State& state) { read_benchmark(state, fixture::hdfs("source.bin")); }
void BM_ReadLocal(benchmark::State& state) { read_benchmark(state, files().local("source.bin")); }
void BM_WriteHdfs(benchmark::State& state) {
  write_benchmark(state, fixture::hdfs("out_hdfs.bin"), files().local("out_hdfs.bin"));
}
void BM_WriteLocal(benchmark::State& state) {
  write_benchmark(state, files().local("out_local.bin"), files().local("out_local.bin"));
}

BENCHMARK(BM_ReadHdfs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteHdfs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
