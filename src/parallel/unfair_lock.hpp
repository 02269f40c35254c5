#ifndef ORVANE_GRIDEL_UNFAIR_LOCK_HPP
#define ORVANE_GRIDEL_UNFAIR_LOCK_HPP

#include <sys/time.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace orvane {

/// A lock that admits waiting threads by a per-thread priority number (the
/// order in which threads first touched any unfair lock) instead of arrival
/// order. A woken thread backs off for an adaptive interval when a thread of
/// higher priority released the lock last, so one early thread tends to keep
/// a shared disk busy while the others wait.
class unfair_lock {
 public:
  unfair_lock();
  ~unfair_lock();
  unfair_lock(const unfair_lock&) = delete;
  unfair_lock& operator=(const unfair_lock&) = delete;

  void lock();
  void unlock();

  /// Current back-off interval in milliseconds (for tests and diagnostics).
  int32_t current_interval_ms();
  /// Number of threads waiting for the lock (for tests and diagnostics).
  size_t num_waiters();
  /// Priority number of the calling thread (created on first use).
  static uint64_t thread_priority();

 private:
  void adapt_interval();

  std::mutex m_lock;        // the lock proper
  std::mutex m_state_lock;  // guards everything below
  bool m_held = false;
  std::map<uint64_t, std::condition_variable*> m_waiters;
  uint64_t m_last_releaser = 0;
  int32_t m_previous_interval = 0;
  double m_previous_period = 0;
  int32_t m_interval = 50;
  double m_last_period = 0;
  size_t m_release_count = 0;
  bool m_first_period = true;
  struct timeval m_period_start;
};

}  // namespace orvane

#endif
