#ifndef ORVANE_GRIDEL_V2_BLOCK_MANAGER_BUFFER_HPP
#define ORVANE_GRIDEL_V2_BLOCK_MANAGER_BUFFER_HPP

#include <cstddef>
#include <memory>

namespace orvane {
namespace v2_block_impl {

/// Storage for one decompressed block, not zero-filled (decompression writes
/// every byte that is read). Blocks of list and dict columns reach several
/// megabytes; filled page by page, such a block costs one page fault per
/// 4 KiB, more than its decompression. Large buffers are therefore mapped on
/// their own, aligned to and asking for huge pages, and unmapped when done.
class decompression_buffer {
 public:
  explicit decompression_buffer(size_t size);
  ~decompression_buffer();
  decompression_buffer(const decompression_buffer&) = delete;
  decompression_buffer& operator=(const decompression_buffer&) = delete;

  char* data() { return m_data; }
  size_t size() const { return m_size; }

  /// Buffers from this size on get a mapping of their own.
  static constexpr size_t MAPPED_FROM_BYTES = size_t(1) << 20;

 private:
  size_t m_size;
  char* m_data = nullptr;
  void* m_mapping = nullptr;
  size_t m_mapping_length = 0;
  std::unique_ptr<char[]> m_heap;
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
