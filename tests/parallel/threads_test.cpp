/*
 * Tests plain threads, thread groups, the mutex, condition and spinlock wrappers, and the atomic
 * counter. The local thrown_string prefixes C strings with "C:". This shows that thread::join
 * rethrows errors as std::string, while thread_group::join passes C strings on as const char*.
 * env_guard lets the cpu-count test change OMP_NUM_THREADS and restores it for the later tests.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <parallel/atomic.hpp>
#include <parallel/pthread_tools.hpp>
#include <timer/timer.hpp>

#include "../logger/log_capture.hpp"
#include "pool_size.hpp"

using orvane::thread;
using orvane::thread_group;

namespace {

// Restores OMP_NUM_THREADS after a test that changes it.
struct env_guard {
  // Holds the earlier value, and had tells whether the variable was set at all, so the destructor
  // can either restore it or unset it.
  std::string saved;
  bool had;
  env_guard() {
    const char* v = std::getenv("OMP_NUM_THREADS");
    had = v != nullptr;
    if (v) saved = v;
  }
  ~env_guard() {
    if (had) setenv("OMP_NUM_THREADS", saved.c_str(), 1); else unsetenv("OMP_NUM_THREADS");
  }
};

template <typename Fn>
std::string thrown_string(Fn fn) {
  try {
    fn();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return std::string("C:") + s;
  } catch (...) {
    return "<other type>";
  }
  return "<no throw>";
}

}  // namespace

TEST(Threads, CpuCountHonoursOmpNumThreads) {
  env_guard guard;
  const size_t configured = static_cast<size_t>(sysconf(_SC_NPROCESSORS_CONF));
  struct cpu_case {
    const char* value;
    size_t expected;
  };
  // A positive leading number is used even with trailing junk ("8abc" gives 8). Zero, negative and
  // non-numeric values fall back to the configured processor count. Every result is capped at
  // 1024, including the 20-digit value that overflows.
  const cpu_case cases[] = {{"4", 4},          {"0", configured},  {"-2", configured},
                            {"abc", configured}, {"8abc", 8},        {"99999999999999999999", 1024},
                            {"5000", 1024}};
  for (const auto& c : cases) {
    setenv("OMP_NUM_THREADS", c.value, 1);
    EXPECT_EQ(thread::cpu_count(), std::min<size_t>(c.expected, 1024)) << c.value;
  }
  unsetenv("OMP_NUM_THREADS");
  EXPECT_EQ(thread::cpu_count(), std::min<size_t>(configured, 1024));
}

TEST(Threads, LaunchRunsWithItsIdAndJoins) {
  // The constructor argument becomes the thread_id seen inside the thread, and a plain thread is
  // not marked as a pool thread.
  thread t(17);
  size_t seen = 0;
  bool pool_flag = true;
  t.launch([&] {
    seen = thread::get_tls_data().thread_id;
    pool_flag = thread::get_tls_data().in_thread_pool;
  });
  thread::join(t);
  EXPECT_EQ(seen, 17u);
  EXPECT_FALSE(pool_flag);
  // A second join returns at once.
  thread::join(t);
}

TEST(Threads, JoinOfNeverLaunchedThreadReturns) {
  thread t;
  EXPECT_EQ(thrown_string([&] { thread::join(t); }), "<no throw>");
}

TEST(Threads, LaunchingTwiceFailsTheCheck) {
  stderr_capture cap;
  thread t;
  t.launch([] {});
  // A second launch fails a check, which throws a string ending in the failed condition.
  EXPECT_THAT(thrown_string([&] { t.launch([] {}); }), testing::EndsWith("): !(thread_started)\n"));
  thread::join(t);
}

TEST(Threads, ErrorsEscapingAThreadComeBackFromJoin) {
  struct error_case {
    std::function<void()> body;
    std::string expected;
  };
  // thread::join rethrows an escaped error as std::string: C strings and std::string keep their
  // text, while every other type, std::exception included, becomes "unknown error".
  const std::vector<error_case> cases = {
      {[] { throw "c string"; }, "c string"},
      {[] { throw std::string("std string"); }, "std string"},
      {[] { throw 42; }, "unknown error"},
      {[] { throw std::runtime_error("runtime"); }, "unknown error"},
  };
  for (const auto& c : cases) {
    thread t;
    t.launch(c.body);
    EXPECT_EQ(thrown_string([&] { thread::join(t); }), c.expected);
  }
}

TEST(Threads, CpuIdLaunchStartsTheSameKindOfThread) {
  // The cpu argument, including size_t(-1), does not change the thread id.
  for (size_t cpu : {size_t(0), size_t(3), size_t(-1)}) {
    thread t(5);
    size_t seen = 0;
    t.launch([&] { seen = thread::get_tls_data().thread_id; }, cpu);
    thread::join(t);
    EXPECT_EQ(seen, 5u);
  }
}

TEST(Threads, DestroyCallbackRunsAtThreadEnd) {
  // The counter is static so the callback, a lambda with no captures, can reach it. The callback
  // is cleared afterwards so later threads do not count.
  static std::atomic<int> ended{0};
  thread::set_thread_destroy_callback([] { ++ended; });
  thread t;
  t.launch([] {});
  thread::join(t);
  thread::set_thread_destroy_callback(nullptr);
  EXPECT_EQ(ended.load(), 1);
}

TEST(ThreadGroup, SecondToEndThrowsAndLaterJoinJoinsTheRest) {
  thread_group group;
  std::atomic<int> stage{0};
  std::atomic<bool> release_last{false};
  // stage makes the first thread end before the second one throws. join stops at that error and
  // leaves the third thread running, and the next join waits for it.
  group.launch([&] { stage = 1; });
  group.launch([&] {
    while (stage.load() < 1) orvane::timer::sleep_ms(1);
    stage = 2;
    throw "second failed";
  });
  group.launch([&] {
    while (!release_last.load()) orvane::timer::sleep_ms(1);
  });
  EXPECT_EQ(thrown_string([&] { group.join(); }), "C:second failed");
  EXPECT_EQ(group.running_threads(), 1u);
  release_last = true;
  EXPECT_EQ(thrown_string([&] { group.join(); }), "<no throw>");
  EXPECT_EQ(group.running_threads(), 0u);
}

TEST(ThreadGroup, EveryErrorTypeIsRecordedAndNoJoinHangs) {
  struct error_case {
    std::function<void()> body;
    std::string expected;
  };
  // Unlike thread::join, the group keeps a std::exception's what() text and rethrows C strings as
  // const char*.
  const std::vector<error_case> cases = {
      {[] { throw std::string("text"); }, "text"},
      {[] { throw std::runtime_error("what text"); }, "what text"},
      {[] { throw 3.5; }, "unknown error"},
      {[] { throw "literal"; }, "C:literal"},
  };
  for (const auto& c : cases) {
    thread_group group;
    group.launch(c.body);
    EXPECT_EQ(thrown_string([&] { group.join(); }), c.expected);
  }
}

TEST(ThreadGroup, ThreadIdsCountFromZeroAndDestructorJoins) {
  std::vector<size_t> ids(3, 99);
  {
    thread_group group;
    for (size_t i = 0; i < 3; ++i) {
      // Ids count from 0 in launch order. The destructor joins, so every id is written when the
      // scope ends.
      group.launch([&ids, i] { ids[i] = thread::get_tls_data().thread_id; });
    }
  }
  EXPECT_THAT(ids, testing::ElementsAre(0u, 1u, 2u));
}

TEST(Locks, CopiedMutexIsUnlocked) {
  orvane::mutex m;
  m.lock();
  // A copy of a locked mutex is a separate, unlocked mutex, and the original stays locked.
  orvane::mutex copy(m);
  EXPECT_TRUE(copy.try_lock());
  copy.unlock();
  EXPECT_FALSE(m.try_lock());
  m.unlock();
}

TEST(Locks, ConditionalWakesAWaiter) {
  orvane::mutex m;
  orvane::conditional c;
  bool ready = false;
  thread t;
  t.launch([&] {
    m.lock();
    ready = true;
    c.signal();
    m.unlock();
  });
  m.lock();
  while (!ready) c.wait(m);
  m.unlock();
  thread::join(t);
  EXPECT_TRUE(ready);
}

TEST(Locks, SpinlockExcludesAndTryLockReports) {
  orvane::simple_spinlock lock;
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  long counter = 0;
  thread_group group;
  for (int t = 0; t < 4; ++t) {
    group.launch([&] {
      for (int i = 0; i < 10000; ++i) {
        lock.lock();
        ++counter;
        lock.unlock();
      }
    });
  }
  group.join();
  // Four threads times 10000 increments: any lost update would leave the counter below 40000.
  EXPECT_EQ(counter, 40000);
}

TEST(Locks, SpinlockDestroyedWhileHeldReportsWithoutThrowing) {
  stderr_capture cap;
  {
    // Destroying a held spinlock reports the failed check on standard error and does not throw.
    orvane::simple_spinlock lock;
    lock.lock();
  }
  EXPECT_THAT(cap.text(), testing::HasSubstr("): spinner == 0\n"));
}

TEST(Atomic, IncAndDecReturnTheNewValue) {
  orvane::atomic<uint64_t> a(5);
  EXPECT_EQ(a.inc(), 6u);
  EXPECT_EQ(a.dec(), 5u);
  thread_group group;
  for (int t = 0; t < 4; ++t) {
    group.launch([&] {
      for (int i = 0; i < 1000; ++i) a.inc();
    });
  }
  group.join();
  // Starting from 5, four threads each add 1000, which gives 4005.
  EXPECT_EQ(a.load(), 4005u);
}
