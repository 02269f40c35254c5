#ifndef ORVANE_PARALLEL_LAMBDA_OMP_HPP
#define ORVANE_PARALLEL_LAMBDA_OMP_HPP

// Parallel loops over the process-wide pool. On a pool worker, or with fewer
// than two workers, they run inline on the calling thread.

#include <cstddef>
#include <functional>

#include <parallel/thread_pool.hpp>

namespace orvane {

namespace parallel_detail {
// Should loops run inline on this thread (pool worker or pool below 2)?
bool run_inline(size_t pool_size);
// Start of the j-th of n ranges over [begin, end) (n ranges, the last
// ending exactly at end).
size_t range_start(size_t begin, size_t end, size_t j, size_t n);
}  // namespace parallel_detail

// Calls body(i) once for every i in [begin, end); the first error of any
// task reaches the caller as std::string after all tasks have ended.
template <typename Fn>
void parallel_for(size_t begin, size_t end, const Fn& body) {
  if (end <= begin) return;
  thread_pool& pool = thread_pool::get_instance();
  const size_t n = pool.size();
  if (parallel_detail::run_inline(n)) {
    for (size_t i = begin; i < end; ++i) body(i);
    return;
  }
  parallel_task_queue tasks(pool);
  for (size_t j = 0; j < n; ++j) {
    const size_t lo = parallel_detail::range_start(begin, end, j, n);
    const size_t hi = parallel_detail::range_start(begin, end, j + 1, n);
    tasks.launch(
        [&body, lo, hi]() {
          for (size_t i = lo; i < hi; ++i) body(i);
        },
        static_cast<int>(j));
  }
  tasks.join();
}

// Calls body(index, count) once per worker (body(0, 1) when run inline).
void in_parallel(const std::function<void(size_t, size_t)>& body);

}  // namespace orvane

#endif
