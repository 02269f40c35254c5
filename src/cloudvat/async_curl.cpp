/*
 * Wraps a libcurl easy handle together with a manual-reset event that tells when its asynchronous
 * transfer is done. EventSync keeps a set of registered waiters, and set() flags the state and
 * then notifies each waiter's condition variable under that waiter's mutex. waitAny registers one
 * waiter on every event, sleeps until any event is set or the deadline passes, and then
 * unregisters it. While a transfer is pended, AsyncCurl points the handle's CURLOPT_PRIVATE at its
 * state so that a loop can find and set it; completeOp and cancelOp clear that pointer again.
 */
#include <cloudvat/async_curl.hpp>

#include <cloudvat/async_loop.hpp>
#include <cloudvat/async_sys.hpp>

#include <libxml/parser.h>

#include <chrono>
#include <new>
#include <stdexcept>

namespace cloudvat {
namespace internal {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
      throw std::runtime_error("libcurl cannot be initialised");
    xmlInitParser();
  });
}

EventSync::EventSync(bool) {}

EventSync::~EventSync() { std::lock_guard<std::mutex> lock(mutex_); }

void EventSync::add(EventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.insert(waiter);
}

void EventSync::remove(EventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(waiter);
}

void EventSync::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The state is stored before any waiter is woken, so a woken waiter's test sees it set.
  state_.store(true);
  for (EventWaiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->mutex);
    w->wake.notify_all();
  }
}

void EventSync::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.store(false);
}

bool EventSync::wait(uint32_t ms) {
  EventSync* self = this;
  return waitAny(&self, 1, ms) == 0;
}

int EventSync::waitAny(EventSync* const* events, size_t count, uint32_t ms) {
  auto firstSet = [&]() -> int {
    for (size_t i = 0; i < count; ++i)
      if (events[i]->get_state()) return static_cast<int>(i);
    return -1;
  };
  // A wait of 0 ms only polls; with no events the result is -1 at once.
  if (ms == 0 || count == 0) return firstSet();
  EventWaiter waiter;
  for (size_t i = 0; i < count; ++i) events[i]->add(&waiter);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int found;
  {
    // A set() takes the waiter's mutex to notify, so a set between the test
    // below and the sleep cannot be missed.
    std::unique_lock<std::mutex> lock(waiter.mutex);
    while ((found = firstSet()) < 0) {
      // On timeout the events are tested once more, so a set that lands right at the deadline
      // still counts.
      if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
        found = firstSet();
        break;
      }
    }
  }
  // Unregistering before the waiter leaves scope leaves no event holding a pointer to it.
  for (size_t i = 0; i < count; ++i) events[i]->remove(&waiter);
  return found;
}

AsyncCurl::AsyncCurl() {
  globalInit();
  handle_ = curl_easy_init();
  if (!handle_) throw std::bad_alloc();
  // A new handle is idle, so its event starts set and any wait on it returns at once.
  state_.set();
}

AsyncCurl::~AsyncCurl() {
  // A loop must let go of the handle before it is cleaned up.
  cancelOp();
  curl_easy_cleanup(handle_);
}

void AsyncCurl::pendOp(AsyncMan* manager) {
  // The pointer has to be in place before a loop can see the handle, because the loop finds the
  // state only through it.
  setPrivate(&state_);
  try {
    AsyncLoop::pendOp(manager->firstLoop(), handle_, manager->maxConnections());
  } catch (...) {
    setPrivate(nullptr);
    throw;
  }
}

void AsyncCurl::completeOp() {
  state_.wait(Timeout::NO_LIMIT);
  state_.loop = nullptr;
  setPrivate(nullptr);
}

void AsyncCurl::cancelOp() {
  if (state_.loop) state_.loop->cancelOp(handle_);
  state_.loop = nullptr;
  setPrivate(nullptr);
}

void AsyncCurl::setPrivate(AsyncState* state) {
  curl_easy_setopt(handle_, CURLOPT_PRIVATE, static_cast<void*>(state));
}

}  // namespace internal
}  // namespace cloudvat
