/*
 * Implements the system layer over POSIX threads and the wall clock. It provides a pthread mutex,
 * thread start through a heap record that the new thread takes over, joins and detaches, a sleep
 * that resumes after interruption, and millisecond stopwatches and deadlines read from
 * gettimeofday.
 */
#include <cloudvat/async_sys.hpp>

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace cloudvat {
namespace internal {

namespace {

uint64_t wallClockMs() {
  timeval now;
  ::gettimeofday(&now, nullptr);
  // For example, tv_sec 2 and tv_usec 345678 give 2000 + 345 = 2345 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

// Constructed during static initialisation, so timeElapsed counts from that point.
const Stopwatch processStopwatch;

struct TaskStart {
  TaskFunction function;
  void* argument;
};

void* runTask(void* start) {
  // The new thread owns the start record and frees it once the function returns.
  std::unique_ptr<TaskStart> s(static_cast<TaskStart*>(start));
  s->function(s->argument);
  return nullptr;
}

}  // namespace

void throwSystemError(int code, const char* operation) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof(buffer));
  throw std::runtime_error(std::string(operation) + ": " + text);
}

ExLockSync::ExLockSync() {
  int rc = ::pthread_mutex_init(&mutex_, nullptr);
  if (rc != 0) throwSystemError(rc, "newlock");
}

ExLockSync::~ExLockSync() { ::pthread_mutex_destroy(&mutex_); }

void ExLockSync::claimLock() { ::pthread_mutex_lock(&mutex_); }

void ExLockSync::releaseLock() { ::pthread_mutex_unlock(&mutex_); }

void TaskCtrl::wait() {
  if (!running) return;
  ::pthread_join(id, nullptr);
  running = false;
}

void TaskCtrlDeleter::free(TaskCtrl* task) {
  if (!task || !task->running) return;
  ::pthread_detach(task->id);
  task->running = false;
}

void taskStartAsync(TaskFunction function, void* argument, TaskCtrl* task) {
  std::unique_ptr<TaskStart> start(new TaskStart{function, argument});
  pthread_t id;
  int rc = ::pthread_create(&id, nullptr, &runTask, start.get());
  if (rc != 0) throwSystemError(rc, "starttask");
  // Ownership passes to the thread only after the create succeeded; on failure the unique_ptr
  // frees the record.
  start.release();
  // A thread the record still held is detached before its id is overwritten, so it is not left
  // unjoinable and unreleased.
  TaskCtrlDeleter::free(task);
  task->id = id;
  task->running = true;
}

void taskSleep(uint32_t ms) {
  // For example, 2500 ms becomes 2 s plus 500000000 ns.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Stopwatch::Stopwatch(bool startNow) {
  if (startNow) start();
}

void Stopwatch::start() { start_ = wallClockMs(); }

uint64_t Stopwatch::elapsed() const { return wallClockMs() - start_; }

uint64_t timeElapsed() { return processStopwatch.elapsed(); }

Timeout::Timeout(uint32_t ms) : ms_(ms), deadline_(wallClockMs() + ms) {}

uint32_t Timeout::left() const {
  if (ms_ == NO_LIMIT) return NO_LIMIT;
  if (ms_ == 0) return 0;
  uint64_t now = wallClockMs();
  // For example, Timeout(1000) made at 5000 and checked at 5600 leaves 400; checked at 6200 it
  // gives 0.
  return now >= deadline_ ? 0 : static_cast<uint32_t>(deadline_ - now);
}

}  // namespace internal
}  // namespace cloudvat
