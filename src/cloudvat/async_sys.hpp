#ifndef ORVANE_CLOUDVAT_ASYNC_SYS_HPP
#define ORVANE_CLOUDVAT_ASYNC_SYS_HPP

// The small system layer under the asynchronous loops: an exclusive lock,
// threads, sleeps, stopwatches, time-outs and system errors.

#include <pthread.h>

#include <cstdint>

namespace cloudvat {
namespace internal {

// Throws std::runtime_error "<operation>: <system text for code>".
[[noreturn]] void throwSystemError(int code, const char* operation);

// One exclusive lock.
class ExLockSync {
 public:
  ExLockSync();  // throws the "newlock" system error when the lock cannot be made
  ~ExLockSync();
  ExLockSync(const ExLockSync&) = delete;
  ExLockSync& operator=(const ExLockSync&) = delete;
  void claimLock();
  void releaseLock();

 private:
  pthread_mutex_t mutex_;
};

// Holds an ExLockSync for one scope.
class ExLockHold {
 public:
  explicit ExLockHold(ExLockSync& lock) : lock_(lock) { lock_.claimLock(); }
  ~ExLockHold() { lock_.releaseLock(); }
  ExLockHold(const ExLockHold&) = delete;
  ExLockHold& operator=(const ExLockHold&) = delete;

 private:
  ExLockSync& lock_;
};

// The identifier of one thread, or none.
struct TaskCtrl {
  pthread_t id{};
  bool running = false;
  // Joins the thread, if any, and clears the record.
  void wait();
};

struct TaskCtrlDeleter {
  // Detaches a thread that nobody will join.
  static void free(TaskCtrl* task);
};

using TaskFunction = void (*)(void* argument);

// Starts function(argument) on a new thread; throws the "starttask" system
// error when it cannot. A thread the record already held is detached.
void taskStartAsync(TaskFunction function, void* argument, TaskCtrl* task);

// Sleeps ms milliseconds, resuming after a signal with the time left.
void taskSleep(uint32_t ms);

// Milliseconds since start(), from the wall clock.
class Stopwatch {
 public:
  explicit Stopwatch(bool start = true);
  void start();
  uint64_t elapsed() const;

 private:
  uint64_t start_ = 0;
};

// Milliseconds since the process-wide stopwatch started, during static
// initialisation.
uint64_t timeElapsed();

// A length in milliseconds and its deadline: 0 means no time at all,
// NO_LIMIT means no limit.
class Timeout {
 public:
  static constexpr uint32_t NO_LIMIT = 4294967295u;
  explicit Timeout(uint32_t ms);
  // Milliseconds to the deadline, 0 once it has passed; NO_LIMIT without one.
  uint32_t left() const;

 private:
  uint32_t ms_;
  uint64_t deadline_;
};

}  // namespace internal
}  // namespace cloudvat

#endif
