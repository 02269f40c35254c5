/*
 * Wraps POSIX threads, checking the return code of each mutex and condition call and giving every
 * thread a record reached through one process-wide key. A launched thread runs thread::invoke,
 * which installs its record, runs the function and hands any escaping error back as a heap
 * std::string that thread::join rethrows. thread_group wraps each function in
 * thread_group::invoke, which pushes a finished entry under the group mutex and broadcasts.
 * thread_group::join takes those entries in the order threads finished, joins their handles and
 * rethrows the first error it meets.
 */
#include <parallel/pthread_tools.hpp>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <logger/assertions.hpp>

namespace orvane {

// Null until set_thread_destroy_callback stores a function; it is read without any lock by each
// thread started through orvane::thread.
void (*__thr_callback)() = nullptr;

// ---- mutex ----

mutex::mutex() {
  int error = pthread_mutex_init(&m_mut, nullptr);
  CHECK_TRUE(!error);
}

mutex::mutex(const mutex&) {
  int error = pthread_mutex_init(&m_mut, nullptr);
  CHECK_TRUE(!error);
}

mutex::~mutex() {
  int error = pthread_mutex_destroy(&m_mut);
  CHECK_TRUE_NOTHROW(!error);
}

void mutex::lock() const {
  int error = pthread_mutex_lock(&m_mut);
  CHECK_TRUE(!error);
}

void mutex::unlock() const {
  int error = pthread_mutex_unlock(&m_mut);
  CHECK_TRUE(!error);
}

// Any nonzero result, busy or another error, reads as not acquired.
bool mutex::try_lock() const { return pthread_mutex_trylock(&m_mut) == 0; }

// ---- conditional ----

conditional::conditional(clockid_t clock) {
  pthread_condattr_t attr;
  int error = pthread_condattr_init(&attr);
  CHECK_TRUE(!error);
  error = pthread_condattr_setclock(&attr, clock);
  if (!error) error = pthread_cond_init(&m_cond, &attr);
  // The attribute is destroyed before the error check, so it is released even when setting the
  // clock or initialising failed.
  pthread_condattr_destroy(&attr);
  CHECK_TRUE(!error);
}

conditional::~conditional() {
  int error = pthread_cond_destroy(&m_cond);
  CHECK_TRUE_NOTHROW(!error);
}

void conditional::wait(const mutex& mut) const {
  int error = pthread_cond_wait(&m_cond, &mut.m_mut);
  CHECK_TRUE(!error);
}

// The result is returned unchecked so the caller can tell ETIMEDOUT from a wake-up.
int conditional::timedwait_until(const mutex& mut, const struct timespec& deadline) const {
  return pthread_cond_timedwait(&m_cond, &mut.m_mut, &deadline);
}

void conditional::signal() const {
  int error = pthread_cond_signal(&m_cond);
  CHECK_TRUE(!error);
}

void conditional::broadcast() const {
  int error = pthread_cond_broadcast(&m_cond);
  CHECK_TRUE(!error);
}

// ---- spin lock ----

simple_spinlock::~simple_spinlock() { CHECK_TRUE_NOTHROW(spinner == 0); }

// ---- thread records ----

namespace {

// The process exits on failure, since no thread record can be stored without the key;
// destroy_tls_data frees each thread's record when that thread ends.
pthread_key_t make_tsd_key() {
  pthread_key_t key;
  int error = pthread_key_create(&key, destroy_tls_data);
  if (error) {
    std::fprintf(stderr, "Unable to create the thread record key: error %d\n", error);
    std::exit(1);
  }
  return key;
}

// Created before main by this source's start-up, or earlier on first use.
const pthread_key_t tsd_key_at_startup = get_tsd_id();

// Allocated by thread::start and freed by thread::invoke on the new thread, or by start itself
// when pthread_create fails.
struct start_record {
  size_t thread_id;
  std::function<void()> fn;
};

// Processor counts above this are clamped (each worker reserves a stack).
constexpr long max_cpu_count = 1024;

}  // namespace

pthread_key_t get_tsd_id() {
  static const pthread_key_t key = make_tsd_key();
  return key;
}

void create_tls_data(size_t thread_id) {
  auto* record = new tls_record();
  record->thread_id = thread_id;
  pthread_setspecific(get_tsd_id(), record);
}

void destroy_tls_data(void* record) { delete static_cast<tls_record*>(record); }

tls_record& thread::get_tls_data() {
  auto* record = static_cast<tls_record*>(pthread_getspecific(get_tsd_id()));
  // A thread not started through orvane::thread, such as the main thread, gets a record with id 0
  // on first use.
  if (!record) {
    create_tls_data(0);
    record = static_cast<tls_record*>(pthread_getspecific(get_tsd_id()));
  }
  return *record;
}

void thread::set_thread_destroy_callback(void (*callback)()) { __thr_callback = callback; }

void thread::thread_destroy_callback() {
  if (__thr_callback) __thr_callback();
}

size_t thread::cpu_count() {
  // OMP_NUM_THREADS wins when it begins with a positive integer: "8" gives 8 and "5000" is clamped
  // to 1024, while "0", "-2" or "abc" fall through to the configured processor count.
  if (const char* env = std::getenv("OMP_NUM_THREADS")) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(env, &end, 10);
    if (end != env && v > 0) {
      if (v > max_cpu_count || errno == ERANGE) v = max_cpu_count;
      return static_cast<size_t>(v);
    }
  }
  long n = sysconf(_SC_NPROCESSORS_CONF);
  // sysconf gives -1 on failure; that and 0 both become 1.
  if (n < 1) n = 1;
  if (n > max_cpu_count) n = max_cpu_count;
  return static_cast<size_t>(n);
}

void* thread::invoke(void* arg) {
  auto* record = static_cast<start_record*>(arg);
  create_tls_data(record->thread_id);
  std::string* error = nullptr;
  try {
    // An empty function is thrown as 0, which lands in the catch-all and is reported as "unknown
    // error".
    if (!record->fn) throw 0;
    record->fn();
  } catch (const char* text) {
    error = new std::string(text ? text : "");
  } catch (const std::string& text) {
    error = new std::string(text);
  } catch (...) {
    error = new std::string("unknown error");
  }
  delete record;
  thread_destroy_callback();
  // The error string, if any, becomes the thread's exit value, which join takes and frees.
  return error;
}

void thread::launch(const std::function<void()>& f) { start(f, false); }

void thread::launch(const std::function<void()>& f, size_t cpu_id) {
  CHECK_FALSE(thread_started);
  // Threads are never bound to a processor; the id only selects the form.
  start(f, cpu_id != size_t(-1) && cpu_count() != 0);
}

void thread::start(const std::function<void()>& f, bool cpu_form) {
  get_tsd_id();
  CHECK_FALSE(thread_started);
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  CHECK_TRUE(!error);
  error = pthread_attr_setstacksize(&attr, stack_size);
  CHECK_TRUE(!error);
  error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  CHECK_TRUE(!error);
  // The id and function are copied, so the new thread does not depend on this object staying
  // alive.
  auto* record = new start_record{m_thread_id, f};
  int create_error = pthread_create(&handle, &attr, invoke, record);
  if (create_error) {
    delete record;
    if (cpu_form) {
      std::fprintf(stderr, "Major error in thread_group.launch\npthread_create() returned error %d\n",
                   create_error);
    } else {
      std::fprintf(stderr, "Major error in thread_group.launch (pthread_create). Error: %d\n",
                   create_error);
    }
    std::exit(1);
  }
  // Set only after pthread_create succeeded, so join knows there is a handle to join.
  thread_started = true;
  thread_joined = false;
  error = pthread_attr_destroy(&attr);
  CHECK_TRUE(!error);
}

void thread::join(thread& t) {
  if (!t.thread_started || t.thread_joined) return;
  void* result = nullptr;
  int error = pthread_join(t.handle, &result);
  if (error) {
    std::fprintf(stderr, "Major error in join\npthread_join() returned error %d\n", error);
    std::exit(1);
  }
  t.thread_joined = true;
  // A non-null exit value is the string from invoke: it is moved out, freed, and the copy thrown.
  if (result) {
    std::string* text = static_cast<std::string*>(result);
    std::string copy(std::move(*text));
    delete text;
    throw copy;
  }
}

// ---- thread group ----

thread_group::thread_group() : owner_pid(getpid()) {}

thread_group::~thread_group() {
  // In a forked child the threads do not exist: joining would wait forever.
  if (getpid() != owner_pid) return;
  // Join every thread still running; errors are dropped here.
  while (true) {
    try {
      // join throws at the first failed entry with other threads still counted, so it is called
      // again until one call returns normally.
      join();
      break;
    } catch (...) {
    }
  }
}

size_t thread_group::running_threads() {
  mut.lock();
  size_t n = running_count;
  mut.unlock();
  return n;
}

void thread_group::launch(const std::function<void()>& f) {
  const size_t id = next_thread_id++;
  mut.lock();
  ++running_count;
  mut.unlock();
  // The thread object is dropped without joining; thread_group::invoke records the handle and
  // thread_group::join joins it.
  thread t(id);
  t.launch([f, this]() { thread_group::invoke(f, this); });
}

void thread_group::launch(const std::function<void()>& f, size_t cpu_id) {
  if (cpu_id == size_t(-1)) {
    launch(f);
    return;
  }
  const size_t id = next_thread_id++;
  mut.lock();
  ++running_count;
  mut.unlock();
  thread t(id);
  t.launch([f, this]() { thread_group::invoke(f, this); }, cpu_id);
}

void thread_group::invoke(const std::function<void()>& f, thread_group* group) {
  // Runs on the new thread; because it catches every error, the entry carries the error instead of
  // thread::invoke.
  finished_entry entry;
  entry.handle = pthread_self();
  try {
    f();
  } catch (const char* text) {
    entry.has_error = true;
    entry.c_error = text ? text : "";
  } catch (const std::string& text) {
    entry.has_error = true;
    entry.error = text;
  } catch (const std::exception& e) {
    entry.has_error = true;
    entry.error = e.what();
  } catch (...) {
    entry.has_error = true;
    entry.error = "unknown error";
  }
  group->mut.lock();
  group->finished.push_back(std::move(entry));
  group->cond.broadcast();
  group->mut.unlock();
}

void thread_group::join() {
  mut.lock();
  while (running_count > 0) {
    while (finished.empty()) cond.wait(mut);
    finished_entry entry = std::move(finished.front());
    finished.pop_front();
    --running_count;
    // Ids restart at 0 once every launched thread has been taken, so the next batch is numbered
    // from 0 again.
    if (running_count == 0) next_thread_id = 0;
    // The mutex is released around pthread_join so finishing threads can still push entries; a
    // throw below therefore leaves it unlocked.
    mut.unlock();
    void* result = nullptr;
    int error = pthread_join(entry.handle, &result);
    if (error) {
      std::fprintf(stderr, "Major error in join\npthread_join() returned error %d\n", error);
      std::exit(1);
    }
    // The exit value is normally null since invoke catches everything through this group's
    // wrapper; it is freed anyway.
    delete static_cast<std::string*>(result);
    if (entry.has_error) {
      // A remaining thread stays counted, so the next join or the destructor still takes it.
      if (entry.c_error) throw entry.c_error;
      throw entry.error;
    }
    mut.lock();
  }
  mut.unlock();
}

}  // namespace orvane
