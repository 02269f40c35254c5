#ifndef ORVANE_FLEXIBLE_TYPE_SERIALIZED_VALUE_READER_HPP
#define ORVANE_FLEXIBLE_TYPE_SERIALIZED_VALUE_READER_HPP

// The reader of serialised values (the form flexible_type::save writes) held
// in memory, as the column blocks keep the elements of their lists and
// dicts. It reads nothing outside its bytes and refuses what is not the
// form: every count is checked before anything is made for it, so one pass
// both checks and reads. Archive loading (flexible_type::load) is the same
// reading over an input archive.
//
// A value keeps one budget: each element takes at least one byte, so the
// elements that a list or dict announces, together with those the lists and
// dicts around it still owe, must fit in the bytes left. Nested levels then
// cannot each claim the whole rest of the bytes, and reading a value holds
// at most a fixed multiple of its own bytes however its lists nest.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

/// The bytes are not a whole serialised value; what() says what is wrong.
class serialized_value_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The short strings among a run of values read (dict keys, tags that come
/// again row after row): each is made once and its value shared (values are
/// copied on write) instead of made anew every time.
class short_string_cache {
 public:
  static constexpr size_t MAX_BYTES = 16;

 private:
  friend class serialized_value_reader;
  static constexpr unsigned SLOT_BITS = 6;
  struct entry {
    uint64_t a = 0, b = 0;
    size_t bytes = MAX_BYTES + 1;  // none yet
    flexible_type value;
  };
  entry entries[size_t(1) << SLOT_BITS];
};

class serialized_value_reader {
 public:
  /// Reads the `len` bytes at `data`; `bytes_name` names them in what a
  /// refusal says ("the block"). Strings of up to MAX_BYTES go through
  /// `strings` when one is given.
  serialized_value_reader(const char* data, size_t len, const char* bytes_name,
                          short_string_cache* strings = nullptr)
      : data(data), len(len), bytes_name(bytes_name), strings(strings) {}

  /// Steps over one value, checking it as build does, so that a value is
  /// refused alike whether it is read or stepped over.
  void check();
  /// Reads one value into `out`, replacing what it held (another holder of
  /// its old payload keeps it).
  void build(flexible_type& out);
  /// The same for the body (count and elements) of a LIST or DICT value
  /// whose kind is known without its kind byte, as a block's rows are.
  void check_body(flex_type_enum kind);
  void build_body(flexible_type& out, flex_type_enum kind);

  /// Bytes read so far.
  size_t offset() const { return pos; }

 private:
  template <typename Source>
  friend class serial_form;
  // The bytes as the reading of the form takes them
  // (serialized_value_reader.cpp); each refuses what runs past the end.
  unsigned char byte();
  uint64_t word();
  uint32_t aux_word();
  void skip(uint64_t n);
  void count_fits(uint64_t count, size_t each, flex_type_enum kind) const;
  void elements_fit(uint64_t count, size_t each, uint64_t owed, flex_type_enum kind) const;
  [[noreturn]] void fail_count(flex_type_enum kind) const;
  [[noreturn]] void fail_ends_early() const;
  [[noreturn]] void fail_unknown_kind(unsigned char kind_byte) const;
  [[noreturn]] void fail_too_deep() const;
  [[noreturn]] void fail_no_stack() const;
  void take_string(flexible_type& out, uint64_t n);
  void take_vector(flexible_type& out, uint64_t n);
  void take_image(flexible_type& out);
  void skip_image();
  template <typename Container, typename ReadOne>
  void fill(Container& c, uint64_t count, size_t each, uint64_t owed, flex_type_enum kind,
            ReadOne read_one);

 private:
  const char* data;
  size_t len;
  size_t pos = 0;
  const char* bytes_name;
  short_string_cache* strings;
};

}  // namespace orvane

#endif
