// Column index files (JSON group index and ini) of arbitrary text.
#include <cstdint>
#include <string>

#include <gridel/columns/vellis_index_file.hpp>

#include "fuzz_common.hpp"

ORV_FUZZ_MAX_LEN(256 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  const std::string name = orv_fuzz::input_file(data, size, ".vidx");
  try {
    orvane::read_index_file(name + ":1");
  } catch (...) {
  }
  try {
    orvane::read_v1_index_file(name);
  } catch (...) {
  }
  orvane::parse_v2_segment_filename(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
