#ifndef ORVANE_TESTS_COMMON_DAMAGED_BLOCKS_HPP
#define ORVANE_TESTS_COMMON_DAMAGED_BLOCKS_HPP

// Damages one stored block of a version-2 segment file in place, leaving the
// footer (and so the block's record) as it was.

#include <fstream>
#include <string>

#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_types.hpp>

namespace damaged_blocks {

/// Overwrites nbytes bytes with 0xff, offset_in_block bytes into the stored
/// bytes of block `block` of the column in `segment_file` ("file:N" names
/// column N). Returns the block's record.
inline orvane::v2_block_impl::block_info damage_block(const std::string& segment_file, size_t block,
                                                      uint64_t offset_in_block, size_t nbytes) {
  using namespace orvane::v2_block_impl;
  block_manager& manager = block_manager::get_instance();
  const column_locator column = manager.open_column(segment_file);
  const block_info record = *manager.get_block_info(block_locator(column.first, column.second, block));
  manager.close_column(column);
  std::fstream out(segment_file.substr(0, segment_file.rfind(':')),
                   std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(std::streamoff(record.offset + offset_in_block));
  const std::string junk(nbytes, '\xff');
  out.write(junk.data(), std::streamsize(junk.size()));
  return record;
}

/// Blocks of the column in `segment_file`.
inline size_t num_blocks(const std::string& segment_file) {
  using namespace orvane::v2_block_impl;
  block_manager& manager = block_manager::get_instance();
  const column_locator column = manager.open_column(segment_file);
  const size_t n = manager.num_blocks_in_column(column);
  manager.close_column(column);
  return n;
}

}  // namespace damaged_blocks

#endif
