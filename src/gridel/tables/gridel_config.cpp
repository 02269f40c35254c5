#include <gridel/tables/gridel_config.hpp>

namespace orvane {
namespace gridel_config {

// Constant-initialised, so they hold their defaults before any start-up code
// runs. They are registered right after the table constants, in
// gridel_constants.cpp, so that the registry lists all sixteen table
// settings in one fixed order whatever the order of the sources' start-up.
int64_t GRIDEL_SORT_BUFFER_NUM_CELLS = 50 * 1024 * 1024;
int64_t GRIDEL_READ_BATCH_SIZE = 128;

}  // namespace gridel_config
}  // namespace orvane
