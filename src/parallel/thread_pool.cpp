/*
 * Runs the worker pool: tasks go into a blocking queue, each worker pops and runs them until the
 * queue is stopped, and counters under count_lock let join wait for every launched task.
 * parallel_task_queue forms a group over a pool, wrapping each task so its error text is recorded
 * and the group's own counter advanced; its join waits on that counter and rethrows the first
 * error. Resizing or changing affinity stops and joins all workers, reopens the queue and starts
 * new ones.
 */
#include <parallel/thread_pool.hpp>

#include <exception>

#include <logger/assertions.hpp>

namespace orvane {

// Meaningful only inside a catch handler: the bare throw rethrows the error being handled, and
// outside a handler it ends the program.
std::string current_exception_text(const char* unknown_text) {
  try {
    throw;
  } catch (const char* text) {
    return text ? std::string(text) : std::string();
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return unknown_text;
  }
}

// ---- thread pool ----

thread_pool::thread_pool(size_t worker_count, bool pin_workers)
    : worker_count(worker_count), pin_workers(pin_workers) {
  start_workers();
}

thread_pool::~thread_pool() {
  try {
    destroy_all_threads();
  } catch (...) {
    // Swallowed: a destructor at exit must not throw.
  }
}

thread_pool& thread_pool::get_instance() {
  // Built on first use with one worker per counted processor; process_owned deletes it at exit
  // only in the building process.
  static const process_owned<thread_pool> pool(new thread_pool(thread::cpu_count(), true));
  return pool.get();
}

void thread_pool::start_workers() {
  const size_t n = thread::cpu_count();
  for (size_t i = 0; i < worker_count; ++i) {
    if (pin_workers) {
      // Worker i gets id i modulo the processor count: 10 workers on 4 processors get 0, 1, 2, 3,
      // 0, 1, 2, 3, 0, 1.
      workers.launch([this]() { worker_loop(); }, i % n);
    } else {
      workers.launch([this]() { worker_loop(); });
    }
  }
}

void thread_pool::launch(const std::function<void()>& task, int virtual_thread_id) {
  count_lock.lock();
  // The count rises in the same critical section as the push, so join never sees a queued task
  // uncounted.
  ++launched_count;
  task_queue.push(std::make_pair(task, virtual_thread_id));
  count_lock.unlock();
}

void thread_pool::worker_loop() {
  tls_record& record = thread::get_tls_data();
  record.in_thread_pool = true;
  while (true) {
    auto item = task_queue.pop_wait();
    if (!item) break;
    const size_t own_id = record.thread_id;
    // Visible through thread::thread_id while the task runs; the worker's own id is put back
    // afterwards.
    if (item->second != -1) record.thread_id = static_cast<size_t>(item->second);
    try {
      item->first();
    } catch (...) {
      // The task still counts as done, so join() cannot wait forever.
      const std::string text = current_exception_text("unknown error");
      try {
        LOG_STREAM(LOG_ERROR) << "Unexpected exception in thread pool task: " << text
                              << std::endl;
      } catch (...) {
      }
    }
    record.thread_id = own_id;
    // Drop the task (and what it captured) before it is counted as done.
    item.reset();
    count_lock.lock();
    ++completed_count;
    // join_waiting skips the broadcast when nobody waits.
    if (join_waiting && completed_count == launched_count) count_changed.broadcast();
    count_lock.unlock();
  }
}

void thread_pool::join() {
  task_queue.wait_empty();
  count_lock.lock();
  join_waiting = true;
  while (completed_count != launched_count) count_changed.wait(count_lock);
  join_waiting = false;
  count_lock.unlock();
}

// Joins the workers; an error from a worker is reported and the join goes on
// until every worker has ended.
void thread_pool::stop_and_join_workers() {
  task_queue.stop();
  while (true) {
    try {
      workers.join();
      return;
    } catch (...) {
      const std::string text = current_exception_text("unknown error");
      try {
        LOG_STREAM(LOG_FATAL) << "Unexpected exception caught in thread pool destructor: "
                              << text << std::endl;
      } catch (...) {
      }
    }
  }
}

void thread_pool::destroy_all_threads() {
  task_queue.wait_empty();
  stop_and_join_workers();
}

void thread_pool::resize(size_t count) {
  if (count == worker_count) return;
  stop_and_join_workers();
  worker_count = count;
  // Reopened before starting workers: on a stopped, empty queue pop_wait returns nothing at once
  // and each new worker would end immediately.
  task_queue.restart();
  start_workers();
}

void thread_pool::set_cpu_affinity(bool pin) {
  if (pin == pin_workers) return;
  stop_and_join_workers();
  pin_workers = pin;
  task_queue.restart();
  start_workers();
}

// ---- task queue ----

parallel_task_queue::parallel_task_queue(thread_pool& pool) : pool(pool) {}

parallel_task_queue::~parallel_task_queue() {
  try {
    wait_all();
  } catch (...) {
  }
}

void parallel_task_queue::launch(const std::function<void()>& task, int virtual_thread_id) {
  group_lock.lock();
  ++launched_count;
  // The wrapper captures this, so the group must outlive its tasks; the destructor waits for them.
  auto wrapper = [this, task]() {
    try {
      task();
    } catch (...) {
      std::string text = current_exception_text("Unknown exception");
      group_lock.lock();
      errors.push_back(std::move(text));
      group_lock.unlock();
    }
    group_lock.lock();
    ++completed_count;
    if (join_waiting && completed_count == launched_count) group_changed.broadcast();
    group_lock.unlock();
  };
  try {
    pool.launch(wrapper, virtual_thread_id);
  } catch (...) {
    // Undoes the count so wait_all does not wait for a task that was never queued.
    --launched_count;
    group_lock.unlock();
    throw;
  }
  group_lock.unlock();
}

void parallel_task_queue::wait_all() {
  group_lock.lock();
  join_waiting = true;
  while (completed_count != launched_count) group_changed.wait(group_lock);
  join_waiting = false;
  group_lock.unlock();
}

void parallel_task_queue::join() {
  wait_all();
  group_lock.lock();
  if (!errors.empty()) {
    std::string first = errors.front();
    // Only the first text is thrown; all are cleared, so a later join does not rethrow them.
    errors.clear();
    group_lock.unlock();
    throw first;
  }
  group_lock.unlock();
}

}  // namespace orvane
