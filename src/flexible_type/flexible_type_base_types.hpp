#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_BASE_TYPES_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_BASE_TYPES_HPP

// The kinds a value can hold and the native types behind them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class flexible_type;
class image_type;

// Kind numbers are stored in column metadata, typed blocks and the
// serialised value form, so they never change.
enum class flex_type_enum : uint8_t {
  INTEGER = 0,
  FLOAT = 1,
  STRING = 2,
  VECTOR = 3,
  LIST = 4,
  DICT = 5,
  DATETIME = 6,
  UNDEFINED = 7,
  IMAGE = 8,
};

constexpr int NUM_FLEX_TYPES = 9;

// Deepest nesting of lists and dicts that the stored-value reader and the
// text parser accept (512 containers around the innermost value).
constexpr size_t FLEX_MAX_NESTING_DEPTH = 512;

using flex_int = int64_t;
using flex_float = double;
using flex_string = std::string;
using flex_vec = std::vector<double>;
using flex_list = std::vector<flexible_type>;
using flex_dict = std::vector<std::pair<flexible_type, flexible_type>>;
using flex_image = image_type;

// The content of an undefined value: nothing.
struct flex_undefined {};

// One 64-bit word: bits 0..55 a signed count of POSIX seconds, bits 56..63 a
// signed time-zone offset in half hours. The instant is given by the seconds
// alone; the zone only says how it is shown.
class flex_date_time {
 public:
  static constexpr int64_t TIMEZONE_RESOLUTION_IN_SECONDS = 1800;
  static constexpr int64_t MIN_POSIX_TIMESTAMP = -(int64_t(1) << 55);
  static constexpr int64_t MAX_POSIX_TIMESTAMP = (int64_t(1) << 55) - 1;

  constexpr flex_date_time() noexcept : m_word(0) {}
  // Seconds keep their low 56 bits (a larger number wraps); the zone its low byte.
  explicit flex_date_time(int64_t posix_timestamp, int32_t tz_offset = 0) noexcept : m_word(0) {
    set_posix_timestamp(posix_timestamp);
    set_tz_offset(tz_offset);
  }

  // Seconds, sign-extended from bit 55.
  int64_t posix_timestamp() const noexcept {
    return static_cast<int64_t>(m_word << 8) >> 8;
  }
  // Stores the low 56 bits of the number; the zone byte is kept.
  void set_posix_timestamp(int64_t seconds) noexcept {
    m_word = (m_word & ~LOW56) | (static_cast<uint64_t>(seconds) & LOW56);
  }
  // Zone offset in half hours, positive east of UTC.
  int32_t tz_offset() const noexcept { return static_cast<int8_t>(m_word >> 56); }
  void set_tz_offset(int32_t half_hours) noexcept {
    m_word = (m_word & LOW56) | (static_cast<uint64_t>(static_cast<uint8_t>(half_hours)) << 56);
  }
  // Seconds shifted into the wall-clock time of the stored zone.
  int64_t shifted_posix_timestamp() const noexcept {
    return posix_timestamp() + int64_t(tz_offset()) * TIMEZONE_RESOLUTION_IN_SECONDS;
  }

  // The stored word, as kept in values and byte formats.
  uint64_t raw_word() const noexcept { return m_word; }

 private:
  static constexpr uint64_t LOW56 = (uint64_t(1) << 56) - 1;
  uint64_t m_word;
};
static_assert(sizeof(flex_date_time) == 8, "a date-time is one 64-bit word");

}  // namespace orvane

#endif
