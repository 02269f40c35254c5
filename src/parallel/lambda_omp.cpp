#include <parallel/lambda_omp.hpp>

namespace orvane {
namespace parallel_detail {

bool run_inline(size_t pool_size) {
  return pool_size < 2 || thread::get_tls_data().in_thread_pool;
}

size_t range_start(size_t begin, size_t end, size_t j, size_t n) {
  if (j >= n || end <= begin) return end;
  const double span = static_cast<double>(end - begin);
  const double offset = static_cast<double>(j) * (span / static_cast<double>(n));
  // Only a finite offset below the span is converted: a span near 2^64
  // rounds up in doubles, and that value does not fit a size_t.
  if (!(offset < span)) return end;
  const size_t start = begin + static_cast<size_t>(offset);
  return start < end ? start : end;
}

}  // namespace parallel_detail

void in_parallel(const std::function<void(size_t, size_t)>& body) {
  thread_pool& pool = thread_pool::get_instance();
  const size_t n = pool.size();
  if (parallel_detail::run_inline(n)) {
    body(0, 1);
    return;
  }
  parallel_task_queue tasks(pool);
  for (size_t i = 0; i < n; ++i) {
    tasks.launch([&body, i, n]() { body(i, n); }, static_cast<int>(i));
  }
  tasks.join();
}

}  // namespace orvane
