#ifndef ORVANE_TESTS_FILEIO_TEST_UTIL_HPP
#define ORVANE_TESTS_FILEIO_TEST_UTIL_HPP

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

namespace orvane_test {

// A fresh directory removed with everything in it at the end of the scope.
class scratch_dir {
 public:
  scratch_dir() : scratch_dir(boost::filesystem::temp_directory_path().string()) {}
  // In the directory `base`.
  explicit scratch_dir(const std::string& base) {
    std::string pattern = (boost::filesystem::path(base) / "orv_fileio_XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

inline int mode_of(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Runs fn in its caught-exception text form: what() of a standard exception,
// a thrown C string or std::string as itself; "" when nothing was thrown.
inline std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s;
  } catch (std::string& s) {
    return s;
  } catch (...) {
    return "<unknown>";
  }
  return "";
}

}  // namespace orvane_test

#endif
