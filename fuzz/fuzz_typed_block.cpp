// Typed block decoding of arbitrary bytes: the first 4 bytes give the value
// count, the rest is the block.
#include <cstdint>
#include <cstring>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/vellis_v2_type_encoding.hpp>

#include "fuzz_common.hpp"

ORV_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  if (size < 4) return 0;
  uint32_t count;
  std::memcpy(&count, data, 4);
  orvane::v2_block_impl::block_info info;
  info.flags = orvane::v2_block_impl::FLAG_TYPED;
  info.num_elem = count % (1u << 20);
  info.block_size = size - 4;
  std::vector<orvane::flexible_type> out;
  try {
    orvane::v2_block_impl::typed_decode(info, reinterpret_cast<const char*>(data) + 4, size - 4, out);
  } catch (...) {
    // Checks may throw; a throw is an error result, never a crash.
  }
  return 0;
}
