// Writing the serialised value form: a kind byte (0x80 + kind) and the body
// of the kind. It is read by serialized_value_reader.cpp.

#include <flexible_type/flexible_type.hpp>

#include <string>

#include <flexible_type/flexible_type_serial_tags.hpp>
#include <logger/assertions.hpp>
#include <serialization/serialize.hpp>

namespace orvane {

namespace {

constexpr size_t MAX_NESTING_DEPTH = FLEX_MAX_NESTING_DEPTH;

// Writes the kind byte, then the body, recursing into lists and dicts. It checks no depth itself;
// flexible_type::save bounds the recursion before calling it.
void save_value(oarchive& oarc, const flexible_type& v) {
  oarc.direct_assign(static_cast<char>(serial_tag_of(v.get_type())));
  switch (v.get_type()) {
    case flex_type_enum::INTEGER:
    case flex_type_enum::FLOAT:
    case flex_type_enum::DATETIME:
      // Integers, floats and date-times share one body: the value's 8-byte raw word.
      oarc.direct_assign(v.raw_word());
      break;
    case flex_type_enum::STRING: {
      const flex_string& s = v.get<flex_string>();
      // The length goes first so that a reader knows where the next value starts. For example,
      // "ab" is written as the tag, the count 2, then 'a' and 'b'.
      oarc.direct_assign(static_cast<uint64_t>(s.size()));
      oarc.write(s.data(), static_cast<std::streamsize>(s.size()));
      break;
    }
    case flex_type_enum::VECTOR: {
      const flex_vec& vec = v.get<flex_vec>();
      oarc.direct_assign(static_cast<uint64_t>(vec.size()));
      oarc.write(reinterpret_cast<const char*>(vec.data()),
                 static_cast<std::streamsize>(vec.size() * sizeof(double)));
      break;
    }
    case flex_type_enum::LIST: {
      const flex_list& l = v.get<flex_list>();
      oarc.direct_assign(static_cast<uint64_t>(l.size()));
      for (const flexible_type& e : l) save_value(oarc, e);
      break;
    }
    case flex_type_enum::DICT: {
      const flex_dict& d = v.get<flex_dict>();
      // The count is of entries. Each entry is written as key then value, so the body holds twice
      // that many values.
      oarc.direct_assign(static_cast<uint64_t>(d.size()));
      for (const auto& e : d) {
        save_value(oarc, e.first);
        save_value(oarc, e.second);
      }
      break;
    }
    case flex_type_enum::UNDEFINED:
      // An undefined value has no body; the kind byte alone stands for it.
      break;
    case flex_type_enum::IMAGE:
      v.get<flex_image>().save(oarc);
      break;
  }
}

}  // namespace

// Whether every path through lists and dicts holds at most `levels` containers. Each container
// uses one level and scalars use none. For example, [[1]] with levels 2 passes (outer leaves 1,
// inner leaves 0, the integer passes); with levels 1, the inner list sees 0 and fails.
bool flex_nesting_within(const flexible_type& v, size_t levels) {
  switch (v.get_type()) {
    case flex_type_enum::LIST:
      if (levels == 0) return false;
      for (const flexible_type& e : v.get<flex_list>()) {
        if (!flex_nesting_within(e, levels - 1)) return false;
      }
      return true;
    case flex_type_enum::DICT:
      if (levels == 0) return false;
      for (const auto& e : v.get<flex_dict>()) {
        if (!flex_nesting_within(e.first, levels - 1) ||
            !flex_nesting_within(e.second, levels - 1)) {
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

void throw_too_deeply_nested() {
  THROW_LOGGED_STRING("Cannot store a value whose lists and dictionaries nest deeper than " +
                      std::to_string(MAX_NESTING_DEPTH) + " levels");
}

void flexible_type::save(oarchive& oarc) const {
  // The whole value is checked before any byte is written, so a value that is too deep throws with
  // the archive untouched.
  if (!flex_nesting_within(*this, MAX_NESTING_DEPTH)) throw_too_deeply_nested();
  save_value(oarc, *this);
}

}  // namespace orvane
