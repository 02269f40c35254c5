#include <gridel/csv/csv_pass_buffer.hpp>

#include <cstring>
#include <new>
#include <utility>

namespace orvane {

namespace {

// Room kept beyond one pass, so that a slowly growing tail does not make the
// buffer move at every pass.
constexpr size_t BUFFER_SLACK = 64 * 1024;

}  // namespace

csv_pass_buffer::storage csv_pass_buffer::allocate(size_t n) {
  if (n < 2 * HUGE_PAGE_SIZE) {
    storage small(static_cast<char*>(std::malloc(n)));
    if (!small) throw std::bad_alloc();
    return small;
  }
  // Pass buffers are tens of megabytes that the first read of a file fills
  // while nothing else can run: on huge pages that read took about half as
  // long.
  return allocate_huge_page_bytes(n);
}

void csv_pass_buffer::reserve(size_t n) {
  if (start + n <= capacity) return;
  if (n <= capacity) {
    // The room before the text is enough: move the text to the front.
    if (used > 0) std::memmove(bytes.get(), bytes.get() + start, used);
    start = 0;
    return;
  }
  n += BUFFER_SLACK;
  storage grown = allocate(n);
  if (used > 0) std::memcpy(grown.get(), bytes.get() + start, used);
  bytes = std::move(grown);
  start = 0;
  capacity = n;
}

void csv_pass_buffer::reset_with_room_before(size_t room, size_t n) {
  clear();
  if (room + n > capacity) {
    bytes.reset();
    capacity = 0;
    bytes = allocate(room + n);
    capacity = room + n;
  }
  start = room;
}

void csv_pass_buffer::push_back(char c) {
  reserve(used + 1);
  bytes.get()[start + used++] = c;
}

void csv_pass_buffer::erase_front(size_t n) {
  if (n >= used) {
    clear();
    return;
  }
  start += n;
  used -= n;
}

void csv_pass_buffer::prepend(const char* text, size_t n) {
  start -= n;
  used += n;
  if (n > 0) std::memcpy(bytes.get() + start, text, n);
}

void csv_pass_buffer::append(const char* text, size_t n) {
  reserve(used + n);
  if (n > 0) std::memcpy(bytes.get() + start + used, text, n);
  used += n;
}

}  // namespace orvane
