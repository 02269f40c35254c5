#ifndef ORVANE_CLOUDVAT_ASYNC_LOOP_HPP
#define ORVANE_CLOUDVAT_ASYNC_LOOP_HPP

// Background loops that drive many transfers at once over libcurl's multi
// socket interface, each on a thread of its own waiting on the transfers'
// sockets with poll, and their owner.
//
//   cloudvat::AsyncMan manager(32);          // at most 32 transfers per loop
//   connection.pendGet(&manager, bucket, key, buffer, capacity);
//   ...                                      // other work, other connections
//   connection.completeGet(&response);       // waits for the transfer
//
// The manager must outlive every request pended on it: complete or cancel
// each one before the manager goes.

#include <atomic>
#include <cstdint>
#include <vector>

#include <curl/curl.h>

#include <cloudvat/async_sys.hpp>
#include <cloudvat/socket_pool.hpp>

namespace cloudvat {

// Called inside the catch block when a loop catches an exception (it may
// rethrow to look at it). One per process; none by default.
using BackgroundErrHandler = void (*)();
void setBackgroundErrHandler(BackgroundErrHandler handler);

namespace internal {

class AsyncLoop {
 public:
  static constexpr uint32_t DEFAULT_WAIT_MS = 3000;

  AsyncLoop();  // starts the loop thread
  ~AsyncLoop();  // stops and joins it
  AsyncLoop(const AsyncLoop&) = delete;
  AsyncLoop& operator=(const AsyncLoop&) = delete;

  // Pends the prepared handle (its private pointer at its AsyncState) on the
  // chain that begins with `first`, filling loops up to `limit` transfers and
  // appending a loop when every one is full. Returns true.
  static bool pendOp(AsyncLoop* first, CURL* handle, uint32_t limit);
  // Pends the handle here unless `limit` transfers are here already; `count`
  // gets the number of transfers here.
  bool pendOp(CURL* handle, uint32_t limit, uint32_t* count);
  // Cancels a transfer of this loop, returning once the loop let go of it.
  void cancelOp(CURL* handle);

  // The next loop of the chain, or null.
  AsyncLoop* next() const { return next_.load(std::memory_order_acquire); }

 private:
  static void threadMain(void* loop);
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* loop, void* socketp);
  static int onTimer(CURLM* multi, long timeoutMs, void* loop);
  void asyncLoop();
  void handlePendingRequests();
  void executeSocketAction(curl_socket_t socket, int flags);
  void removeCompletedRequests();
  void append(AsyncLoop* loop);

  CURLM* multi_ = nullptr;
  std::atomic<bool> stop_{false};
  TaskCtrl thread_;
  // The loop thread's own, set by the timer callback: the wait interval and
  // when libcurl's timer expires (NO_TIMER: not running).
  static constexpr uint64_t NO_TIMER = ~uint64_t(0);
  uint32_t waitIntervalMs_ = DEFAULT_WAIT_MS;
  uint64_t timerDueAtMs_ = NO_TIMER;
  Stopwatch clock_;
  SocketPool pool_;
  ExLockSync lock_;
  // The chain only grows, under the first loop's lock.
  std::atomic<AsyncLoop*> next_{nullptr};
  std::vector<CURL*> waiting_;     // under lock_
  std::vector<CURL*> cancelling_;  // under lock_
  std::atomic<uint32_t> inMulti_{0};
  std::atomic<bool> pending_{false};
};

}  // namespace internal

// Owner of a chain of loops, with at most maxConnections transfers per loop
// (clamped to 1..32). The first loop starts at once.
class AsyncMan {
 public:
  static constexpr uint32_t MAX_PER_LOOP = 32;

  explicit AsyncMan(uint32_t maxConnections);
  ~AsyncMan();
  AsyncMan(const AsyncMan&) = delete;
  AsyncMan& operator=(const AsyncMan&) = delete;

  internal::AsyncLoop* firstLoop() const { return first_; }
  uint32_t maxConnections() const { return limit_; }
  // The number of loops in the chain.
  size_t loopCount() const;

 private:
  internal::AsyncLoop* first_;
  uint32_t limit_;
};

}  // namespace cloudvat

#endif
