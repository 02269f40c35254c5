#ifndef ORVANE_TESTS_GRIDEL_COLUMNS_COLUMN_TEST_UTIL_HPP
#define ORVANE_TESTS_GRIDEL_COLUMNS_COLUMN_TEST_UTIL_HPP

#include <stdlib.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {
namespace column_test {

/// What `f` throws, as "C:", "S:" or "E:" and its text (a C string, a
/// string, a standard exception), "<other exception>" or "<no exception>".
template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const char* s) {
    return std::string("C:") + s;
  } catch (const std::string& s) {
    return "S:" + s;
  } catch (const std::exception& e) {
    return std::string("E:") + e.what();
  } catch (...) {
    return "<other exception>";
  }
  return "<no exception>";
}

/// A fresh directory under the working directory, removed with its contents.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (boost::filesystem::current_path() / "columns-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::string("mkdtemp failed");
    m_path = name.data();
  }
  ~scratch_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  std::string path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

/// The serialised bytes of a value: two values are the same when their
/// kinds and bytes agree (images and NaNs included).
inline std::vector<char> value_bytes(const flexible_type& v) {
  std::vector<char> buffer;
  oarchive oarc(buffer);
  v.save(oarc);
  return std::vector<char>(oarc.get_buffer(), oarc.get_buffer() + oarc.get_buffer_len());
}

inline ::testing::AssertionResult same_values(const std::vector<flexible_type>& expected,
                                              const std::vector<flexible_type>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: expected " << expected.size() << ", got " << actual.size();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].get_type() != actual[i].get_type() ||
        value_bytes(expected[i]) != value_bytes(actual[i])) {
      return ::testing::AssertionFailure() << "value " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

/// n values of one kind, every seventh missing, with nested and long content.
std::vector<flexible_type> sample_values(flex_type_enum kind, size_t n);

/// Every kind the columns store.
const std::vector<flex_type_enum>& all_kinds();

}  // namespace column_test
}  // namespace orvane

#endif
