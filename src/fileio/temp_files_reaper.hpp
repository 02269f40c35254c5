#ifndef ORVANE_FILEIO_TEMP_FILES_REAPER_HPP
#define ORVANE_FILEIO_TEMP_FILES_REAPER_HPP

#include <atomic>
#include <mutex>
#include <thread>

namespace orvane {

// Removes the temporary directories that processes which no longer run left
// behind (reap_unused_temp_files) on a thread of its own, once started,
// beside the work of the process: however many there are, nothing waits for
// them. When it is done it writes one summary line, at a level a normal run
// does not show. Destroying it stops the reaping before its next removal and
// waits for that, so that no removal goes on while the process exits; what
// is left waits for a later reaping.
class temp_files_reaper {
 public:
  temp_files_reaper() = default;
  ~temp_files_reaper();
  temp_files_reaper(const temp_files_reaper&) = delete;
  temp_files_reaper& operator=(const temp_files_reaper&) = delete;

  // Starts the reaping thread (once; not after a stop).
  void start();

  // Stops the reaping before its next removal and waits for that; the
  // summary of what was done is still written. Safe beside stop_for_ending.
  void stop_and_wait();

  // For a process whose ending has begun: the reaping stops before its next
  // removal and writes nothing from now on. Returns at once, unless its
  // summary line is being written; then it waits for that line (a short
  // while at most), so that nothing of the reaping follows what the ending
  // writes.
  void stop_for_ending();

 private:
  void reap();

  std::atomic<bool> stop{false};
  std::atomic<bool> silenced{false};
  // Held while the summary line is written.
  std::timed_mutex reporting;
  std::thread worker;
};

}  // namespace orvane

#endif
