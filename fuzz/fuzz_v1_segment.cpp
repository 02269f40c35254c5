// A version-1 segment file of arbitrary bytes: footer loading, row lookup
// and block reads with decompression.
#include <cstdint>
#include <string>
#include <vector>

#include <gridel/blocks/v1_block_impl.hpp>

#include "fuzz_common.hpp"

// Feeds each input as a version-1 segment file to a block reader that is built from a fixed index
// description: one segment of 1000 rows with 64 KiB blocks. The reader then looks up rows and
// reads up to 64 blocks. Every exception is swallowed, so only crashes end a run.
ORV_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  const std::string name = orv_fuzz::input_file(data, size, ".v1");
  orvane::index_file_information info;
  info.version = 1;
  info.nsegments = 1;
  info.block_size = 1 << 16;
  info.segment_sizes = {1000};
  info.segment_files = {name};
  try {
    orvane::v1_block_impl::block_reader reader;
    reader.init(info);
    std::vector<orvane::v1_block_impl::block_id> ids;
    // The cap of 64 bounds the work for one input, whatever block count the footer yields.
    for (size_t b = 0; b < reader.num_blocks_in_segment(0) && b < 64; ++b) ids.emplace_back(0, b);
    // Looks up rows 0, 97, …, 970, which makes eleven lookups spread over the declared 1000 rows.
    for (size_t row = 0; row < 1000; row += 97) reader.block_containing_row(row);
    std::vector<std::vector<char>> out;
    reader.read_blocks(ids, out);
  } catch (...) {
  }
  return 0;
}
