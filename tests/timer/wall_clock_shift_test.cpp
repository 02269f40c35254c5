// The coarse clock keeps refreshing while the wall clock stands far from the
// time the kernel keeps. This executable replaces clock_gettime so that a
// test can move the process's view of the wall clock (CLOCK_REALTIME) without
// touching the machine's clock; every other clock, and the wall clock while
// no shift is set, is read unchanged.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <timer/timer.hpp>

namespace {
std::atomic<long> wall_clock_shift_seconds{0};
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  const int result = static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
  if (result == 0 && clock == CLOCK_REALTIME) ts->tv_sec += wall_clock_shift_seconds.load();
  return result;
}

namespace {

// As after setting the wall clock an hour back: a wait until "now + 50 ms" on
// the wall clock would last an hour.
TEST(CoarseClock, KeepsRefreshingWhenTheWallClockIsSetBack) {
  using orvane::timer;
  wall_clock_shift_seconds = 3600;
  // Let the clock thread start a wait under the shifted wall clock.
  timer::sleep_ms(200);
  const size_t before = timer::approx_time_millis();
  timer::sleep_ms(600);
  const size_t after = timer::approx_time_millis();
  wall_clock_shift_seconds = 0;
  EXPECT_GE(after, before + 300);
}

}  // namespace
