/*
 * Grows the archive's buffer when a write does not fit, and instantiates direct_assign for size_t
 * and char here.
 */
#include <serialization/oarchive.hpp>

namespace orvane {

void oarchive::grow(size_t n) {
  // Example: capacity 0 and n = 8 give 16 bytes.
  const size_t new_capacity = 2 * (capacity + n);
  if (buffer_vector) {
    buffer_vector->resize(new_capacity);
    buffer = buffer_vector->data();
  } else {
    void* grown = std::realloc(buffer, new_capacity);
    if (!grown) throw std::bad_alloc();
    buffer = static_cast<char*>(grown);
  }
  capacity = new_capacity;
}

template void oarchive::direct_assign<size_t>(const size_t&);
template void oarchive::direct_assign<char>(const char&);

}  // namespace orvane
