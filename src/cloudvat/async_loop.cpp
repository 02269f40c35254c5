#include <cloudvat/async_loop.hpp>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <cloudvat/async_curl.hpp>

namespace cloudvat {

namespace {

std::atomic<BackgroundErrHandler> backgroundErrHandler{nullptr};

// Inside a catch block: hands the current exception to the handler, if any.
void reportBackgroundError() noexcept {
  BackgroundErrHandler handler = backgroundErrHandler.load();
  if (!handler) return;
  try {
    handler();
  } catch (...) {
  }
}

void checkMulti(CURLMcode rc) {
  if (rc == CURLM_OK) return;
  if (rc == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(std::string("curl: ") + curl_multi_strerror(rc));
}

internal::AsyncState* stateOf(CURL* handle) {
  char* state = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &state);
  return reinterpret_cast<internal::AsyncState*>(state);
}

}  // namespace

void setBackgroundErrHandler(BackgroundErrHandler handler) { backgroundErrHandler.store(handler); }

namespace internal {

AsyncLoop::AsyncLoop() {
  globalInit();
  multi_ = curl_multi_init();
  if (!multi_) throw std::bad_alloc();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &AsyncLoop::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &AsyncLoop::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  // libcurl's default keeps idle connections for 4 per transfer still added,
  // so the connections of a finished burst would all close and every next
  // burst would open (and handshake) them anew.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(AsyncMan::MAX_PER_LOOP));
  try {
    taskStartAsync(&AsyncLoop::threadMain, this, &thread_);
  } catch (...) {
    curl_multi_cleanup(multi_);
    throw;
  }
}

AsyncLoop::~AsyncLoop() {
  stop_.store(true);
  pool_.signal();
  thread_.wait();
  curl_multi_cleanup(multi_);
}

bool AsyncLoop::pendOp(AsyncLoop* first, CURL* handle, uint32_t limit) {
  const uint32_t half = std::max<uint32_t>(limit / 2, 1);
  for (;;) {
    AsyncLoop* best = first;
    uint32_t bestCount = 0;
    if (first->next()) {
      // Several loops: fill each to half its limit before loading any further.
      bestCount = std::numeric_limits<uint32_t>::max();
      for (AsyncLoop* loop = first; loop; loop = loop->next()) {
        uint32_t count = 0;
        if (loop->pendOp(handle, half, &count)) return true;
        if (count < bestCount) {
          bestCount = count;
          best = loop;
        }
      }
    }
    uint32_t count = 0;
    if (bestCount < limit && best->pendOp(handle, limit, &count)) return true;
    AsyncLoop* added = new AsyncLoop();
    first->append(added);
    if (added->pendOp(handle, limit, &count)) return true;
  }
}

void AsyncLoop::append(AsyncLoop* loop) {
  ExLockHold hold(lock_);
  AsyncLoop* last = this;
  while (AsyncLoop* next = last->next()) last = next;
  last->next_.store(loop, std::memory_order_release);
}

bool AsyncLoop::pendOp(CURL* handle, uint32_t limit, uint32_t* count) {
  {
    ExLockHold hold(lock_);
    uint32_t n = inMulti_.load() + static_cast<uint32_t>(waiting_.size());
    *count = n;
    if (n >= limit) return false;
    // A later cancel must never need memory under the lock.
    cancelling_.reserve(n + 1);
    AsyncState* state = stateOf(handle);
    waiting_.push_back(handle);
    state->reset();
    state->result = PENDING_RESULT;  // stays so when cancelled
    state->socket = CURL_SOCKET_BAD;
    state->loop = this;
    *count = n + 1;
    pending_.store(true);
  }
  pool_.signal();
  return true;
}

void AsyncLoop::cancelOp(CURL* handle) {
  AsyncState* state = stateOf(handle);
  if (state->get_state()) return;
  {
    ExLockHold hold(lock_);
    cancelling_.push_back(handle);
    pending_.store(true);
  }
  pool_.signal();
  state->wait(Timeout::NO_LIMIT);
  // The transfer may have finished on its own before the loop saw the cancel:
  // the entry must not outlive the handle.
  ExLockHold hold(lock_);
  cancelling_.erase(std::remove(cancelling_.begin(), cancelling_.end(), handle),
                    cancelling_.end());
}

void AsyncLoop::threadMain(void* loop) { static_cast<AsyncLoop*>(loop)->asyncLoop(); }

void AsyncLoop::asyncLoop() {
  SocketPool::Events events;
  while (!stop_.load()) {
    try {
      if (pending_.load()) handlePendingRequests();
      if (clock_.elapsed() >= timerDueAtMs_ || pool_.size() < inMulti_.load()) {
        timerDueAtMs_ = NO_TIMER;
        executeSocketAction(CURL_SOCKET_TIMEOUT, 0);
      } else if (pool_.wait(waitIntervalMs_, Timeout::NO_LIMIT, events)) {
        for (const auto& e : events) executeSocketAction(e.first, e.second);
      } else {
        int running = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        checkMulti(curl_multi_socket_all(multi_, &running));
#pragma GCC diagnostic pop
      }
      removeCompletedRequests();
    } catch (...) {
      reportBackgroundError();
      taskSleep(3000);
    }
  }
}

void AsyncLoop::handlePendingRequests() {
  ExLockHold hold(lock_);
  pool_.reserve(inMulti_.load() + waiting_.size());
  for (CURL* handle : waiting_) {
    if (curl_multi_add_handle(multi_, handle) == CURLM_OK) {
      ++inMulti_;
    } else {
      AsyncState* state = stateOf(handle);
      state->result = CURLE_OUT_OF_MEMORY;
      state->set();
    }
  }
  waiting_.clear();
  for (CURL* handle : cancelling_) {
    AsyncState* state = stateOf(handle);
    if (state->get_state()) continue;
    pool_.remove(state->socket);
    curl_multi_remove_handle(multi_, handle);
    --inMulti_;
    state->set();
  }
  cancelling_.clear();
  pending_.store(false);
}

void AsyncLoop::executeSocketAction(curl_socket_t socket, int flags) {
  // Failures here go to the handler at once and do not make the loop sleep.
  try {
    int running = 0;
    checkMulti(curl_multi_socket_action(multi_, socket, flags, &running));
  } catch (...) {
    reportBackgroundError();
  }
}

void AsyncLoop::removeCompletedRequests() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, handle);
    --inMulti_;
    AsyncState* state = stateOf(handle);
    pool_.remove(state->socket);
    state->result = result;
    state->set();  // the caller may free the handle from here on
  }
}

int AsyncLoop::onSocket(CURL* easy, curl_socket_t socket, int what, void* loop, void*) {
  AsyncLoop* self = static_cast<AsyncLoop*>(loop);
  // libcurl may name a handle of its own, without our state.
  AsyncState* state = easy ? stateOf(easy) : nullptr;
  if (what == CURL_POLL_REMOVE) {
    self->pool_.remove(socket);
  } else {
    if (state) state->socket = socket;
    self->pool_.add(socket, what);
  }
  return 0;
}

int AsyncLoop::onTimer(CURLM*, long timeoutMs, void* loop) {
  AsyncLoop* self = static_cast<AsyncLoop*>(loop);
  // libcurl refuses to be driven from inside its own callback, so the loop
  // drives the timer once this call returns and whenever it expires, even
  // while other transfers keep the sockets busy.
  self->timerDueAtMs_ =
      timeoutMs < 0 ? NO_TIMER : self->clock_.elapsed() + static_cast<uint64_t>(timeoutMs);
  self->waitIntervalMs_ = timeoutMs == 0 ? DEFAULT_WAIT_MS
                                         : std::min<uint32_t>(static_cast<uint32_t>(timeoutMs),
                                                              DEFAULT_WAIT_MS);
  return 0;
}

}  // namespace internal

AsyncMan::AsyncMan(uint32_t maxConnections)
    : first_(new internal::AsyncLoop()),
      limit_(std::min(std::max<uint32_t>(maxConnections, 1), MAX_PER_LOOP)) {}

AsyncMan::~AsyncMan() {
  internal::AsyncLoop* loop = first_;
  while (loop) {
    internal::AsyncLoop* next = loop->next();
    delete loop;
    loop = next;
  }
}

size_t AsyncMan::loopCount() const {
  size_t n = 0;
  for (internal::AsyncLoop* loop = first_; loop; loop = loop->next()) ++n;
  return n;
}

}  // namespace cloudvat
