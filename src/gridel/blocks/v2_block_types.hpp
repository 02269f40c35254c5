#ifndef ORVANE_GRIDEL_V2_BLOCK_TYPES_HPP
#define ORVANE_GRIDEL_V2_BLOCK_TYPES_HPP

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

namespace orvane {
namespace v2_block_impl {

/// Every block of a segment file starts at a multiple of this many bytes.
constexpr size_t BLOCK_ALIGNMENT = 4096;

enum block_flags : uint64_t {
  /// The stored bytes are LZ4-compressed.
  FLAG_LZ4 = 1,
  /// The bytes (after decompression) are a typed block.
  FLAG_TYPED = 2,
};

/// The 48-byte on-disk record of one version-2 block: six little-endian
/// unsigned 64-bit words, in this order.
struct block_info {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t block_size = 0;
  uint64_t num_elem = 0;
  uint64_t flags = 0;
  uint64_t reserved = 0;
};
static_assert(sizeof(block_info) == 48, "block_info is a 48-byte file record");

/// (segment id, column id) of one open column of a segment file.
typedef std::pair<size_t, size_t> column_locator;
/// (segment id, column id, block id) of one block.
typedef std::tuple<size_t, size_t, size_t> block_locator;

}  // namespace v2_block_impl

using v2_block_impl::block_locator;
using v2_block_impl::column_locator;

}  // namespace orvane

#endif
