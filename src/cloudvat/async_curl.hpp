#ifndef ORVANE_CLOUDVAT_ASYNC_CURL_HPP
#define ORVANE_CLOUDVAT_ASYNC_CURL_HPP

// The transfer handle of a connection: its libcurl easy handle and a
// completion record (a manual-reset event) that asynchronous transfers use.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include <curl/curl.h>

namespace cloudvat {
class AsyncMan;
namespace internal {

// libcurl's and libxml2's process-wide set-up, run once before the first
// handle is made, whichever thread makes it.
void globalInit();

// One waiter of one or more events.
struct EventWaiter {
  std::mutex mutex;
  std::condition_variable wake;
};

// A manual-reset event: set() wakes every waiter and stays set until reset().
class EventSync {
 public:
  explicit EventSync(bool unused = false);
  // Waits for a set() that another thread is still inside of: a waiter may
  // see the state set and let the event go before that set() is over.
  ~EventSync();
  EventSync(const EventSync&) = delete;
  EventSync& operator=(const EventSync&) = delete;
  void set();
  // Under the event's mutex, so that it is ordered with set() and with the
  // waiters' registration.
  void reset();
  bool get_state() const { return state_.load(); }
  // Waits until the event is set or ms milliseconds pass (4294967295: about
  // 49.7 days); returns whether it is set.
  bool wait(uint32_t ms);
  // Index of the first set event in array order once one is set, or -1 when
  // none is set within ms milliseconds.
  static int waitAny(EventSync* const* events, size_t count, uint32_t ms);

 private:
  void add(EventWaiter* waiter);
  void remove(EventWaiter* waiter);

  std::mutex mutex_;
  std::set<EventWaiter*> waiters_;
  std::atomic<bool> state_{false};
};

class AsyncLoop;

// The result a transfer holds from being pended until it completes; a
// cancelled transfer keeps it.
constexpr int32_t PENDING_RESULT = 43;

// Completion record of one transfer handle; set while the handle is idle.
// The result and the loop are written before the event is set and read after
// it is seen set; the socket belongs to the loop thread.
struct AsyncState : EventSync {
  int32_t result = 0;
  int32_t socket = 0;
  AsyncLoop* loop = nullptr;
};

class AsyncCurl {
 public:
  AsyncCurl();  // throws std::bad_alloc when libcurl cannot make a handle
  ~AsyncCurl();
  AsyncCurl(const AsyncCurl&) = delete;
  AsyncCurl& operator=(const AsyncCurl&) = delete;

  CURL* handle() const { return handle_; }
  EventSync& completedEvent() { return state_; }

  // Hands the transfer prepared on the handle to a loop of the manager.
  void pendOp(AsyncMan* manager);
  // Waits without limit for the transfer to finish; the loop has let go of
  // the handle when this returns.
  void completeOp();
  bool isOpCompleted() { return state_.wait(0); }
  // The libcurl result of the last transfer (43 while pending or cancelled).
  int32_t opResult() const { return state_.result; }
  // Cancels the transfer a loop holds and waits until the loop let go of it.
  void cancelOp();

 private:
  void setPrivate(AsyncState* state);

  CURL* handle_ = nullptr;
  AsyncState state_;
};

}  // namespace internal
}  // namespace cloudvat

#endif
