#ifndef TESTS_PARALLEL_POOL_SIZE_HPP
#define TESTS_PARALLEL_POOL_SIZE_HPP

#include <cstdlib>

// The shared pool is sized from OMP_NUM_THREADS when first used; these tests
// pin it to 4 workers whatever the machine.
inline const bool pool_size_pinned = (setenv("OMP_NUM_THREADS", "4", 1), true);

#endif
