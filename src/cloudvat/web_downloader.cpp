#include <cloudvat/web_downloader.hpp>

#include <sys/stat.h>

#include <fstream>

#include <fileio/temp_files.hpp>

namespace orvane {

namespace {
const std::string FILE_PREFIX = "file://";

bool usable_in_place(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::ifstream probe(path);
  return probe.good();
}
}  // namespace

std::tuple<int, bool, std::string> download_url(std::string url) {
  if (url.find("://") == std::string::npos) return std::make_tuple(0, false, url);
  if (url.compare(0, FILE_PREFIX.size(), FILE_PREFIX) == 0) {
    std::string path = url.substr(FILE_PREFIX.size());
    if (usable_in_place(path)) return std::make_tuple(0, false, path);
  }
  std::string local = get_temp_name();
  if (local.empty()) return std::make_tuple(-1, false, std::string());
  // The local copy keeps the URL's extension.
  size_t last_slash = url.rfind('/');
  size_t last_dot = url.rfind('.');
  if (last_dot != std::string::npos && (last_slash == std::string::npos || last_dot > last_slash)) {
    local += url.substr(last_dot);
  }
  // The file written is the one created private; the bare name stays unused.
  if (!create_temp_file(local)) {
    delete_temp_file(local);
    return std::make_tuple(-1, false, std::string());
  }
  int status = download_url(url, local);
  if (status != 0) {
    delete_temp_file(local);
    return std::make_tuple(status, false, std::string());
  }
  return std::make_tuple(0, true, local);
}

}  // namespace orvane
