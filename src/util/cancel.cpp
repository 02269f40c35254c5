/*
 * Keeps the cancellation state in function-local statics that are built on first use. must_cancel
 * records that it polled, then reports whether the running command is all ones.
 */
#include <util/cancel.hpp>

namespace quillnet {

std::atomic<uint64_t>& get_srv_running_command() {
  static std::atomic<uint64_t> srv_running_command{0};
  return srv_running_command;
}

std::atomic<bool>& get_cancel_bit_checked() {
  static std::atomic<bool> cancel_bit_checked{false};
  return cancel_bit_checked;
}

bool must_cancel() {
  get_cancel_bit_checked().store(true, std::memory_order_seq_cst);
  return get_srv_running_command().load(std::memory_order_seq_cst) == ~uint64_t(0);
}

}  // namespace quillnet
