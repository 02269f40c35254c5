#ifndef ORVANE_PARALLEL_PTHREAD_TOOLS_HPP
#define ORVANE_PARALLEL_PTHREAD_TOOLS_HPP

// Thin wrappers over POSIX threads: mutex, condition, spin lock, threads
// with a per-thread record, and groups of threads joined together.

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvane {

class conditional;

// Non-recursive lock. Copying makes a fresh, unlocked mutex.
class mutex {
 public:
  mutex();
  mutex(const mutex&);
  mutex& operator=(const mutex&) { return *this; }
  ~mutex();
  void lock() const;
  void unlock() const;
  bool try_lock() const;

 private:
  friend class conditional;
  mutable pthread_mutex_t m_mut;
};

class conditional {
 public:
  // Timed waits measure their deadlines on `clock` (CLOCK_MONOTONIC for
  // waits that setting the wall clock must not stretch).
  explicit conditional(clockid_t clock = CLOCK_REALTIME);
  conditional(const conditional&) = delete;
  conditional& operator=(const conditional&) = delete;
  ~conditional();
  // The caller holds mut; released while waiting, held again on return.
  void wait(const mutex& mut) const;
  // Waits until the absolute time on the conditional's clock; returns the
  // POSIX result.
  int timedwait_until(const mutex& mut, const struct timespec& deadline) const;
  void signal() const;
  void broadcast() const;

 private:
  mutable pthread_cond_t m_cond;
};

// One-byte spin lock for very short critical sections.
class simple_spinlock {
 public:
  simple_spinlock() : spinner(0) {}
  simple_spinlock(const simple_spinlock&) : spinner(0) {}
  simple_spinlock& operator=(const simple_spinlock&) { return *this; }
  ~simple_spinlock();
  void lock() const {
    while (true) {
      while (spinner.load(std::memory_order_relaxed) == 1) {
      }
      if (spinner.exchange(1, std::memory_order_seq_cst) == 0) return;
    }
  }
  bool try_lock() const { return spinner.exchange(1, std::memory_order_seq_cst) == 0; }
  void unlock() const { spinner.store(0, std::memory_order_release); }

 private:
  mutable std::atomic<char> spinner;
};

// Owns a process-wide object that runs threads. At exit it is destroyed only
// in the process that built it: a forked child inherits the object but none
// of its threads, and destroying it there would wait for them forever.
template <typename T>
class process_owned {
 public:
  explicit process_owned(T* object) : object(object), owner_pid(getpid()) {}
  process_owned(const process_owned&) = delete;
  process_owned& operator=(const process_owned&) = delete;
  ~process_owned() {
    if (getpid() == owner_pid) delete object;
  }
  T& get() const { return *object; }

 private:
  T* object;
  pid_t owner_pid;
};

// The per-thread record.
struct tls_record {
  size_t thread_id = 0;
  bool in_thread_pool = false;
  std::unordered_map<size_t, std::any> data;
};

void create_tls_data(size_t thread_id = 0);
void destroy_tls_data(void* record);
pthread_key_t get_tsd_id();

// Set to a function that every thread started by orvane::thread calls just
// before it ends.
extern void (*__thr_callback)();

class thread {
 public:
  explicit thread(size_t thread_id = 0) : m_thread_id(thread_id) {}
  void launch(const std::function<void()>& f);
  void launch(const std::function<void()>& f, size_t cpu_id);
  // Rethrows, as std::string, an error the thread's function let escape.
  // Returns at once for a thread never launched or already joined.
  static void join(thread& t);
  void join() { join(*this); }

  static size_t cpu_count();
  static tls_record& get_tls_data();
  static size_t thread_id() { return get_tls_data().thread_id; }
  static void set_thread_destroy_callback(void (*callback)());
  static void thread_destroy_callback();
  static void* invoke(void* start_record);

 private:
  void start(const std::function<void()>& f, bool cpu_form);
  size_t stack_size = 8 * 1024 * 1024;
  pthread_t handle{};
  size_t m_thread_id;
  bool thread_started = false;
  bool thread_joined = false;
};

// Threads launched together and joined together. An error a thread raises is
// recorded and rethrown by join(): a C string as a C string, anything else as
// std::string (what() of a standard exception, else "unknown error").
class thread_group {
 public:
  thread_group();
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;
  ~thread_group();
  void launch(const std::function<void()>& f);
  void launch(const std::function<void()>& f, size_t cpu_id);
  void join();
  size_t running_threads();
  static void invoke(const std::function<void()>& f, thread_group* group);

 private:
  struct finished_entry {
    pthread_t handle;
    bool has_error = false;
    const char* c_error = nullptr;  // set when a C string was thrown
    std::string error;              // the text of any other error
  };
  size_t next_thread_id = 0;
  size_t running_count = 0;
  // A forked child inherits the group but none of its threads.
  pid_t owner_pid;
  mutex mut;
  conditional cond;
  std::deque<finished_entry> finished;
};

}  // namespace orvane

#endif
