#ifndef ORVANE_LOGGER_THREAD_LOG_SILENCE_HPP
#define ORVANE_LOGGER_THREAD_LOG_SILENCE_HPP

namespace orvane {

/**
 * While an object of this class lives, the lines its own thread logs are
 * dropped: nothing reaches the console, the log file or the observers. Other
 * threads log as usual. Meant for work done ahead on a helper thread whose
 * failure is not reported there: the thread that needs the result does the
 * work again and reports it, so each message appears once, where and when it
 * always did. Scopes nest.
 */
class thread_log_silence {
 public:
  thread_log_silence();
  ~thread_log_silence();
  thread_log_silence(const thread_log_silence&) = delete;
  thread_log_silence& operator=(const thread_log_silence&) = delete;

 private:
  bool was_silent;
};

}  // namespace orvane

#endif
