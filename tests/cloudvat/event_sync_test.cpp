// The manual-reset event and waiting for any of several.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cloudvat/async_curl.hpp>

namespace {

using cloudvat::internal::EventSync;

// A zero timeout reports the current state without blocking. A set event stays set through any
// number of waits, even with the largest 32-bit timeout, until reset clears it.
TEST(EventSync, ZeroWaitTestsTheState) {
  EventSync e;
  EXPECT_FALSE(e.wait(0));
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(4294967295u));
  e.reset();
  EXPECT_FALSE(e.get_state());
}

TEST(EventSync, TimesOutWhenNotSet) {
  EventSync e;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(EventSync, SetFromAnotherThreadWakesTheWaiter) {
  // The setter may run before or during the wait. Repeating 200 times exercises both orders, and
  // each must report the event as set.
  for (int round = 0; round < 200; ++round) {
    EventSync e;
    std::thread setter([&] { e.set(); });
    EXPECT_TRUE(e.wait(60000));
    setter.join();
  }
}

TEST(EventSync, WaitAnyReturnsTheFirstSetInArrayOrder) {
  EventSync a, b, c;
  EventSync* events[] = {&a, &b, &c};
  EXPECT_EQ(EventSync::waitAny(events, 3, 0), -1);
  EXPECT_EQ(EventSync::waitAny(events, 3, 20), -1);
  c.set();
  b.set();
  // With b and c both set, the lowest set index in the array wins, so the answer is 1 and not 2.
  EXPECT_EQ(EventSync::waitAny(events, 3, 0), 1);
  b.reset();
  c.reset();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.set();
  });
  // Only c gets set, about 20 ms later, so this wait blocks and then reports index 2.
  EXPECT_EQ(EventSync::waitAny(events, 3, 60000), 2);
  setter.join();
}

TEST(AsyncCurl, StartsIdleWithAHandle) {
  cloudvat::internal::AsyncCurl curl;
  EXPECT_NE(curl.handle(), nullptr);
  // A new object's completed event starts set, and the test counts that as idle.
  EXPECT_TRUE(curl.completedEvent().wait(0));
}

}  // namespace
