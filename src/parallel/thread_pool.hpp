#ifndef ORVANE_PARALLEL_THREAD_POOL_HPP
#define ORVANE_PARALLEL_THREAD_POOL_HPP

// The process-wide pool of worker threads and the task queues that feed it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <parallel/pthread_tools.hpp>

namespace orvane {

template <typename T>
class blocking_queue {
 public:
  blocking_queue() = default;
  blocking_queue(const blocking_queue&) = delete;
  blocking_queue& operator=(const blocking_queue&) = delete;
  ~blocking_queue() {
    queue_lock.lock();
    alive = false;
    item_ready.broadcast();
    now_empty.broadcast();
    queue_lock.unlock();
  }

  void push(T item) {
    queue_lock.lock();
    items.push_back(std::move(item));
    if (takers_waiting > 0) item_ready.signal();
    queue_lock.unlock();
  }

  // An item, or nothing once the queue is empty and stopped.
  std::optional<T> pop_wait() {
    queue_lock.lock();
    while (items.empty() && alive) {
      ++takers_waiting;
      item_ready.wait(queue_lock);
      --takers_waiting;
    }
    std::optional<T> result;
    if (!items.empty()) {
      result.emplace(std::move(items.front()));
      items.pop_front();
      if (items.empty() && empty_waiters > 0) now_empty.broadcast();
    }
    queue_lock.unlock();
    return result;
  }

  void wait_empty() {
    queue_lock.lock();
    while (!items.empty() && alive) {
      ++empty_waiters;
      now_empty.wait(queue_lock);
      --empty_waiters;
    }
    queue_lock.unlock();
  }

  void stop() {
    queue_lock.lock();
    alive = false;
    item_ready.broadcast();
    now_empty.broadcast();
    queue_lock.unlock();
  }

  void restart() {
    queue_lock.lock();
    alive = true;
    queue_lock.unlock();
  }

  size_t size() {
    queue_lock.lock();
    size_t n = items.size();
    queue_lock.unlock();
    return n;
  }

 private:
  bool alive = true;
  std::deque<T> items;
  mutex queue_lock;
  conditional item_ready;
  conditional now_empty;
  uint32_t takers_waiting = 0;
  uint32_t empty_waiters = 0;
};

class thread_pool {
 public:
  explicit thread_pool(size_t worker_count = thread::cpu_count(), bool pin_workers = false);
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;
  // Drains the queue, stops and joins the workers; never throws.
  ~thread_pool();

  static thread_pool& get_instance();

  size_t size() const { return worker_count; }
  // Queues a task; virtual_thread_id -1 keeps the worker's own id. An error a
  // task lets escape is logged at error level and the task counts as done.
  void launch(const std::function<void()>& task, int virtual_thread_id = -1);
  // Waits until every task launched so far has finished.
  void join();
  void destroy_all_threads();
  void resize(size_t worker_count);
  void set_cpu_affinity(bool pin_workers);

 private:
  void start_workers();
  void worker_loop();
  void stop_and_join_workers();

  thread_group workers;
  blocking_queue<std::pair<std::function<void()>, int>> task_queue;
  size_t worker_count;
  mutex count_lock;
  conditional count_changed;
  size_t launched_count = 0;
  size_t completed_count = 0;
  bool join_waiting = false;
  bool pin_workers;
};

// A group of tasks on a pool whose errors are collected: join() waits for
// every task and then throws the first recorded error text as std::string.
class parallel_task_queue {
 public:
  explicit parallel_task_queue(thread_pool& pool = thread_pool::get_instance());
  parallel_task_queue(const parallel_task_queue&) = delete;
  parallel_task_queue& operator=(const parallel_task_queue&) = delete;
  ~parallel_task_queue();
  void launch(const std::function<void()>& task, int virtual_thread_id = -1);
  void join();

 private:
  void wait_all();
  thread_pool& pool;
  mutex group_lock;
  conditional group_changed;
  std::deque<std::string> errors;
  size_t launched_count = 0;
  size_t completed_count = 0;
  bool join_waiting = false;
};

// The text an escaping error is recorded as: a C string or std::string as
// itself, what() of a standard exception, else unknown_text.
std::string current_exception_text(const char* unknown_text);

}  // namespace orvane

#endif
