// The message with which the download cache fails to give a local copy of
// a name, or empty text when it gives one.
#ifndef ORV_TESTS_CLOUDVAT_CACHE_FAILURE_HPP
#define ORV_TESTS_CLOUDVAT_CACHE_FAILURE_HPP

#include <ios>
#include <string>

#include <cloudvat/file_download_cache.hpp>

namespace orv_test {

inline std::string cache_failure(const std::string& name) {
  try {
    orvane::file_download_cache::get_instance().get_file(name);
  } catch (std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

}  // namespace orv_test

#endif
