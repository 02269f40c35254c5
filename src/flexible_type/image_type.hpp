#ifndef ORVANE_FLEXIBLE_TYPE_IMAGE_TYPE_HPP
#define ORVANE_FLEXIBLE_TYPE_IMAGE_TYPE_HPP

// The image record carried by IMAGE values. The system stores and copies
// image bytes but never decodes them.

#include <cstddef>
#include <cstdint>

#include <boost/shared_array.hpp>

namespace orvane {

class oarchive;
class iarchive;

// Format code of the image bytes. Codes other than these are carried unchanged.
enum class Format : int64_t {
  JPG = 0,
  PNG = 1,
  RAW_ARRAY = 2,  // the pixel bytes themselves
  UNDEFINED = 3,  // a default image
};

class image_type {
 public:
  // A default image: no buffer, all sizes 0, version 0, format UNDEFINED.
  image_type() = default;
  // Copies image_data_size bytes into a new buffer; the caller keeps image_data.
  image_type(const char* image_data, size_t height, size_t width, size_t channels,
             size_t image_data_size, int version, int format);

  // The first image byte, or null when the image holds no bytes.
  const unsigned char* get_image_data() const {
    return m_image_data_size == 0 ? nullptr
                                  : reinterpret_cast<const unsigned char*>(m_image_data.get());
  }

  // Byte record: version (1), height, width, channels, format, data size
  // (8 each, little-endian), then the data bytes: 41 + size bytes.
  void save(oarchive& oarc) const;
  // Reads the record; a size larger than the input that remains throws.
  void load(iarchive& iarc);
  // The record before its data bytes.
  static constexpr size_t RECORD_HEADER_BYTES = 41;
  // Takes the six fields from the RECORD_HEADER_BYTES bytes at `header`, as
  // load does, and returns the data size that follows them; the buffer is
  // left as it was.
  size_t load_record_header(const char* header);
  // Makes the image's buffer a copy of the m_image_data_size bytes at
  // `data`, or none when that size is 0.
  void load_record_data(const char* data);

  boost::shared_array<char> m_image_data;
  size_t m_height = 0;
  size_t m_width = 0;
  size_t m_channels = 0;
  size_t m_image_data_size = 0;
  char m_version = 0;
  Format m_format = Format::UNDEFINED;
};

}  // namespace orvane

#endif
