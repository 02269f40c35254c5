#ifndef ORVANE_UTIL_CANCEL_HPP
#define ORVANE_UTIL_CANCEL_HPP

// The process-wide cancellation flag that long reads and downloads poll.

#include <atomic>
#include <cstdint>

namespace quillnet {

// All ones means: cancel the running command.
std::atomic<uint64_t>& get_srv_running_command();
std::atomic<bool>& get_cancel_bit_checked();

// True when running work is asked to stop.
bool must_cancel();

}  // namespace quillnet

#endif
