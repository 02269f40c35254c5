// rowcaster: exports one row range of a stored table as lines of base64 text,
// each a protocol-2 pickle of the row's dict from column name to value.
//
//   rowcaster <gridel location>   with "first:end" on standard input
//
// Rows come out in order, one flushed line each, so a reader can consume them
// while the export runs. Any error ends the run with status 2 after the lines
// already written; Python errors are described on standard error. SIGINT and
// SIGTERM end it by that signal (a shell reports 130 and 143), the lines
// already written whole and the temporary files removed.
#include <lambda/export_road.hpp>
#include <lambda/interruption_watch.hpp>
#include <util/small_object_heap.hpp>

#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// SIGINT and SIGTERM are held back from the program's first moment, before
// the libraries' start-up (loading, registering settings, starting the clock
// thread) that runs before main, until main has its handlers in place: a
// signal in between then ends the run as any other, with its line, instead
// of by the default action without a word.
void hold_stop_signals(int, char**, char**) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

// Run before every other initialiser of the program and its libraries.
__attribute__((section(".preinit_array"), used)) void (*const hold_stop_signals_first)(
    int, char**, char**) = hold_stop_signals;

}  // namespace

int main(int argc, char** argv) {
  // First, before anything that takes time: the handlers, which let through
  // the signals held back until now.
  orvane::lambda::interruption_watch interruption;
  return orvane::lambda::run_export(argc, argv, orvane::lambda::row_road::direct, interruption);
}

// The program's C++ objects come from a heap of size classes for the small
// ones (see small_object_heap.hpp): the values of every decoded block are
// made and dropped by the hundred thousand. Builds with the address
// sanitizer keep its allocator, which checks every object.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Address space per size class; a class that fills it goes on with malloc.
orvane::small_object_heap small_objects(size_t(1) << 30);

// Larger sizes, and small ones the heap has no room for, come from malloc.
__attribute__((noinline)) void* allocate_elsewhere(std::size_t size) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

__attribute__((noinline)) void* allocate_elsewhere_or_throw(std::size_t size) {
  for (;;) {
    if (void* p = allocate_elsewhere(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    if (void* p = small_objects.allocate(size)) return p;
  }
}

// The roads past the thread's own cache, kept out of line so that the
// common case takes no stack frame.
__attribute__((noinline)) void* allocate_uncached_or_null(std::size_t size) noexcept {
  if (void* p = small_objects.allocate(size)) return p;
  return allocate_elsewhere(size);
}

__attribute__((noinline)) void* allocate_uncached_or_throw(std::size_t size) {
  if (void* p = small_objects.allocate(size)) return p;
  return allocate_elsewhere_or_throw(size);
}

inline void* allocate_or_null(std::size_t size) noexcept {
  if (void* p = small_objects.allocate_cached(size)) return p;
  return allocate_uncached_or_null(size);
}

inline void* allocate_or_throw(std::size_t size) {
  if (void* p = small_objects.allocate_cached(size)) return p;
  return allocate_uncached_or_throw(size);
}

inline void release(void* p) noexcept {
  if (!small_objects.deallocate_if_owned(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif
