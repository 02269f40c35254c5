// Moves the calling thread into a network namespace of its own, with its
// loopback interface up, for as long as the object lives; the thread goes
// back to its former namespace when the object goes. Processes the thread
// starts meanwhile (servers, the program under test) live in the private
// namespace, so a test can listen on a fixed port such as 80 there without
// meeting anything else on the machine.
//
//   orv_test::private_network net;
//   if (!net.entered()) GTEST_SKIP() << net.why_not();
//
// Needs the right to create network namespaces (root, as the test machines
// run); without it entered() is false and why_not() says why.
#ifndef ORV_TESTS_COMMON_PRIVATE_NETWORK_HPP
#define ORV_TESTS_COMMON_PRIVATE_NETWORK_HPP

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orv_test {

class private_network {
 public:
  private_network() {
    former_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (former_ < 0) {
      why_not_ = failed("open /proc/thread-self/ns/net");
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      why_not_ = failed("unshare(CLONE_NEWNET)");
      return;
    }
    entered_ = true;
    if (!loopback_up()) why_not_ = failed("bringing up the loopback interface");
  }
  ~private_network() {
    if (entered_) ::setns(former_, CLONE_NEWNET);
    if (former_ >= 0) ::close(former_);
  }
  private_network(const private_network&) = delete;
  private_network& operator=(const private_network&) = delete;

  // True once the thread is inside a namespace of its own whose loopback is up.
  bool entered() const { return entered_ && why_not_.empty(); }
  std::string why_not() const {
    return "a private network namespace is not available here (" + why_not_ +
           "); the test needs the right to create one, as root has";
  }

 private:
  static std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
  }

  static bool loopback_up() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
  }

  int former_ = -1;
  bool entered_ = false;
  std::string why_not_;
};

}  // namespace orv_test

#endif
