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
    m_image_data.reset(new char[image_data_size]());
    if (image_data != nullptr) std::memcpy(m_image_data.get(), image_data, image_data_size);
  }
}

void image_type::save(oarchive& oarc) const {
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

namespace {
template <typename T>
T read_field(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
}  // namespace

size_t image_type::record_bytes(const char* record) {
  return RECORD_HEADER_BYTES + size_t(read_field<uint64_t>(record + 33));
}

// The fields in the order and widths save writes them, as load reads them.
void image_type::load_record(const char* record) {
  m_version = record[0];
  m_height = read_field<uint64_t>(record + 1);
  m_width = read_field<uint64_t>(record + 9);
  m_channels = read_field<uint64_t>(record + 17);
  m_format = static_cast<Format>(read_field<int64_t>(record + 25));
  const uint64_t size = read_field<uint64_t>(record + 33);
  m_image_data_size = size;
  if (size == 0) {
    m_image_data.reset();
    return;
  }
  m_image_data.reset(new char[size]);
  std::memcpy(m_image_data.get(), record + RECORD_HEADER_BYTES, size);
}

void image_type::load(iarchive& iarc) {
  uint64_t height = 0, width = 0, channels = 0, size = 0;
  int64_t format = 0;
  iarc.read_into(m_version);
  iarc.read_into(height);
  iarc.read_into(width);
  iarc.read_into(channels);
  iarc.read_into(format);
  iarc.read_into(size);
  m_height = height;
  m_width = width;
  m_channels = channels;
  m_format = static_cast<Format>(format);
  m_image_data_size = size;
  if (size == 0) {
    m_image_data.reset();
    return;
  }
  // Never trust the stored size: a buffer must still hold that many bytes,
  // and a stream is read in bounded chunks so a short stream fails early.
  iarc.check_count(size, 1);
  boost::shared_array<char> data;
  if (iarc.reads_buffer()) {
    data.reset(new char[size]);
    iarc.read(data.get(), size);
  } else {
    std::vector<char> staged;
    while (staged.size() < size) {
      const size_t step = std::min<size_t>(size - staged.size(), archive_detail::stream_chunk_bytes);
      const size_t at = staged.size();
      staged.resize(at + step);
      iarc.read(staged.data() + at, step);
    }
    data.reset(new char[size]);
    std::memcpy(data.get(), staged.data(), size);
  }
  m_image_data = data;
}

}  // namespace orvane
