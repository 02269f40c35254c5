// Typed block encoding and block writing throughput (bytes per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_writer.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <serialization/oarchive.hpp>

using namespace orvane;
using namespace orvane::v2_block_impl;

namespace {

// Builds 8192 values of one kind: 0 gives integers below 100000, spread by multiplying by 7919; 1
// gives doubles in steps of 0.25; any other kind gives strings with only 500 distinct texts,
// repeating every 500 values.
std::vector<flexible_type> sample_values(int kind) {
  std::vector<flexible_type> values;
  for (size_t i = 0; i < 8192; ++i) {
    switch (kind) {
      case 0: values.emplace_back((int64_t)(i * 7919 % 100000)); break;
      case 1: values.emplace_back(double(i) * 0.25); break;
      default: values.emplace_back("text value " + std::to_string(i % 500)); break;
    }
  }
  return values;
}

void BM_TypedEncode(benchmark::State& state) {
  // The values are built before the timed loop, so only encoding is measured.
  const std::vector<flexible_type> values = sample_values(state.range(0));
  std::vector<char> buf;
  size_t bytes = 0;
  for (auto _ : state) {
    oarchive oarc(buf);
    block_info info;
    typed_encode(values, info, oarc);
    // Sums the encoded size that typed_encode writes into info, so the byte rate counts output
    // bytes rather than input values.
    bytes += info.block_size;
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_TypedEncode)->Arg(0)->Arg(1)->Arg(2);

void BM_WriteTypedBlock(benchmark::State& state) {
  const std::vector<flexible_type> values = sample_values(state.range(0));
  // The process id in the directory name keeps separate benchmark processes from sharing files.
  const std::string dir =
      (boost::filesystem::temp_directory_path() / ("orv_bench_write_" + std::to_string(getpid()))).string();
  boost::filesystem::create_directories(dir);
  block_writer w;
  w.init(dir + "/w.vidx", 1, 1);
  // Segment 0 must be open before write_typed_block can write to it.
  w.open_segment(0, dir + "/w.0000");
  size_t bytes = 0;
  for (auto _ : state) {
    // Every pass appends one more block to the same segment, so the file grows with the iteration
    // count; the sum is of what write_typed_block returns.
    bytes += w.write_typed_block(0, 0, values, block_info());
  }
  w.close_segment(0);
  boost::system::error_code ec;
  // The error_code overload keeps a failed removal from throwing after the run.
  boost::filesystem::remove_all(dir, ec);
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_WriteTypedBlock)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
