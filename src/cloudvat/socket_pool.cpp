/*
 * Tracks the sockets one loop polls and turns poll results into libcurl-style flags. A sorted
 * vector answers membership and size, while an unsorted pollfd array, kept in step by add and
 * remove, is handed to poll directly. wait clears earlier results, polls one short slice and
 * reports each socket with any returned event.
 */
#include <cloudvat/socket_pool.hpp>

#include <algorithm>
#include <cerrno>

#include <cloudvat/async_sys.hpp>

namespace cloudvat {
namespace internal {

namespace {

short pollEvents(int what) {
  short events = 0;
  if (what & 1) events |= POLLIN | POLLHUP;
  if (what & 2) events |= POLLOUT | POLLHUP;
  return events;
}

// Error and hang-up set both bit 1 and bit 4, so a closed socket reports flags 5.
int resultFlags(short revents) {
  int flags = 0;
  if (revents & (POLLIN | POLLERR | POLLHUP)) flags |= 1;
  if (revents & POLLOUT) flags |= 2;
  if (revents & (POLLPRI | POLLERR | POLLHUP)) flags |= 4;
  return flags;
}

}  // namespace

bool SocketPool::add(int32_t socket, int what) {
  short events = pollEvents(what);
  bool found = false;
  for (pollfd& e : entries_) {
    if (e.fd == socket) {
      e.events = events;
      found = true;
    }
  }
  if (!found) entries_.push_back(pollfd{socket, events, 0});
  auto at = std::lower_bound(sockets_.begin(), sockets_.end(), socket);
  if (at != sockets_.end() && *at == socket) return false;
  sockets_.insert(at, socket);
  return true;
}

bool SocketPool::remove(int32_t socket) {
  auto entry = std::find_if(entries_.begin(), entries_.end(),
                            [socket](const pollfd& e) { return e.fd == socket; });
  if (entry != entries_.end()) entries_.erase(entry);
  auto at = std::lower_bound(sockets_.begin(), sockets_.end(), socket);
  if (at == sockets_.end() || *at != socket) return false;
  sockets_.erase(at);
  return true;
}

void SocketPool::reserve(size_t n) {
  sockets_.reserve(n);
  entries_.reserve(n);
}

bool SocketPool::wait(uint32_t timeoutWithSockets, uint32_t timeoutWithout, Events& events) {
  events.clear();
  Timeout timeout(sockets_.empty() ? timeoutWithout : timeoutWithSockets);
  // Cleared first so that a failed or skipped poll reports no stale events from an earlier call.
  for (pollfd& e : entries_) e.revents = 0;
  for (;;) {
    uint32_t left = timeout.left();
    // With 1000 ms left the poll still waits at most 15 ms, and any successful poll ends the call.
    int slice = static_cast<int>(std::min<uint32_t>(left, POLL_SLICE_MS));
    int rc = ::poll(entries_.data(), entries_.size(), slice);
    if (rc >= 0) break;
    // When out of memory, pause 3 s and return with no events.
    if (errno == ENOMEM) {
      taskSleep(3000);
      break;
    }
    if (errno != EINTR || timeout.left() == 0) break;
  }
  if (wakeUp_.get_state()) wakeUp_.reset();
  for (const pollfd& e : entries_)
    if (e.revents) events.emplace_back(e.fd, resultFlags(e.revents));
  return !events.empty();
}

}  // namespace internal
}  // namespace cloudvat
