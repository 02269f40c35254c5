#ifndef ORVANE_TIMER_TIMER_HPP
#define ORVANE_TIMER_TIMER_HPP

// A stopwatch, the coarse process clock (tenths of a second since start-up,
// kept by one background thread) and sleeping.

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace orvane {

class timer {
 public:
  timer() { start(); }
  // Records the current (monotonic) time.
  void start();
  // Seconds since the last start().
  double elapsed_seconds() const;
  // Milliseconds since the last start().
  double current_time_millis() const { return elapsed_seconds() * 1000.0; }

  // Coarse clock readings: seconds in steps of 0.1, and milliseconds as a
  // multiple of 100, since the process started.
  static float approx_time_seconds();
  static size_t approx_time_millis();

  static void sleep(size_t seconds);
  static void sleep_ms(size_t milliseconds);

 private:
  int64_t start_sec = 0;
  int64_t start_usec = 0;
};

std::ostream& operator<<(std::ostream& out, const timer& t);

// Time-stamp-counter ticks per second, measured once (takes one second).
uint64_t estimate_ticks_per_second();

namespace timer_detail {
// Absolute deadline now + delay_ms as (seconds, nanoseconds) with the
// nanoseconds normalised below one second.
void add_millis(int64_t sec, int64_t usec, int64_t delay_ms, int64_t& out_sec, int64_t& out_nsec);
}  // namespace timer_detail

}  // namespace orvane

#endif
