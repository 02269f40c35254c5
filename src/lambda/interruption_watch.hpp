#ifndef ORVANE_LAMBDA_INTERRUPTION_WATCH_HPP
#define ORVANE_LAMBDA_INTERRUPTION_WATCH_HPP

// SIGINT (Ctrl-C) and SIGTERM end an export run within about a second,
// wherever it is: the lines already written stay whole, the process's
// temporary directories are removed, one line on standard error names the
// signal, and the process ends by that same signal with its default action,
// so that its parent sees how it ended (a shell reports 130 or 143) and a
// script that ran it stops as well.
//
// The handler only records the signal, raises the process-wide cancellation
// flag that long reads and downloads poll, and wakes a watch thread. The run
// stops at its next poll (before its next line, block or downloaded chunk)
// and ends itself. When it has not done so half a second later (blocked in
// a read, on a stalled download, in slow code of the interpreter's start),
// the watch thread ends the process, once the line being written, if any,
// is out. A second signal ends it at once, also once the ending has begun:
// the signals have their default action back from then on, so that a
// standard error that blocks cannot hold the end.
//
// The watch is the first thing a run sets up: a signal that comes earlier,
// which the program holds back from its first moment (or that whoever
// started it held back), reaches the handler as soon as it is in place. A
// signal that was ignored when the run started (a background job of a
// script) stays ignored.
//
// Beside the run, a thread of its own removes the temporary directories that
// processes which no longer run (killed by SIGKILL) left behind. Neither the
// watch nor the end of the run waits for it: a signal ends the run however
// many there are, and a run that finishes stops it before its next removal.
// Once the ending has begun, the reaping writes nothing more.

#include <signal.h>

#include <cstddef>
#include <mutex>
#include <thread>

#include <fileio/temp_files_reaper.hpp>

namespace orvane {
namespace lambda {

class interruption_watch {
 public:
  // Takes SIGINT and SIGTERM, lets through those of them that were held
  // back, and starts the watch thread. One at a time.
  interruption_watch();
  // Gives the signals back as they were and stops the watch thread; a signal
  // after this no longer ends the run.
  ~interruption_watch();
  interruption_watch(const interruption_watch&) = delete;
  interruption_watch& operator=(const interruption_watch&) = delete;

  // Starts removing dead processes' temporary directories beside the run.
  void start_reaping();

  // Takes the signals again: code that the interpreter runs (a sitecustomize
  // at its start, a module it imports) may have set handlers of its own.
  void reclaim_signals();

  // Whether a signal asked the run to end.
  bool interrupted() const;

  // Ends the process for the signal received (interrupted() must be true).
  [[noreturn]] void end_run();

  // Held while lines are written: the watch thread does not end the process
  // in the middle of a line (unless the write is stuck for long).
  std::unique_lock<std::timed_mutex> writing_lines() {
    return std::unique_lock<std::timed_mutex>(writing);
  }

 private:
  void watch();
  // False when the run has finished and no longer ends by a signal.
  bool end_by_signal();
  // The signals the run took end it by their default action again.
  void restore_default_actions();

  // SIGINT and SIGTERM as the run found them, and which of them it took.
  struct sigaction started_with[2] = {};
  bool taken[2] = {};
  std::timed_mutex writing;
  int wake_read_fd = -1;
  std::thread watcher;
  temp_files_reaper reaper;
};

}  // namespace lambda
}  // namespace orvane

#endif
