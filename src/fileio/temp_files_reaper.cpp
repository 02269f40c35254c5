#include <fileio/temp_files_reaper.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include <fileio/temp_files.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

// How long an ending waits for a summary line being written.
constexpr auto SUMMARY_WAIT = std::chrono::milliseconds(200);

}  // namespace

void temp_files_reaper::start() {
  if (worker.joinable() || stop.load()) return;
  try {
    worker = std::thread([this] { reap(); });
  } catch (const std::system_error&) {
    // No thread to spare: a later process reaps.
  }
}

temp_files_reaper::~temp_files_reaper() { stop_and_wait(); }

void temp_files_reaper::stop_and_wait() {
  stop.store(true);
  if (worker.joinable()) worker.join();
}

void temp_files_reaper::reap() {
  // Reaping must never disturb the process.
  try {
    const std::string line = summary_line(reap_unused_temp_files(stop));
    if (line.empty()) return;
    std::lock_guard<std::timed_mutex> writing(reporting);
    if (!silenced.load()) LOG_STREAM(LOG_INFO) << line << std::endl;
  } catch (...) {
  }
}

void temp_files_reaper::stop_for_ending() {
  stop.store(true);
  silenced.store(true);
  // Once taken (and released), the line is out or will never be written.
  std::unique_lock<std::timed_mutex> wait_for_line(reporting, SUMMARY_WAIT);
}

}  // namespace orvane
