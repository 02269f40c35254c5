// A version-2 segment file of arbitrary bytes opened and read whole through
// the block manager (footer parsing, block reads, LZ4, typed decoding).
#include <cstdint>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>

#include "fuzz_common.hpp"

ORV_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  const std::string name = orv_fuzz::input_file(data, size, ".0000");
  auto& bm = orvane::v2_block_impl::block_manager::get_instance();
  std::vector<orvane::column_locator> open;
  try {
    for (int c = 0; c < 2; ++c) open.push_back(bm.open_column(name + ":" + std::to_string(c)));
    for (auto& loc : open) {
      const size_t n = bm.num_blocks_in_column(loc);
      for (size_t b = 0; b < n && b < 64; ++b) {
        std::vector<orvane::flexible_type> out;
        bm.read_typed_block(orvane::block_locator(loc.first, loc.second, b), out);
      }
    }
  } catch (...) {
  }
  for (auto& loc : open) bm.close_column(loc);
  return 0;
}
