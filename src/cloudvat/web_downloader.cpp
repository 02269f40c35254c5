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
#include <cloudvat/cv_exception.hpp>
#include <cloudvat/cv_settings.hpp>
#include <cloudvat/cv_transport.hpp>
#include <cloudvat/cv_cancel.hpp>
#include <fileio/location.hpp>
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
const size_t MAX_EXTENSION_LENGTH = 8;

bool usable_in_place(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Anything but a regular file is left to the file layer, which refuses
  // it; a trial open of a FIFO would wait for a writer.
  if (!S_ISREG(st.st_mode)) return true;
  std::ifstream probe(path);
  return probe.good();
}

struct easy_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

const long MAX_REDIRECTS = 20;

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Every option is checked: a transfer with a missing safety option must not run.
CURLcode configure(CURL* handle, const std::string& url, FILE* file, X509_STORE* trust,
                   char* error_buffer) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };
  set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  set(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &download_callback));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, file));
  // Only the protocols of read-only inputs; a redirection never leads to a
  // local file, nor from an encrypted transfer to a plain one.
  bool secure = starts_with(url, "https://") || starts_with(url, "ftps://");
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file"));
  set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                       secure ? "https,ftps" : "http,https,ftp,ftps"));
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  // A cancelled run ends the download, also one from a stalled server.
  set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &cloudvat::internal::stopWhenCancelled));
  set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(WEB_DOWNLOAD_STALL_SECONDS)));
  // The system's store and the CA file of the object-store settings
  // (CLOUDVAT_CA_FILE), read once per process; libcurl reads none itself.
  set(curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &cloudvat::useTrustStore));
  set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust)));
  return code;
}

// What went wrong, for a person: the HTTP status of an error reply, else
// libcurl's detail of the failure, else the text of its code.
std::string failure_reason(CURL* handle, const std::string& url, CURLcode result,
                           const char* error_buffer) {
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
      return "HTTP " + std::to_string(status);
  }
  if (result == CURLE_UNSUPPORTED_PROTOCOL) {
    // A redirection leaves the refused target as the effective URL.
    char* target = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &target);
    if (target && url != target)
      return "a redirection to " + sanitize_url(target) + " was refused (" +
             (*error_buffer ? error_buffer : curl_easy_strerror(result)) + ")";
  }
  return *error_buffer ? error_buffer : curl_easy_strerror(result);
}
}  // namespace

std::string get_url_extension(const std::string& url) {
  // Only the path of a name that parses is looked at: the rest of a name may
  // hold its credentials.
  const fileio::location loc = fileio::parse_location(url);
  if (loc.kind != fileio::storage_kind::web && loc.kind != fileio::storage_kind::local) return "";
  const std::string segment = loc.path.substr(loc.path.rfind('/') + 1);
  const size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string extension = segment.substr(dot + 1);
  if (extension.empty() || extension.size() > MAX_EXTENSION_LENGTH) return "";
  for (char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  }
  return "." + extension;
}

std::tuple<int, bool, std::string> download_url(std::string url, std::string* reason) {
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
    if (reason) *reason = "Cannot create " + local;
    return std::make_tuple(-1, false, std::string());
  }
  int status = download_url(url, local, reason);
  if (status != 0) {
    delete_temp_file(local);
    return std::make_tuple(status, false, std::string());
  }
  return std::make_tuple(0, true, local);
}

int download_url(std::string url, std::string local_file, std::string* reason) {
  std::string unused;
  if (!reason) reason = &unused;
  // libcurl's process-wide set-up is shared with the object-store client,
  // and so is the trusted store.
  X509_STORE* trust = nullptr;
  try {
    cloudvat::internal::globalInit();
    trust = cloudvat::sharedTrustStore(cloudvat::CvSettings::current().caFile, false);
  } catch (const cloudvat::CvException& e) {
    *reason = e.what();
    LOG_STREAM(LOG_ERROR) << "Failed to download " << sanitize_url(url) << ": " << *reason
                          << std::endl;
    return CURLE_SSL_CACERT_BADFILE;
  } catch (const std::exception& e) {
    *reason = e.what();
    return CURLE_FAILED_INIT;
  }
  std::unique_ptr<CURL, easy_deleter> handle(curl_easy_init());
  LOG_STREAM(LOG_INFO) << "Downloading " << sanitize_url(url) << " to " << local_file << std::endl;
  if (!handle) {
    *reason = "The download could not be started";
    return -1;
  }
  // The copy is private to this user, like every temporary file.
  int fd = ::open(local_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    *reason = "Cannot create " + local_file + ": " + std::strerror(error);
    LOG_STREAM(LOG_ERROR) << *reason << std::endl;
    return error;
  }
  char error_buffer[CURL_ERROR_SIZE] = "";
  CURLcode result = configure(handle.get(), url, file, trust, error_buffer);
  if (result == CURLE_OK) result = curl_easy_perform(handle.get());
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    // Cancelled before data came (a server that stalls): reported as a
    // cancellation seen by the write callback is.
    LOG_STREAM(LOG_INFO) << "Download cancelled by user.\n" << std::endl;
    result = CURLE_WRITE_ERROR;
  }
  // A copy whose last bytes never reached the disk must not pass for whole.
  bool flushed = std::fflush(file) == 0;
  bool closed = std::fclose(file) == 0;
  if (result == CURLE_OK && !(flushed && closed)) {
    *reason = "Unexpected failure encountered writing to " + local_file;
    LOG_STREAM(LOG_ERROR) << *reason << std::endl;
    result = CURLE_WRITE_ERROR;
  } else if (result != CURLE_OK) {
    *reason = quillnet::must_cancel() ? "Download cancelled by user."
                                      : failure_reason(handle.get(), url, result, error_buffer);
  }
  if (result != CURLE_OK) {
    LOG_STREAM(LOG_ERROR) << "Failed to download " << sanitize_url(url) << ": " << *reason
                          << std::endl;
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
