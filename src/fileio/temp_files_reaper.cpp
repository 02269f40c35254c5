#include <fileio/temp_files_reaper.hpp>

#include <system_error>

#include <fileio/temp_files.hpp>

namespace orvane {

temp_files_reaper::temp_files_reaper() {
  try {
    worker = std::thread([this] {
      // Reaping must never disturb the process.
      try {
        reap_unused_temp_files(stop);
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: a later process reaps.
  }
}

temp_files_reaper::~temp_files_reaper() {
  stop.store(true);
  if (worker.joinable()) worker.join();
}

}  // namespace orvane
