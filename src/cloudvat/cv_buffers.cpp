/*
 * Adapts plain memory to the transfer callbacks: the loader copies arriving body bytes into a
 * fixed buffer and the uploader hands out one set block piece by piece, each moving an offset
 * forward by what it copied.
 */
#include <cloudvat/cv_types.hpp>

#include <algorithm>
#include <cstring>

namespace cloudvat {

CvGetResponseBufferLoader::CvGetResponseBufferLoader(void* buffer, size_t capacity)
    : buffer_(static_cast<char*>(buffer)), capacity_(capacity) {}

size_t CvGetResponseBufferLoader::onLoad(const void* data, size_t size, int64_t) {
  // Bytes beyond capacity are not taken: capacity 10, offset 8 and size 5 copy 2 and return 2.
  size_t n = std::min(size, capacity_ - offset_);
  if (n) std::memcpy(buffer_ + offset_, data, n);
  offset_ += n;
  return n;
}

size_t CvPutRequestBufferUploader::onUpload(void* buffer, size_t size) {
  size_t n = std::min(size, size_ - offset_);
  if (n) std::memcpy(buffer, data_ + offset_, n);
  offset_ += n;
  return n;
}

void CvPutRequestBufferUploader::setUpload(const void* data, size_t size) {
  data_ = static_cast<const char*>(data);
  size_ = size;
  offset_ = 0;
}

}  // namespace cloudvat
