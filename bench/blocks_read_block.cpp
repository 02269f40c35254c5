// read_typed_block on blocks of 64 KiB (LZ4-compressed on disk), with one
// and with several reader threads sharing the block manager.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_writer.hpp>

using namespace orvane;
using namespace orvane::v2_block_impl;

namespace {

constexpr size_t NBLOCKS = 64;

/// One segment file of NBLOCKS typed blocks of about 64 KiB each, written once.
struct segment_fixture {
  std::string dir, file;
  column_locator column;
  segment_fixture() {
    dir = (boost::filesystem::temp_directory_path() / ("orv_bench_blocks_" + std::to_string(getpid()))).string();
    boost::filesystem::create_directories(dir);
    file = dir + "/b.0000";
    block_writer w;
    w.init(dir + "/b.vidx", 1, 1);
    w.open_segment(0, file);
    for (size_t b = 0; b < NBLOCKS; ++b) {
      std::vector<flexible_type> values;
      // About 8 encoded bytes per value: 8192 values fill 64 KiB.
      for (size_t i = 0; i < 8192; ++i) values.emplace_back((int64_t)((b * 8192 + i) * 2654435761u % 1000003) << 40);
      w.write_typed_block(0, 0, values, block_info());
    }
    w.close_segment(0);
    column = block_manager::get_instance().open_column(file);
  }
  ~segment_fixture() {
    block_manager::get_instance().close_column(column);
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

segment_fixture& fixture() {
  static segment_fixture f;
  return f;
}

void BM_ReadTypedBlock64KiB(benchmark::State& state) {
  segment_fixture& f = fixture();
  block_manager& bm = block_manager::get_instance();
  std::vector<flexible_type> out;
  size_t b = state.thread_index();
  size_t values = 0, bytes = 0;
  for (auto _ : state) {
    block_info* info = nullptr;
    bm.read_typed_block(block_locator(f.column.first, 0, b % NBLOCKS), out, &info);
    values += out.size();
    bytes += info->block_size;
    ++b;
  }
  state.SetItemsProcessed(values);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadTypedBlock64KiB)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
