/*
 * Holds an image's dimensions, format, version and pixel bytes, and moves them through archives.
 * save writes six fixed-width header fields followed by the data bytes. load reads the header
 * through load_record_header, then passes the bytes to load_record_data, either straight from an
 * in-memory buffer or after staging them from a stream. The two record helpers must run header
 * first, because the header sets the size the data step copies.
 */
#include <flexible_type/image_type.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include <serialization/serialize.hpp>

namespace orvane {

image_type::image_type(const char* image_data, size_t height, size_t width, size_t channels,
                       size_t image_data_size, int version, int format)
    : m_height(height),
      m_width(width),
      m_channels(channels),
      m_image_data_size(image_data_size),
      m_version(static_cast<char>(version)),
      m_format(static_cast<Format>(static_cast<int64_t>(format))) {
  if (image_data_size > 0) {
    // The () zero-fills the buffer, so a null image_data still yields defined bytes.
    m_image_data.reset(new char[image_data_size]());
    if (image_data != nullptr) std::memcpy(m_image_data.get(), image_data, image_data_size);
  }
}

void image_type::save(oarchive& oarc) const {
  // This order and these widths are the record format. load_record_header reads them back the same
  // way, so a change here must be matched there and in RECORD_HEADER_BYTES.
  oarc.direct_assign(m_version);
  oarc.direct_assign(static_cast<uint64_t>(m_height));
  oarc.direct_assign(static_cast<uint64_t>(m_width));
  oarc.direct_assign(static_cast<uint64_t>(m_channels));
  oarc.direct_assign(static_cast<int64_t>(m_format));
  oarc.direct_assign(static_cast<uint64_t>(m_image_data_size));
  if (m_image_data_size != 0) {
    oarc.write(m_image_data.get(), static_cast<std::streamsize>(m_image_data_size));
  }
}

// The fields in the order and widths save writes them.
size_t image_type::load_record_header(const char* header) {
  // Uses memcpy because the header bytes need not be aligned for the field types.
  auto take = [&header](auto& field) {
    std::memcpy(&field, header, sizeof field);
    header += sizeof field;
  };
  // Reads into fixed 64-bit values to match what save writes, whatever the width of size_t.
  uint64_t height = 0, width = 0, channels = 0, size = 0;
  int64_t format = 0;
  take(m_version);
  take(height);
  take(width);
  take(channels);
  take(format);
  take(size);
  m_height = height;
  m_width = width;
  m_channels = channels;
  m_format = static_cast<Format>(format);
  m_image_data_size = size;
  return size;
}

void image_type::load_record_data(const char* data) {
  if (m_image_data_size == 0) {
    m_image_data.reset();
    return;
  }
  // Not zero-filled, since the memcpy overwrites every byte. The caller must supply
  // m_image_data_size readable bytes.
  m_image_data.reset(new char[m_image_data_size]);
  std::memcpy(m_image_data.get(), data, m_image_data_size);
}

void image_type::load(iarchive& iarc) {
  char header[RECORD_HEADER_BYTES];
  iarc.read(header, sizeof header);
  const size_t size = load_record_header(header);
  if (size == 0) {
    m_image_data.reset();
    return;
  }
  // Never trust the stored size: a buffer must still hold that many bytes,
  // and a stream is read in bounded chunks so a short stream fails early.
  iarc.check_count(size, 1);
  if (iarc.reads_buffer()) {
    load_record_data(iarc.buffer + iarc.offset);
    // Moves the buffer cursor past the data just copied.
    iarc.offset += size;
    return;
  }
  std::vector<char> staged;
  while (staged.size() < size) {
    // Each step grows the staging vector by at most one chunk; the last step takes the remainder.
    const size_t step = std::min<size_t>(size - staged.size(), archive_detail::stream_chunk_bytes);
    const size_t at = staged.size();
    staged.resize(at + step);
    iarc.read(staged.data() + at, step);
  }
  load_record_data(staged.data());
}

}  // namespace orvane
