#ifndef ORVANE_FILEIO_TEMP_FILES_REAPER_HPP
#define ORVANE_FILEIO_TEMP_FILES_REAPER_HPP

#include <atomic>
#include <thread>

namespace orvane {

// Removes the temporary directories that processes which no longer run left
// behind (reap_unused_temp_files) on a thread of its own, beside the work of
// the process that starts it: however many there are, nothing waits for
// them. Destroying it stops the reaping before its next removal and waits
// for that, so that no removal goes on while the process exits; what is
// left waits for a later reaping.
class temp_files_reaper {
 public:
  temp_files_reaper();
  ~temp_files_reaper();
  temp_files_reaper(const temp_files_reaper&) = delete;
  temp_files_reaper& operator=(const temp_files_reaper&) = delete;

 private:
  std::atomic<bool> stop{false};
  std::thread worker;
};

}  // namespace orvane

#endif
