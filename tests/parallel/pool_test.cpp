/*
 * Tests the shared worker pool, task queues, parallel_for, in_parallel and the blocking queue.
 * Including pool_size.hpp sets OMP_NUM_THREADS to 4 during static initialization, before any test
 * first uses the shared pool, so worker ids and split points can be written as fixed numbers.
 * Errors that join or parallel_for pass back are turned into text by thrown_string and compared.
 * Tests whose tasks fail hold a stderr_capture, and some of them read its text. The last test
 * forks while pool and group threads are alive and turns the leak checker off in the child through
 * a global flag.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <logger/assertions.hpp>
#include <parallel/lambda_omp.hpp>
#include <parallel/thread_pool.hpp>
#include <timer/timer.hpp>

#include "../logger/log_capture.hpp"
#include "pool_size.hpp"

using orvane::parallel_task_queue;
using orvane::thread;
using orvane::thread_pool;

namespace {

// Returns what fn threw: the text of a std::string, a marker for any other type, or "<no throw>"
// when fn returns normally. The tests expect runtime_error and C-string texts here, so those
// errors come back from join and parallel_for as std::string.
template <typename Fn>
std::string thrown_string(Fn fn) {
  try {
    fn();
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "<other type>";
  }
  return "<no throw>";
}

}  // namespace

TEST(ThreadPool, SharedPoolHasFourWorkers) {
  // Reading pool_size_pinned ties this test to the header whose initializer sets OMP_NUM_THREADS
  // to 4 before the shared pool is built.
  ASSERT_TRUE(pool_size_pinned);
  EXPECT_EQ(thread_pool::get_instance().size(), 4u);
}

TEST(ParallelFor, TenItemsOnFourWorkers) {
  ASSERT_EQ(thread_pool::get_instance().size(), 4u);
  std::mutex m;
  std::map<size_t, size_t> vid_of;
  orvane::parallel_for(0, 10, [&](size_t i) {
    std::lock_guard<std::mutex> g(m);
    vid_of[i] = thread::get_tls_data().thread_id;
  });
  // Each worker takes the indices between its boundaries 0, 2, 5, 7, 10 (see RangeArithmetic):
  // worker 0 gets [0, 2), worker 1 gets [2, 5), worker 2 gets [5, 7) and worker 3 gets [7, 10).
  const std::map<size_t, size_t> expected = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1},
                                             {5, 2}, {6, 2}, {7, 3}, {8, 3}, {9, 3}};
  EXPECT_EQ(vid_of, expected);
}

TEST(ParallelFor, RangeArithmetic) {
  using orvane::parallel_detail::range_start;
  struct range_case {
    size_t begin, end, n;
    std::vector<size_t> starts;  // n + 1 boundaries
  };
  // Each case lists the n + 1 boundaries expected from range_start: j = 0 gives begin and j = n
  // gives end. When n exceeds the number of items, some parts are empty (0..3 on 8 parts). The
  // full-width case splits a span of 2^64 - 1 at 2^63.
  const range_case cases[] = {
      {0, 10, 4, {0, 2, 5, 7, 10}},
      {5, 8, 4, {5, 5, 6, 7, 8}},
      {100, 101, 2, {100, 100, 101}},
      {0, 3, 8, {0, 0, 0, 1, 1, 1, 2, 2, 3}},
      {0, ~size_t(0), 2, {0, size_t(1) << 63, ~size_t(0)}},
      {7, 7, 4, {7, 7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> got;
    for (size_t j = 0; j <= c.n; ++j) got.push_back(range_start(c.begin, c.end, j, c.n));
    EXPECT_EQ(got, c.starts);
  }
}

TEST(ParallelFor, EmptyAndReversedRangesCallNothing) {
  std::atomic<int> calls{0};
  orvane::parallel_for(5, 5, [&](size_t) { ++calls; });
  // A begin above end counts as an empty range, not as a huge wrapped one.
  orvane::parallel_for(9, 2, [&](size_t) { ++calls; });
  EXPECT_EQ(calls.load(), 0);
}

TEST(ParallelFor, EveryIndexOnceWithMoreWorkersThanItems) {
  std::vector<std::atomic<int>> hits(3);
  // With 3 items on 4 workers the boundaries are 0, 0, 1, 2, 3, so one worker gets nothing. Each
  // index must still be called exactly once.
  orvane::parallel_for(0, 3, [&](size_t i) { ++hits[i]; });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(ParallelFor, InsideAPoolTaskRunsInline) {
  std::atomic<bool> all_same{true};
  std::atomic<int> calls{0};
  parallel_task_queue q;
  // A parallel_for started from inside a pool task runs all 50 iterations on that same worker
  // thread; the test checks this through the thread id.
  q.launch([&] {
    const auto me = std::this_thread::get_id();
    orvane::parallel_for(0, 50, [&](size_t) {
      ++calls;
      if (std::this_thread::get_id() != me) all_same = false;
    });
  });
  q.join();
  EXPECT_EQ(calls.load(), 50);
  EXPECT_TRUE(all_same.load());
}

TEST(ParallelFor, FirstErrorReachesTheCallerAfterAllTasks) {
  stderr_capture cap;
  std::atomic<int> calls{0};
  const std::string text = thrown_string([&] {
    // Eight items on four workers give the parts [0,2), [2,4), [4,6) and [6,8). Index 2 throws, so
    // only index 3 is lost, which gives 7 calls. The error reaches the caller only after the other
    // parts have finished.
    orvane::parallel_for(0, 8, [&](size_t i) {
      ++calls;
      if (i == 2) throw std::runtime_error("index two");
    });
  });
  EXPECT_EQ(text, "index two");
  // The failing task stops its own range [2, 4) only: 3 is skipped.
  EXPECT_EQ(calls.load(), 7);
}

TEST(InParallel, OncePerWorker) {
  std::mutex m;
  std::set<std::pair<size_t, size_t>> seen;
  // fn is called once per worker with (index, worker count).
  orvane::in_parallel([&](size_t i, size_t n) {
    std::lock_guard<std::mutex> g(m);
    seen.insert({i, n});
  });
  const std::set<std::pair<size_t, size_t>> expected = {{0, 4}, {1, 4}, {2, 4}, {3, 4}};
  EXPECT_EQ(seen, expected);
}

TEST(InParallel, InlineOnAWorker) {
  std::vector<std::pair<size_t, size_t>> seen;
  parallel_task_queue q;
  // On a worker thread, in_parallel runs fn once, inline, as (0, 1). Because it runs inline, seen
  // needs no lock.
  q.launch([&] { orvane::in_parallel([&](size_t i, size_t n) { seen.push_back({i, n}); }); });
  q.join();
  EXPECT_THAT(seen, testing::ElementsAre(std::make_pair(size_t(0), size_t(1))));
}

TEST(TaskQueue, ErrorTypesBecomeText) {
  struct error_case {
    std::function<void()> task;
    std::string expected;
  };
  // join turns each kind of thrown value into text: C strings and std::string as they are,
  // std::exception and io_failure by their message, and anything else as "Unknown exception".
  const std::vector<error_case> cases = {
      {[] { throw "c string"; }, "c string"},
      {[] { throw std::string("std string"); }, "std string"},
      {[] { throw std::runtime_error("runtime"); }, "runtime"},
      {[] { throw orvane::io_failure("Cannot open x"); }, "Cannot open x"},
      {[] { throw 7; }, "Unknown exception"},
  };
  for (const auto& c : cases) {
    parallel_task_queue q;
    q.launch(c.task);
    EXPECT_EQ(thrown_string([&] { q.join(); }), c.expected);
  }
}

TEST(TaskQueue, FirstOfSeveralErrorsThenCleanJoin) {
  parallel_task_queue q;
  std::atomic<int> done{0};
  q.launch([&] { ++done; throw "a"; });
  q.launch([&] { ++done; throw std::string("b"); });
  q.launch([&] { ++done; throw std::runtime_error("c"); });
  q.launch([&] { ++done; });
  // Which of the three errors wins depends on timing, but join returns it only after all four
  // tasks have run. The error is then cleared, so the second join returns normally.
  EXPECT_THAT(thrown_string([&] { q.join(); }), testing::AnyOf("a", "b", "c"));
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(thrown_string([&] { q.join(); }), "<no throw>");
  // The queue can be reused.
  q.launch([&] { ++done; });
  q.join();
  EXPECT_EQ(done.load(), 5);
}

TEST(TaskQueue, TwoQueuesOnOnePoolAreIndependent) {
  parallel_task_queue failing;
  parallel_task_queue fine;
  // Errors are kept per queue, even when both queues share one pool.
  failing.launch([] { throw "bad"; });
  fine.launch([] {});
  EXPECT_EQ(thrown_string([&] { fine.join(); }), "<no throw>");
  EXPECT_EQ(thrown_string([&] { failing.join(); }), "bad");
}

TEST(TaskQueue, VirtualThreadIdIsVisibleAndRestored) {
  parallel_task_queue q;
  std::atomic<size_t> seen{999};
  // The second argument to launch sets the thread_id that the task sees. The value -1 leaves the
  // worker's own id, which is below 4 on the four-worker pool.
  q.launch([&] { seen = thread::get_tls_data().thread_id; }, 42);
  q.join();
  EXPECT_EQ(seen.load(), 42u);
  std::atomic<size_t> own{999};
  q.launch([&] { own = thread::get_tls_data().thread_id; }, -1);
  q.join();
  EXPECT_LT(own.load(), 4u);
}

TEST(TaskQueue, DestructorWaitsAndSwallowsErrors) {
  std::atomic<int> done{0};
  {
    // The destructor waits for the sleeping task to finish and drops its error instead of throwing
    // it.
    parallel_task_queue q;
    q.launch([&] {
      orvane::timer::sleep_ms(20);
      ++done;
      throw "dropped";
    });
  }
  EXPECT_EQ(done.load(), 1);
}

TEST(ThreadPool, EscapingErrorIsLoggedAndCountedDone) {
  thread_pool pool(2, false);
  stderr_capture cap;
  // Tasks launched straight on the pool have no queue to carry their errors. The errors are
  // reported on standard error with an ERROR prefix: the text for a std::exception and "unknown
  // error" for other types. join still returns.
  pool.launch([] { throw std::runtime_error("escaped"); });
  pool.launch([] { throw 5; });
  pool.join();
  const std::string out = cap.text();
  EXPECT_THAT(out, testing::HasSubstr("ERROR:    "));
  EXPECT_THAT(out, testing::HasSubstr("escaped"));
  EXPECT_THAT(out, testing::HasSubstr("unknown error"));
  // The workers survive.
  std::atomic<int> ran{0};
  pool.launch([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, DestructorRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    thread_pool pool(1, false);
    // Leaving the scope destroys the one-worker pool, which runs all 20 queued tasks before it
    // finishes.
    for (int i = 0; i < 20; ++i) pool.launch([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPool, ResizeAndAffinity) {
  // Resizes to the current size and then to a smaller one, then runs work through a queue bound to
  // this private pool.
  thread_pool pool(3, true);
  pool.resize(3);
  EXPECT_EQ(pool.size(), 3u);
  pool.resize(2);
  EXPECT_EQ(pool.size(), 2u);
  pool.set_cpu_affinity(false);
  std::atomic<int> ran{0};
  parallel_task_queue q(pool);
  for (int i = 0; i < 10; ++i) q.launch([&] { ++ran; });
  q.join();
  EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPool, SingleWorkerPoolRunsTasksAndWorkersAreMarked) {
  thread_pool pool(1, false);
  std::atomic<bool> marked{false};
  parallel_task_queue q(pool);
  // Workers have in_thread_pool set, while the test's own thread does not.
  q.launch([&] { marked = thread::get_tls_data().in_thread_pool; });
  q.join();
  EXPECT_TRUE(marked.load());
  EXPECT_FALSE(thread::get_tls_data().in_thread_pool);
}

TEST(BlockingQueue, StopDrainsThenReturnsNothing) {
  orvane::blocking_queue<int> q;
  q.push(1);
  q.push(2);
  // After stop, pop_wait still hands out the items queued before it, then returns an empty
  // optional instead of blocking. restart makes the queue usable again.
  q.stop();
  EXPECT_EQ(q.pop_wait(), 1);
  EXPECT_EQ(q.pop_wait(), 2);
  EXPECT_FALSE(q.pop_wait().has_value());
  q.restart();
  q.push(3);
  EXPECT_EQ(q.pop_wait(), 3);
}

// The leak checker cannot run in a forked child of a threaded process (the
// workers' records look leaked there), so the child turns it off.
static std::atomic<bool> in_forked_child{false};
// LeakSanitizer calls this hook and skips its leak check when it returns 1, which happens only in
// the forked child.
extern "C" int __lsan_is_turned_off() { return in_forked_child.load() ? 1 : 0; }

TEST(ThreadPool, ForkedChildExitsWithoutWaitingForWorkers) {
  // Make sure the shared pool and a group with a running thread exist.
  orvane::parallel_for(0, 8, [](size_t) {});
  orvane::thread_group group;
  std::atomic<bool> release{false};
  group.launch([&] {
    while (!release.load()) orvane::timer::sleep_ms(1);
  });
  // The fork happens while the group's thread is still spinning, so the child holds pool and group
  // objects whose threads do not exist there. std::exit runs their destructors, and the child must
  // still exit with 0.
  const pid_t pid = fork();
  if (pid == 0) {
    in_forked_child = true;
    alarm(20);  // a hang ends the child by SIGALRM instead of the test run
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The loop thread is released only after the child has been reaped, so it was certainly running
  // at the time of the fork.
  release = true;
  group.join();
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
