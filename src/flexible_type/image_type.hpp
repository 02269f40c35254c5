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
  // Bytes of a record whose first RECORD_HEADER_BYTES bytes are at `record`
  // (41 + its data size; the caller checks that many are there).
  static size_t record_bytes(const char* record);
  // Reads a record as load does, from `record`, whose record_bytes() bytes
  // the caller has checked to be there.
  void load_record(const char* record);
  static constexpr size_t RECORD_HEADER_BYTES = 41;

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
