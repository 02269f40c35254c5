#ifndef ORVANE_CLOUDVAT_SOCKET_POOL_HPP
#define ORVANE_CLOUDVAT_SOCKET_POOL_HPP

// The sockets one asynchronous loop waits on with poll, and its wake-up event.

#include <poll.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <cloudvat/async_curl.hpp>

namespace cloudvat {
namespace internal {

class SocketPool {
 public:
  // (socket, flags): 1 readable or closed, 2 writable, 4 error or urgent data
  // (libcurl's CURL_CSELECT_IN, _OUT and _ERR).
  using Events = std::vector<std::pair<int32_t, int>>;
  static constexpr int POLL_SLICE_MS = 15;

  // what: bit 1 reading, bit 2 writing (libcurl's CURL_POLL_* values).
  // Returns true when the socket was not in the pool before.
  bool add(int32_t socket, int what);
  // Returns whether the socket was in the pool.
  bool remove(int32_t socket);
  void reserve(size_t n);
  size_t size() const { return sockets_.size(); }
  // Wakes the loop at the end of its current poll slice.
  void signal() { wakeUp_.set(); }
  // Polls every socket for one slice, repeating interrupted polls while the
  // time-out (timeoutWithSockets when there are sockets, else
  // timeoutWithout) has time left. Returns whether events were found.
  bool wait(uint32_t timeoutWithSockets, uint32_t timeoutWithout, Events& events);

 private:
  std::vector<int32_t> sockets_;  // sorted
  std::vector<pollfd> entries_;
  EventSync wakeUp_;
};

}  // namespace internal
}  // namespace cloudvat

#endif
