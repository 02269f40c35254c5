#include <cloudvat/web_downloader.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <curl/curl.h>

#include <cloudvat/async_curl.hpp>
#include <cloudvat/cv_settings.hpp>
#include <cloudvat/cv_transport.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <globals/globals.hpp>
#include <logger/logger.hpp>
#include <util/cancel.hpp>

namespace orvane {

int64_t WEB_DOWNLOAD_STALL_SECONDS = 60;
REGISTER_GLOBAL_WITH_CHECKS(int64_t, WEB_DOWNLOAD_STALL_SECONDS, true,
                            [](int64_t seconds) { return seconds > 0; });

namespace {
const std::string FILE_PREFIX = "file://";
const size_t MAX_EXTENSION_LENGTH = 16;

bool usable_in_place(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Anything but a regular file is left to the file layer, which refuses
  // it; a trial open of a FIFO would wait for a writer.
  if (!S_ISREG(st.st_mode)) return true;
  std::ifstream probe(path);
  return probe.good();
}

bool extension_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

struct easy_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Every option is checked: a transfer with a missing safety option must not run.
CURLcode configure(CURL* handle, const std::string& url, FILE* file, const std::string& ca_file) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };
  set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &download_callback));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, file));
  // Only the protocols of read-only inputs; a redirection never leads to a
  // local file.
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file"));
  set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps"));
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(WEB_DOWNLOAD_STALL_SECONDS)));
  if (!ca_file.empty()) {
    // The CA file of the object-store settings (CLOUDVAT_CA_FILE) is trusted
    // beside libcurl's default store.
    set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &cloudvat::addCaFile));
    set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(ca_file.c_str())));
  }
  return code;
}
}  // namespace

std::string get_url_extension(const std::string& url) {
  size_t scheme = url.find("://");
  size_t path_begin = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path_begin == std::string::npos) return "";
  size_t path_end = url.find_first_of("?#", path_begin);
  std::string path = url.substr(path_begin, path_end == std::string::npos ? std::string::npos
                                                                           : path_end - path_begin);
  std::string segment = path.substr(path.rfind('/') + 1);
  size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = segment.substr(dot);
  if (extension.size() > MAX_EXTENSION_LENGTH) return "";
  for (char c : extension) {
    if (!extension_char(c)) return "";
  }
  return extension;
}

std::tuple<int, bool, std::string> download_url(std::string url) {
  if (url.find("://") == std::string::npos) return std::make_tuple(0, false, url);
  if (url.compare(0, FILE_PREFIX.size(), FILE_PREFIX) == 0) {
    std::string path = url.substr(FILE_PREFIX.size());
    if (usable_in_place(path)) return std::make_tuple(0, false, path);
  }
  std::string local = get_temp_name();
  if (local.empty()) return std::make_tuple(-1, false, std::string());
  local += get_url_extension(url);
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

int download_url(std::string url, std::string local_file) {
  // libcurl's process-wide set-up is shared with the object-store client.
  try {
    cloudvat::internal::globalInit();
  } catch (const std::exception&) {
    return CURLE_FAILED_INIT;
  }
  std::unique_ptr<CURL, easy_deleter> handle(curl_easy_init());
  LOG_STREAM(LOG_INFO) << "Downloading " << sanitize_url(url) << " to " << local_file << std::endl;
  if (!handle) return -1;
  // The copy is private to this user, like every temporary file.
  int fd = ::open(local_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    LOG_STREAM(LOG_ERROR) << "Cannot create " << local_file << ": " << std::strerror(error)
                          << std::endl;
    return error;
  }
  const std::string ca_file = cloudvat::CvSettings::current().caFile;
  CURLcode result = configure(handle.get(), url, file, ca_file);
  if (result == CURLE_OK) result = curl_easy_perform(handle.get());
  // A copy whose last bytes never reached the disk must not pass for whole.
  bool flushed = std::fflush(file) == 0;
  bool closed = std::fclose(file) == 0;
  if (result == CURLE_OK && !(flushed && closed)) {
    LOG_STREAM(LOG_ERROR) << "Unexpected failure encountered writing to " << local_file
                          << std::endl;
    result = CURLE_WRITE_ERROR;
  }
  if (result != CURLE_OK) {
    LOG_STREAM(LOG_ERROR) << "Failed to download " << sanitize_url(url) << ": "
                          << curl_easy_strerror(result) << std::endl;
  }
  return static_cast<int>(result);
}

size_t download_callback(void* data, size_t size, size_t count, void* file) {
  size_t written = std::fwrite(data, size, count, static_cast<FILE*>(file));
  if (quillnet::must_cancel()) {
    LOG_STREAM(LOG_INFO) << "Download cancelled by user.\n" << std::endl;
    return 0;
  }
  return written;
}

std::string get_curl_error_string(int status) {
  if (status < 0) return "The download could not be started";
  return curl_easy_strerror(static_cast<CURLcode>(status));
}

}  // namespace orvane
