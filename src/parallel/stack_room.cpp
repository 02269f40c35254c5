#include <parallel/stack_room.hpp>

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace orvane {

namespace {

// The lowest address of the calling thread's stack (stacks grow down on the
// platforms served), or 0 when it is unknown.
uintptr_t find_stack_low_end() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const int error = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return error == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

}  // namespace

size_t stack_room() {
  static thread_local const uintptr_t low_end = find_stack_low_end();
  // The frame address is on the real stack even where a sanitizer moves
  // local variables elsewhere.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low_end == 0 || here < low_end) return std::numeric_limits<size_t>::max();
  return here - low_end;
}

}  // namespace orvane
