/*
 * Runs one helper thread that decodes queued blocks ahead of their readers, coordinated through
 * m_lock and two condition variables. Under the lock a job goes from queued to running to decoded
 * or failed, or straight from queued to withdrawn when a reader collects it first or the object is
 * stopping; the decode itself runs unlocked. submit starts the thread lazily, and the destructor
 * withdraws the queue and joins after any running job.
 */
#include <gridel/block_decode_ahead.hpp>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include <logger/thread_log_silence.hpp>

namespace orvane {

struct block_decode_ahead::job {
  enum class state { queued, running, decoded, failed, withdrawn };
  uint64_t needed_from_row = 0;
  decode_function decode;
  std::shared_ptr<std::vector<flexible_type>> values;
  state now = state::queued;
};

block_decode_ahead::block_decode_ahead() = default;

block_decode_ahead::~block_decode_ahead() {
  {
    std::lock_guard<mutex> guard(m_lock);
    m_stopping = true;
    // Withdrawn jobs make a later collect return at once with decoded false.
    for (auto& j : m_queue) j->now = job::state::withdrawn;
    m_queue.clear();
    m_job_queued.broadcast();
  }
  // Joined outside the lock, because the helper needs the lock to finish a running job.
  if (m_helper.joinable()) m_helper.join();
}

std::shared_ptr<block_decode_ahead::job> block_decode_ahead::submit(
    uint64_t needed_from_row, decode_function decode,
    std::shared_ptr<std::vector<flexible_type>> values) {
  auto j = std::make_shared<job>();
  j->needed_from_row = needed_from_row;
  j->decode = std::move(decode);
  j->values = std::move(values);
  std::lock_guard<mutex> guard(m_lock);
  if (m_stopping) {
    j->now = job::state::withdrawn;
    return j;
  }
  // Started with the first job: reads that never need a block ahead (short
  // ranges) never start it.
  if (!m_helper.joinable()) {
    try {
      m_helper = std::thread([this] { helper_loop(); });
    } catch (const std::system_error&) {
      // No help to be had: the readers decode every block themselves.
      m_stopping = true;
      j->now = job::state::withdrawn;
      return j;
    }
  }
  m_queue.push_back(j);
  m_job_queued.signal();
  return j;
}

std::shared_ptr<std::vector<flexible_type>> block_decode_ahead::collect(
    const std::shared_ptr<job>& j, bool& decoded) {
  std::lock_guard<mutex> guard(m_lock);
  if (j->now == job::state::queued) {
    // A queued job is always still in m_queue, so find cannot return end here.
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), j));
    j->now = job::state::withdrawn;
    // Wakes wait_until_idle, which watches the queue shrink.
    m_job_finished.broadcast();
  }
  while (j->now == job::state::running) m_job_finished.wait(m_lock);
  decoded = j->now == job::state::decoded;
  // The vector is moved out, so collecting the same job again yields null.
  return std::move(j->values);
}

uint64_t block_decode_ahead::num_finished_jobs() const {
  std::lock_guard<mutex> guard(m_lock);
  return m_finished;
}

void block_decode_ahead::wait_until_idle() const {
  std::lock_guard<mutex> guard(m_lock);
  while (!m_queue.empty() || m_running) m_job_finished.wait(m_lock);
}

void block_decode_ahead::helper_loop() {
  std::unique_lock<mutex> hold(m_lock);
  while (true) {
    while (m_queue.empty() && !m_stopping) m_job_queued.wait(m_lock);
    if (m_stopping) return;
    // Linear scan; among equal rows min_element keeps the earliest submitted.
    auto first = std::min_element(m_queue.begin(), m_queue.end(),
                                  [](const std::shared_ptr<job>& a, const std::shared_ptr<job>& b) {
                                    return a->needed_from_row < b->needed_from_row;
                                  });
    std::shared_ptr<job> j = std::move(*first);
    m_queue.erase(first);
    j->now = job::state::running;
    m_running = true;
    // Marked running before unlocking, so a collect arriving now waits instead of withdrawing.
    hold.unlock();
    bool ok = false;
    {
      // Whatever goes wrong here is found again, and reported, by the reader
      // that decodes the block itself.
      thread_log_silence quiet;
      try {
        ok = j->decode(*j->values, m_scratch);
      } catch (...) {
        ok = false;
      }
    }
    hold.lock();
    // Drops the function's captured state while the lock is held.
    j->decode = nullptr;
    j->now = ok ? job::state::decoded : job::state::failed;
    m_running = false;
    ++m_finished;
    m_job_finished.broadcast();
  }
}

}  // namespace orvane
