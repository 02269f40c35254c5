#ifndef ORVANE_GRIDEL_BUFFER_POOL_HPP
#define ORVANE_GRIDEL_BUFFER_POOL_HPP

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace orvane {

/// A bounded pool of reusable buffers (vectors) handed out through shared
/// pointers. A buffer keeps its capacity between uses, so readers and writers
/// of similar-sized blocks stop allocating after warm-up. Buffers are always
/// handed out empty.
template <typename T>
class buffer_pool {
 public:
  explicit buffer_pool(size_t max_buffers = 128) : max_buffers(max_buffers) {}
  buffer_pool(const buffer_pool&) = delete;
  buffer_pool& operator=(const buffer_pool&) = delete;

  /// Returns an empty buffer: a free one when there is one, else a tracked
  /// buffer nobody holds any more, else a new one.
  std::shared_ptr<T> get_new_buffer() {
    std::shared_ptr<T> ret;
    {
      std::lock_guard<std::mutex> guard(pool_lock);
      if (free_buffers.empty()) {
        // The pool's own reference is the only one: the buffer is idle.
        for (auto& buf : issued_buffers) {
          if (buf.use_count() == 1) free_buffers.push_back(buf);
        }
      }
      if (!free_buffers.empty()) {
        ret = std::move(free_buffers.back());
        free_buffers.pop_back();
      }
    }
    if (ret) {
      // A buffer recovered from an idle tracked one may still hold values;
      // empty it outside the lock.
      ret->clear();
      return ret;
    }
    ret = std::make_shared<T>();
    std::lock_guard<std::mutex> guard(pool_lock);
    if (issued_buffers.size() < max_buffers) issued_buffers.push_back(ret);
    return ret;
  }

  /// Gives a buffer back. The buffer is emptied (capacity kept) and queued
  /// when the pool has room; the caller's pointer is always left empty.
  void release_buffer(std::shared_ptr<T>&& buffer) {
    if (!buffer) return;
    buffer->clear();
    {
      std::lock_guard<std::mutex> guard(pool_lock);
      if (issued_buffers.size() + free_buffers.size() < max_buffers) {
        free_buffers.push_back(buffer);
      }
    }
    buffer.reset();
  }

  /// Number of buffers the pool keeps a reference to (for tests).
  size_t num_tracked() {
    std::lock_guard<std::mutex> guard(pool_lock);
    return issued_buffers.size();
  }
  /// Bytes of storage held by the buffers the pool references (for tests).
  size_t held_capacity() {
    std::lock_guard<std::mutex> guard(pool_lock);
    // A recovered buffer can sit in both lists; count it once.
    std::set<const T*> seen;
    size_t bytes = 0;
    auto add = [&](const std::shared_ptr<T>& buf) {
      if (seen.insert(buf.get()).second) bytes += buf->capacity() * sizeof(typename T::value_type);
    };
    for (const auto& buf : issued_buffers) add(buf);
    for (const auto& buf : free_buffers) add(buf);
    return bytes;
  }
  /// Number of buffers queued for hand-out (for tests).
  size_t num_free() {
    std::lock_guard<std::mutex> guard(pool_lock);
    return free_buffers.size();
  }

 private:
  std::mutex pool_lock;
  size_t max_buffers;
  std::vector<std::shared_ptr<T>> issued_buffers;
  std::deque<std::shared_ptr<T>> free_buffers;
};

}  // namespace orvane

#endif
