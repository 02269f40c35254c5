#include <parallel/unfair_lock.hpp>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane {
namespace {

/// One per thread, shared by all unfair locks: the thread's priority number
/// (smaller is preferred) and the condition it waits on.
struct priority_record {
  uint64_t priority;
  std::condition_variable cond;
};

std::atomic<uint64_t> priority_ctr{0};

void destroy_tls_data(void* ptr) { delete static_cast<priority_record*>(ptr); }

pthread_key_t create_priority_key() {
  pthread_key_t key;
  pthread_key_create(&key, destroy_tls_data);
  return key;
}

/// The key is made during static initialisation (or on first use, whichever
/// comes first) and never deleted: threads may still end after exit starts.
pthread_key_t get_priority_tls_key_id() {
  static const pthread_key_t key = create_priority_key();
  return key;
}
const pthread_key_t priority_key_at_startup = get_priority_tls_key_id();

priority_record& get_priority_record() {
  pthread_key_t key = get_priority_tls_key_id();
  auto* rec = static_cast<priority_record*>(pthread_getspecific(key));
  if (rec == nullptr) {
    rec = new priority_record;
    rec->priority = ++priority_ctr;
    pthread_setspecific(key, rec);
  }
  return *rec;
}

double seconds_since(const timeval& start) {
  timeval now;
  gettimeofday(&now, nullptr);
  return double(now.tv_sec - start.tv_sec) + double(now.tv_usec - start.tv_usec) / 1000000.0;
}

}  // namespace

unfair_lock::unfair_lock() { gettimeofday(&m_period_start, nullptr); }

unfair_lock::~unfair_lock() = default;

uint64_t unfair_lock::thread_priority() { return get_priority_record().priority; }

int32_t unfair_lock::current_interval_ms() {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_interval;
}

size_t unfair_lock::num_waiters() {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_waiters.size();
}

void unfair_lock::lock() {
  priority_record& me = get_priority_record();
  const uint64_t p = me.priority;
  std::unique_lock<std::mutex> state(m_state_lock);
  auto must_wait = [&]() {
    return m_held || (!m_waiters.empty() && m_waiters.begin()->first < p);
  };
  if (must_wait()) {
    m_waiters[p] = &me.cond;
    while (must_wait()) {
      me.cond.wait(state);
      if (m_last_releaser < p) {
        // A preferred thread just released: give it the chance to come back.
        const int32_t interval = m_interval;
        state.unlock();
        if (interval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        state.lock();
      }
    }
    m_waiters.erase(p);
  }
  m_held = true;
  state.unlock();
  // Only the admitted thread gets here, so the lock mutex is free; taking it
  // outside the state mutex keeps one lock order (lock mutex, then state).
  m_lock.lock();
}

void unfair_lock::unlock() {
  std::lock_guard<std::mutex> state(m_state_lock);
  if (++m_release_count >= 100) adapt_interval();
  m_lock.unlock();
  if (!m_waiters.empty()) m_waiters.begin()->second->notify_one();
  m_last_releaser = get_priority_record().priority;
  m_held = false;
}

// Every 100 releases: move the interval in the direction that made the last
// period faster, step back when it got slower, and start over at 50 ms when
// a period is more than half a second slower than the one before.
void unfair_lock::adapt_interval() {
  const double t = seconds_since(m_period_start);
  m_last_period = t;
  if (!m_first_period && t > m_previous_period + 0.5) {
    m_previous_interval = 0;
    m_previous_period = 0;
    m_interval = 50;
    m_last_period = 0;
    m_release_count = 0;
    m_first_period = true;
  } else {
    m_first_period = false;
    const int32_t f = m_interval;
    int32_t g;
    if (m_previous_period > t) {
      g = 2 * f - m_previous_interval;
    } else if (m_previous_period < t) {
      g = m_previous_interval;
    } else {
      g = f;
    }
    const int32_t h = g < 0 ? 0 : (g > 100 ? 100 : g);
    m_previous_period = t;
    m_previous_interval = f;
    m_release_count = 0;
    m_interval = (h == f) ? h + 5 : h;
  }
  gettimeofday(&m_period_start, nullptr);
}

}  // namespace orvane
