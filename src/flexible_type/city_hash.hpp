#ifndef ORVANE_FLEXIBLE_TYPE_CITY_HASH_HPP
#define ORVANE_FLEXIBLE_TYPE_CITY_HASH_HPP

// CityHash version 1.1 byte-string hashes (64 and 128 bits). Results are
// bit-for-bit those of the published algorithm.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvane {
namespace cityhash_local {

// (low, high).
using uint128 = std::pair<uint64_t, uint64_t>;

uint64_t HashLen0to16(const char* s, size_t len);
uint64_t CityHash64(const char* s, size_t len);
uint128 CityMurmur(const char* s, size_t len, uint128 seed);
uint128 CityHash128WithSeed(const char* s, size_t len, uint128 seed);
// CityHash128: for 16 bytes or more the first 16 bytes seed the rest.
uint128 CityHash128(const char* s, size_t len);

}  // namespace cityhash_local
}  // namespace orvane

#endif
