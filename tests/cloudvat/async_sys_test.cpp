// The system layer under the asynchronous loops: time-outs, system errors,
// threads and the socket pool over a real socket pair.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <cloudvat/async_sys.hpp>
#include <cloudvat/socket_pool.hpp>

namespace {

using namespace cloudvat::internal;

TEST(AsyncSys, TimeoutLeft) {
  EXPECT_EQ(Timeout(0).left(), 0u);
  EXPECT_EQ(Timeout(Timeout::NO_LIMIT).left(), Timeout::NO_LIMIT);
  uint32_t left = Timeout(60000).left();
  EXPECT_LE(left, 60000u);
  EXPECT_GT(left, 50000u);
  Timeout shortOne(5);
  taskSleep(20);
  EXPECT_EQ(shortOne.left(), 0u);
}

TEST(AsyncSys, StopwatchCountsMilliseconds) {
  Stopwatch watch;
  taskSleep(20);
  EXPECT_GE(watch.elapsed(), 19u);  // the wall clock's milliseconds are truncated
  EXPECT_GE(timeElapsed(), watch.elapsed());
}

TEST(AsyncSys, SystemErrorsNameTheOperation) {
  try {
    throwSystemError(EAGAIN, "starttask");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("starttask: ") + std::strerror(EAGAIN));
  }
}

TEST(AsyncSys, TaskRunsAndIsJoined) {
  std::atomic<int> ran{0};
  TaskCtrl task;
  taskStartAsync([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &ran, &task);
  EXPECT_TRUE(task.running);
  task.wait();
  EXPECT_FALSE(task.running);
  EXPECT_EQ(ran.load(), 1);
  task.wait();  // nothing left to join
}

class SocketPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  void TearDown() override {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2];
};

TEST_F(SocketPoolTest, ReportsReadableAndWritableSockets) {
  SocketPool pool;
  SocketPool::Events events;
  EXPECT_FALSE(pool.wait(1000, 1000, events));  // nothing to wait on: one slice
  EXPECT_TRUE(pool.add(fd[0], 1));
  EXPECT_FALSE(pool.add(fd[0], 1));  // already there: its events change only
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_FALSE(pool.wait(1000, 1000, events));
  ASSERT_EQ(::write(fd[1], "x", 1), 1);
  ASSERT_TRUE(pool.wait(1000, 1000, events));
  EXPECT_EQ(events, (SocketPool::Events{{fd[0], 1}}));
  EXPECT_TRUE(pool.add(fd[1], 2));
  ASSERT_TRUE(pool.wait(1000, 1000, events));
  EXPECT_EQ(events, (SocketPool::Events{{fd[0], 1}, {fd[1], 2}}));
  pool.add(fd[0], 0);  // neither reading nor writing
  ASSERT_TRUE(pool.wait(1000, 1000, events));
  EXPECT_EQ(events, (SocketPool::Events{{fd[1], 2}}));
  EXPECT_TRUE(pool.remove(fd[0]));
  EXPECT_FALSE(pool.remove(fd[0]));
  EXPECT_EQ(pool.size(), 1u);
  pool.signal();  // noticed and cleared at the end of a slice
  EXPECT_TRUE(pool.wait(1000, 1000, events));
}

TEST_F(SocketPoolTest, ClosedPeerReadsAsReadableWithError) {
  SocketPool pool;
  SocketPool::Events events;
  pool.add(fd[0], 1);
  ::shutdown(fd[1], SHUT_RDWR);
  ASSERT_TRUE(pool.wait(1000, 1000, events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, fd[0]);
  EXPECT_TRUE(events[0].second & 1);
}

}  // namespace
