#ifndef ORVANE_PARALLEL_STACK_ROOM_HPP
#define ORVANE_PARALLEL_STACK_ROOM_HPP

#include <cstddef>

namespace orvane {

/**
 * Bytes of stack left to the calling thread below its current frame: how
 * deep recursive code such as a parser of nested text may still go. The
 * bounds of each thread's stack are looked up once and kept per thread. When
 * they cannot be found the answer is as large as a size_t can be.
 */
size_t stack_room();

}  // namespace orvane

#endif
