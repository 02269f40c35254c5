// A fresh directory that is the working directory for the life of the
// object, so that a relative path the code under test creates or removes
// shows in it; the previous working directory comes back at the end.
#ifndef ORVANE_TESTS_FILEIO_FRESH_CWD_HPP
#define ORVANE_TESTS_FILEIO_FRESH_CWD_HPP

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

#include "fileio_test_util.hpp"

namespace orvane_test {

class fresh_cwd {
 public:
  fresh_cwd() : previous_(boost::filesystem::current_path().string()) {
    if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  ~fresh_cwd() {
    if (::chdir(previous_.c_str()) != 0) std::abort();
  }
  fresh_cwd(const fresh_cwd&) = delete;
  fresh_cwd& operator=(const fresh_cwd&) = delete;

  const std::string& path() const { return dir_.path(); }

  // Every entry below the directory, by relative name, with the content of
  // each regular file ("<dir>" for a directory).
  std::map<std::string, std::string> contents() const {
    namespace fs = boost::filesystem;
    std::map<std::string, std::string> found;
    for (fs::recursive_directory_iterator it(dir_.path()), end; it != end; ++it) {
      const std::string name = it->path().string().substr(dir_.path().size() + 1);
      found[name] = fs::is_directory(it->path()) ? "<dir>" : read_file(it->path().string());
    }
    return found;
  }

 private:
  scratch_dir dir_;
  std::string previous_;
};

}  // namespace orvane_test

#endif
