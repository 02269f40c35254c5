#include <lambda/interruption_watch.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include <fileio/temp_files.hpp>
#include <util/cancel.hpp>

namespace orvane {
namespace lambda {

namespace {

constexpr int WATCHED_SIGNALS[] = {SIGINT, SIGTERM};
constexpr size_t NUM_WATCHED = sizeof(WATCHED_SIGNALS) / sizeof(WATCHED_SIGNALS[0]);
static_assert(NUM_WATCHED == 2, "the watch keeps one saved action per watched signal");

constexpr char SIGNAL_BYTE = 's';
constexpr char STOP_BYTE = 'q';

// How long the run has to end by itself after a signal, and how long a line
// being written may still take after that.
constexpr int GRACE_MS = 500;
constexpr auto LINE_WAIT = std::chrono::milliseconds(500);

enum run_phase : int { RUNNING, ENDING, FINISHED };

// What the handler touches: lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler needs lock-free atomics");
std::atomic<int> received_signal{0};
std::atomic<int> wake_write_fd{-1};
std::atomic<int> phase{RUNNING};

extern "C" void record_stop_signal(int signo) {
  const int saved_errno = errno;
  int none = 0;
  received_signal.compare_exchange_strong(none, signo);
  quillnet::get_srv_running_command().store(~uint64_t(0));
  const int fd = wake_write_fd.load();
  if (fd >= 0) {
    const char byte = SIGNAL_BYTE;
    const ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe already wakes the watch
    (void)ignored;
  }
  errno = saved_errno;
}

struct sigaction stop_action() {
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  sigemptyset(&action.sa_mask);
  // Calls that the signal interrupts go on: the run stops at its own polls.
  action.sa_flags = SA_RESTART;
  return action;
}

const char* signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Reads the next byte of the wake pipe; false on a timeout (or a failure).
bool next_byte(int fd, int timeout_ms, char& byte) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return false;
  }
}

// Another thread is ending the process.
[[noreturn]] void wait_for_end() {
  for (;;) ::pause();
}

// With the default action a shell reports 128 plus the signal number.
[[noreturn]] void raise_with_default_action(int signo) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signo, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);
}

// A descriptor that is none of the standard streams: the watch is set up
// before the run gives a standard stream it was started without a stand-in,
// and its pipe must not take that stream's number.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

interruption_watch::interruption_watch() {
  received_signal.store(0);
  phase.store(RUNNING);
  quillnet::get_srv_running_command();  // made before the handler may touch it
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    const int read_fd = above_standard_streams(fds[0]);
    const int write_fd = above_standard_streams(fds[1]);
    if (read_fd >= 0 && write_fd >= 0) {
      wake_read_fd = read_fd;
      wake_write_fd.store(write_fd);
    } else {
      if (read_fd >= 0) ::close(read_fd);
      if (write_fd >= 0) ::close(write_fd);
    }
  }
  for (size_t i = 0; i < NUM_WATCHED; ++i) {
    ::sigaction(WATCHED_SIGNALS[i], nullptr, &started_with[i]);
    taken[i] = (started_with[i].sa_flags & SA_SIGINFO) != 0 ||
               started_with[i].sa_handler != SIG_IGN;
  }
  reclaim_signals();
  // A signal that came before the handlers were in place, held back since
  // the program's first moment (or by whoever started it), arrives now.
  sigset_t held;
  sigemptyset(&held);
  for (size_t i = 0; i < NUM_WATCHED; ++i) {
    if (taken[i]) sigaddset(&held, WATCHED_SIGNALS[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
  try {
    watcher = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: the run still stops at its polls.
  }
}

void interruption_watch::start_reaping() {
  // Started once the signals are taken: a signal during reaping ends the run.
  reaper.start();
}

interruption_watch::~interruption_watch() {
  // Stopped before its next removal: none goes on while the process exits.
  // (Not destroyed yet: an ending that begins meanwhile silences it.)
  reaper.stop_and_wait();
  int running = RUNNING;
  if (!phase.compare_exchange_strong(running, FINISHED)) wait_for_end();
  for (size_t i = 0; i < NUM_WATCHED; ++i) {
    if (taken[i]) ::sigaction(WATCHED_SIGNALS[i], &started_with[i], nullptr);
  }
  const int fd = wake_write_fd.exchange(-1);
  if (watcher.joinable()) {
    if (fd >= 0) {
      const char byte = STOP_BYTE;
      const ssize_t ignored = ::write(fd, &byte, 1);
      (void)ignored;
    }
    watcher.join();
  }
  if (fd >= 0) ::close(fd);
  if (wake_read_fd >= 0) ::close(wake_read_fd);
}

void interruption_watch::reclaim_signals() {
  const struct sigaction ours = stop_action();
  for (size_t i = 0; i < NUM_WATCHED; ++i) {
    if (taken[i]) ::sigaction(WATCHED_SIGNALS[i], &ours, nullptr);
  }
  // An ending that began meanwhile keeps the default actions it gave back.
  if (phase.load() == ENDING) restore_default_actions();
}

void interruption_watch::restore_default_actions() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (size_t i = 0; i < NUM_WATCHED; ++i) {
    if (taken[i]) ::sigaction(WATCHED_SIGNALS[i], &default_action, nullptr);
  }
}

bool interruption_watch::interrupted() const { return received_signal.load() != 0; }

void interruption_watch::end_run() {
  end_by_signal();
  wait_for_end();
}

void interruption_watch::watch() {
  if (wake_read_fd < 0) return;
  char byte = 0;
  if (!next_byte(wake_read_fd, -1, byte) || byte == STOP_BYTE) return;
  // The run ends by itself at its next poll; when it has not, or a second
  // signal comes, it is ended from here.
  if (next_byte(wake_read_fd, GRACE_MS, byte) && byte == STOP_BYTE) return;
  end_by_signal();
}

bool interruption_watch::end_by_signal() {
  int running = RUNNING;
  if (!phase.compare_exchange_strong(running, ENDING)) {
    if (running == FINISHED) return false;
    wait_for_end();
  }
  // A further signal now ends the process at once: nothing below (a
  // standard error that blocks, a line stuck in its write) can hold it.
  restore_default_actions();
  // Nothing of the reaping follows the line below.
  reaper.stop_for_ending();
  const int signo = received_signal.load() != 0 ? received_signal.load() : SIGTERM;
  // Held from here on, so no line starts; a write stuck for longer than
  // this (a reader that stopped reading) does not hold the end back.
  const bool line_done = writing.try_lock_for(LINE_WAIT);
  (void)line_done;
  write_all(STDERR_FILENO, std::string("rowcaster: stopped by ") + signal_name(signo) + "\n");
  remove_temp_directories_before_ending();
  raise_with_default_action(signo);
}

}  // namespace lambda
}  // namespace orvane
