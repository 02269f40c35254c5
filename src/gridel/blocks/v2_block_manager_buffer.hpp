#ifndef ORVANE_GRIDEL_V2_BLOCK_MANAGER_BUFFER_HPP
#define ORVANE_GRIDEL_V2_BLOCK_MANAGER_BUFFER_HPP

#include <cstddef>
#include <memory>

#include <util/huge_page_bytes.hpp>

namespace orvane {
namespace v2_block_impl {

/// Storage for decompressed blocks that one reader keeps from block to
/// block: it grows to the largest block it held and is never zero-filled,
/// so a walk over many blocks touches fresh pages only while it grows.
/// Not shared between threads.
class decompression_scratch {
 public:
  decompression_scratch() = default;
  decompression_scratch(const decompression_scratch&) = delete;
  decompression_scratch& operator=(const decompression_scratch&) = delete;

  /// At least n bytes; what they held before is not kept.
  char* reserve(size_t n);
  size_t capacity() const { return m_capacity; }

  /// Storage from this size on asks for huge pages.
  static constexpr size_t HUGE_PAGES_FROM_BYTES = size_t(1) << 20;

 private:
  size_t m_capacity = 0;
  char* m_data = nullptr;
  huge_page_bytes m_large;
  std::unique_ptr<char[]> m_heap;
};

/// Storage for one decompressed block, not zero-filled (decompression writes
/// every byte that is read). Blocks of list and dict columns reach several
/// megabytes; filled page by page, such a block costs one page fault per
/// 4 KiB, more than its decompression. Large buffers therefore ask for huge
/// pages.
class decompression_buffer {
 public:
  explicit decompression_buffer(size_t size) : m_size(size), m_data(m_storage.reserve(size)) {}
  decompression_buffer(const decompression_buffer&) = delete;
  decompression_buffer& operator=(const decompression_buffer&) = delete;

  char* data() { return m_data; }
  size_t size() const { return m_size; }

  /// Buffers from this size on ask for huge pages.
  static constexpr size_t HUGE_PAGES_FROM_BYTES = decompression_scratch::HUGE_PAGES_FROM_BYTES;

 private:
  decompression_scratch m_storage;
  size_t m_size;
  char* m_data;
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
