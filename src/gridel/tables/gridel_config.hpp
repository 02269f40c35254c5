#ifndef ORVANE_GRIDEL_GRIDEL_CONFIG_HPP
#define ORVANE_GRIDEL_GRIDEL_CONFIG_HPP

#include <cstdint>

namespace orvane {
namespace gridel_config {

/// Registered as ORVANE_GRIDEL_SORT_BUFFER_NUM_CELLS (no reader in the system).
extern int64_t GRIDEL_SORT_BUFFER_NUM_CELLS;
/// Registered as ORVANE_GRIDEL_READ_BATCH_SIZE: rows per block of the
/// parallel row iterator.
extern int64_t GRIDEL_READ_BATCH_SIZE;

}  // namespace gridel_config
}  // namespace orvane

#endif
