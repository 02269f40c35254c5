#ifndef ORVANE_GRIDEL_BLOCK_DECODE_AHEAD_HPP
#define ORVANE_GRIDEL_BLOCK_DECODE_AHEAD_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/v2_block_manager_buffer.hpp>
#include <parallel/pthread_tools.hpp>

namespace orvane {

/**
 * One helper thread that decodes blocks before the reading thread needs
 * them, so that a reader walking a table in order finds each column's next
 * block decoded while it was busy with the rows of the current ones.
 *
 * Column readers submit jobs (decode one whole block into a vector) with the
 * row from which the block will be needed; the helper takes the job needed
 * first. A reader collects its job when it reaches the block:
 * - a finished job hands over its values;
 * - a running one is waited for;
 * - one not started yet is withdrawn, and the reader decodes the block itself
 *   rather than wait behind jobs needed later.
 * A job that fails hands over nothing, and reports nothing: the helper's log
 * lines are silenced and any error it meets is dropped. The reader then
 * decodes the block itself when it reaches it and fails there as it always
 * did, with the same messages and after the same rows.
 *
 * The thread starts with the first job and is joined by the destructor;
 * queued jobs are dropped, a running one is finished first. When no thread
 * can be started, every job is left to the readers.
 */
class block_decode_ahead {
 public:
  /// Decodes one block into the (empty) vector, using the helper's
  /// decompression storage; true when the whole block decoded soundly.
  using decode_function =
      std::function<bool(std::vector<flexible_type>& values,
                         v2_block_impl::decompression_scratch& scratch)>;

  struct job;

  block_decode_ahead();
  ~block_decode_ahead();
  block_decode_ahead(const block_decode_ahead&) = delete;
  block_decode_ahead& operator=(const block_decode_ahead&) = delete;

  /// Queues a job; `needed_from_row` orders the queue (smallest first).
  /// `values` is the vector the job decodes into; collect gives it back.
  std::shared_ptr<job> submit(uint64_t needed_from_row, decode_function decode,
                              std::shared_ptr<std::vector<flexible_type>> values);

  /// Ends the job's part in the queue (see the class comment) and gives back
  /// its vector. `decoded` tells whether the vector holds the block.
  std::shared_ptr<std::vector<flexible_type>> collect(const std::shared_ptr<job>& j,
                                                      bool& decoded);

  /// Jobs run to completion by the helper so far (for tests).
  uint64_t num_finished_jobs() const;
  /// Waits until no job is queued or running (for tests: the next read
  /// then finds its block decoded, or failed, ahead).
  void wait_until_idle() const;

 private:
  void helper_loop();

  mutable mutex m_lock;
  conditional m_job_queued;
  conditional m_job_finished;
  std::vector<std::shared_ptr<job>> m_queue;
  bool m_stopping = false;
  bool m_running = false;
  uint64_t m_finished = 0;
  std::thread m_helper;
  v2_block_impl::decompression_scratch m_scratch;  // the helper's own
};

}  // namespace orvane

#endif
