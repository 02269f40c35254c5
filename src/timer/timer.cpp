/*
 * Reads the monotonic clock for the stopwatch and keeps a coarse clock in tenths of a second that
 * a background thread refreshes every 50 ms. It also sleeps through signal interruptions and
 * measures time-stamp-counter ticks per second once. The approx_time_* readers only load the
 * atomic that the clock thread stores.
 */
#include <timer/timer.hpp>

#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <cerrno>

#include <parallel/pthread_tools.hpp>

namespace orvane {

namespace {

void monotonic_now(int64_t& sec, int64_t& usec) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  sec = ts.tv_sec;
  // Nanoseconds are truncated to microseconds, so 1,999,999 ns gives 1999 us.
  usec = ts.tv_nsec / 1000;
}

// Tenths of a second since start-up, written by the clock thread. Constant
// initialised, so readers before the clock starts see 0.
std::atomic<size_t> coarse_tenths{0};

// The coarse clock: a background thread refreshes the tenths of a second
// elapsed since start-up every 50 milliseconds.
class hundredms_timer {
 public:
  hundredms_timer() {
    monotonic_now(start_sec, start_usec);
    clock_thread.launch([this]() { alarm_thread(); });
  }

  ~hundredms_timer() {
    // The stop flag is set and signalled under the lock, so the clock thread either sees the flag
    // before waiting or is woken from its wait. Join errors are swallowed because a destructor
    // must not throw.
    clock_lock.lock();
    stop_requested = true;
    clock_wakeup.signal();
    clock_lock.unlock();
    try {
      thread::join(clock_thread);
    } catch (...) {
    }
  }

 private:
  void alarm_thread() {
    clock_lock.lock();
    while (!stop_requested) {
      // Deadlines on the monotonic clock: setting the wall clock back must
      // not hold the refreshes back.
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      int64_t sec = 0, nsec = 0;
      timer_detail::add_millis(now.tv_sec, now.tv_nsec / 1000, 50, sec, nsec);
      struct timespec deadline;
      deadline.tv_sec = static_cast<time_t>(sec);
      deadline.tv_nsec = static_cast<long>(nsec);
      clock_wakeup.timedwait_until(clock_lock, deadline);
      int64_t s = 0, us = 0;
      monotonic_now(s, us);
      const double elapsed =
          static_cast<double>(s - start_sec) + static_cast<double>(us - start_usec) / 1000000.0;
      // Example: 2.37 s elapsed stores 23 tenths, and a non-positive elapsed stores 0.
      coarse_tenths.store(elapsed > 0 ? static_cast<size_t>(elapsed * 10.0) : 0,
                   std::memory_order_relaxed);
    }
    clock_lock.unlock();
  }

  thread clock_thread{0};
  int64_t start_sec = 0;
  int64_t start_usec = 0;
  mutex clock_lock;
  conditional clock_wakeup{CLOCK_MONOTONIC};
  bool stop_requested = false;
};

// Built before main by this source's start-up; see process_owned for exit.
const process_owned<hundredms_timer> hmstimer(new hundredms_timer());

std::atomic<uint64_t> rtdsc_ticks_per_sec{0};
mutex rtdsc_ticks_per_sec_mutex;

void sleep_for(struct timespec request) {
  struct timespec remaining;
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

namespace timer_detail {

void add_millis(int64_t sec, int64_t usec, int64_t delay_ms, int64_t& out_sec, int64_t& out_nsec) {
  // Example: 5 s and 999,980 us plus 50 ms give 1,049,980,000 ns, which becomes 6 s and 49,980,000
  // ns.
  int64_t nsec = usec * 1000 + delay_ms * 1000000;
  out_sec = sec + nsec / 1000000000;
  out_nsec = nsec % 1000000000;
}

}  // namespace timer_detail

void timer::start() { monotonic_now(start_sec, start_usec); }

double timer::elapsed_seconds() const {
  int64_t s = 0, us = 0;
  monotonic_now(s, us);
  return static_cast<double>(s - start_sec) + static_cast<double>(us - start_usec) / 1000000.0;
}

float timer::approx_time_seconds() {
  return static_cast<float>(coarse_tenths.load(std::memory_order_relaxed)) / 10.0f;
}

// Tenths times 100, so 23 tenths read as 2300 ms.
size_t timer::approx_time_millis() { return coarse_tenths.load(std::memory_order_relaxed) * 100; }

void timer::sleep(size_t seconds) {
  struct timespec req;
  req.tv_sec = static_cast<time_t>(seconds);
  req.tv_nsec = 0;
  sleep_for(req);
}

void timer::sleep_ms(size_t milliseconds) {
  struct timespec req;
  req.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // Example: 2500 ms becomes 2 s and 500,000,000 ns.
  req.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  sleep_for(req);
}

std::ostream& operator<<(std::ostream& out, const timer& t) { return out << t.elapsed_seconds(); }

uint64_t estimate_ticks_per_second() {
  uint64_t cached = rtdsc_ticks_per_sec.load();
  // Double-checked: a nonzero lock-free read is returned at once. Under the mutex the value is
  // checked again, so only one caller spends the one-second measurement and later callers read its
  // result.
  if (cached) return cached;
  rtdsc_ticks_per_sec_mutex.lock();
  if (rtdsc_ticks_per_sec.load() == 0) {
    const uint64_t before = __rdtsc();
    timer::sleep(1);
    const uint64_t after = __rdtsc();
    rtdsc_ticks_per_sec.store(after - before);
  }
  rtdsc_ticks_per_sec_mutex.unlock();
  return rtdsc_ticks_per_sec.load();
}

}  // namespace orvane
