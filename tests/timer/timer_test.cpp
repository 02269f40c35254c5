/*
 * Tests orvane::timer. It checks the stopwatch and its stream output in seconds, and that sleeps
 * last at least the requested time even when signals interrupt them. It also checks a coarse clock
 * that counts whole tenths of a second, and the carry in add_millis when it turns seconds and
 * microseconds plus a delay in milliseconds into seconds and nanoseconds. Finally, the tick-rate
 * estimate must be measured once and then reused.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include <timer/timer.hpp>

using orvane::timer;

TEST(Timer, StopwatchMeasuresASleep) {
  timer t;
  t.start();
  timer::sleep_ms(120);
  const double elapsed = t.elapsed_seconds();
  EXPECT_GE(elapsed, 0.12);
  EXPECT_GE(t.current_time_millis(), 120.0);
  std::ostringstream out;
  out << t;
  EXPECT_GE(std::stod(out.str()), 0.12);
}

TEST(Timer, SleepZeroReturns) {
  timer t;
  timer::sleep_ms(0);
  timer::sleep(0);
  EXPECT_LT(t.elapsed_seconds(), 1.0);
}

TEST(Timer, CoarseClockStepsInTenths) {
  for (int i = 0; i < 5; ++i) {
    const size_t millis = timer::approx_time_millis();
    // The coarse clock reports milliseconds in steps of 100.
    EXPECT_EQ(millis % 100, 0u);
    const float seconds = timer::approx_time_seconds();
    // Both readings come from one tenths counter that may advance between.
    EXPECT_LE(std::fabs(seconds * 1000.0f - static_cast<float>(millis)), 100.5f);
    timer::sleep_ms(60);
  }
}

TEST(Timer, CoarseClockAdvances) {
  const size_t before = timer::approx_time_millis();
  timer::sleep_ms(350);
  const size_t after = timer::approx_time_millis();
  EXPECT_GE(after, before + 100);
}

TEST(Timer, DeadlineCarriesIntoSeconds) {
  struct deadline_case {
    int64_t sec, usec, delay_ms, out_sec, out_nsec;
  };
  // 950000 us plus 50 ms is exactly one second, so it carries to 11 s and 0 ns. 999999 us plus
  // 50000 us is 1049999 us, giving 11 s and 49999000 ns.
  const deadline_case cases[] = {
      {10, 950000, 50, 11, 0},
      {10, 949999, 50, 10, 999999000},
      {10, 999999, 50, 11, 49999000},
      {0, 0, 1500, 1, 500000000},
  };
  for (const auto& c : cases) {
    int64_t s = 0, ns = 0;
    orvane::timer_detail::add_millis(c.sec, c.usec, c.delay_ms, s, ns);
    EXPECT_EQ(s, c.out_sec);
    EXPECT_EQ(ns, c.out_nsec);
  }
}

namespace {
std::atomic<int> signals_seen{0};
void on_signal(int) { ++signals_seen; }
}  // namespace

TEST(Timer, SleepResumesAfterSignals) {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: nanosleep returns EINTR
  struct sigaction old = {};
  // Without SA_RESTART each SIGUSR1 cuts nanosleep short, so the 0.3 s check shows that sleep_ms
  // sleeps out the remaining time.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  const pthread_t sleeper = pthread_self();
  std::thread poker([sleeper] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      pthread_kill(sleeper, SIGUSR1);
    }
  });
  timer t;
  timer::sleep_ms(300);
  const double elapsed = t.elapsed_seconds();
  poker.join();
  // The previous handler is restored before the checks, so later tests do not see this one
  // installed.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(signals_seen.load(), 1);
  EXPECT_GE(elapsed, 0.3);
}

TEST(Timer, TickEstimateIsMeasuredOnce) {
  const uint64_t first = orvane::estimate_ticks_per_second();
  EXPECT_GT(first, 0u);
  timer t;
  // A second call returns the same value within 0.5 s, so the measurement is not redone.
  EXPECT_EQ(orvane::estimate_ticks_per_second(), first);
  EXPECT_LT(t.elapsed_seconds(), 0.5);
}
