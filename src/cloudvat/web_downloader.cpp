#include <cloudvat/web_downloader.hpp>

#include <fcntl.h>
#include <strings.h>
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
#include <fileio/fs_utils.hpp>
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
const size_t MAX_EXTENSION_LENGTH = 8;

// 0 when the local path can be read in place, else the system's error.
int local_read_error(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  // Anything but a regular file is left to the file layer, which refuses
  // it; a trial open of a FIFO would wait for a writer.
  if (!S_ISREG(st.st_mode)) return 0;
  errno = 0;
  std::ifstream probe(path);
  if (probe.good()) return 0;
  return errno != 0 ? errno : EACCES;
}

// Only a name that the parse takes for a web name reaches the transfer
// library, which would read other names its own way. The status, with the
// reason in *reason; 0 for a web name.
int refusal_unless_web(const fileio::location& loc, std::string* reason) {
  if (loc.kind == fileio::storage_kind::web) return 0;
  *reason = loc.kind == fileio::storage_kind::unparsed ? "Malformed URL" : "Not a web name";
  return CURLE_UNSUPPORTED_PROTOCOL;
}

struct easy_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

const long MAX_REDIRECTS = 20;

// A transfer that begins encrypted stays encrypted through its redirections.
bool is_encrypted_transfer(const std::string& url) {
  const std::string scheme = fileio::get_protocol(url);
  return scheme == "https" || scheme == "ftps";
}

// Keeps the Location header of the latest reply that carried one: the target
// of a redirection, which the library does not report when it refuses to
// follow it.
size_t keep_location(char* data, size_t size, size_t count, void* location) {
  const size_t length = size * count;
  const size_t name_length = std::strlen("location:");
  if (length > name_length && strncasecmp(data, "location:", name_length) == 0) {
    std::string value(data + name_length, length - name_length);
    const size_t begin = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t\r\n");
    *static_cast<std::string*>(location) =
        begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
  }
  return length;
}

// Every option is checked: a transfer with a missing safety option must not run.
CURLcode configure(CURL* handle, const std::string& url, FILE* file, X509_STORE* trust,
                   char* error_buffer, std::string* location) {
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
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &keep_location));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(location)));
  // Only the protocols of web inputs (local names never come here); a
  // redirection never leads from an encrypted transfer to a plain one.
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps"));
  set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                       is_encrypted_transfer(url) ? "https,ftps" : "http,https,ftp,ftps"));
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

// The host of a web name when the name's shown form hides it (the host may
// then be part of a credential, as in "https://TOK/EN@host/t"); else empty.
std::string hidden_host(const std::string& url) {
  const fileio::location loc = fileio::parse_location(url);
  if (loc.host.empty()) return "";
  const size_t host_at = loc.scheme.size() + std::string("://").size();
  return loc.shown.compare(host_at, loc.host.size(), loc.host) == 0 ? "" : loc.host;
}

// The library's own words for a failure: its detail when that quotes no URL
// (a URL there is spelled as the library or a server spelled it, not as
// this system shows names) and no host that the name's shown form hides,
// else the text of its code.
std::string library_words(CURLcode result, const char* error_buffer,
                          const std::string& hidden = "") {
  const std::string detail = error_buffer;
  if (!detail.empty() && detail.find("://") == std::string::npos &&
      (hidden.empty() || detail.find(hidden) == std::string::npos)) {
    return detail;
  }
  return curl_easy_strerror(result);
}

// What went wrong, for a person: the HTTP status of an error reply, a
// refused redirection, else the library's words.
std::string failure_reason(CURL* handle, CURLcode result, const char* error_buffer,
                           const std::string& url, const std::string& location) {
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
      return "HTTP " + std::to_string(status);
  }
  // After a redirection, an unusable protocol or URL is that of its target.
  long redirects = 0;
  if ((result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) &&
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0) {
    // Only a web name is shown, in the form its parse gives; any other name
    // may hold what a web name's parse would hide.
    const bool web_target =
        fileio::parse_location(location).kind == fileio::storage_kind::web;
    return "a redirection to " +
           (web_target ? sanitize_url(location) : std::string("a name that is no web input")) +
           " was refused (" + library_words(result, error_buffer) + ")";
  }
  return library_words(result, error_buffer, hidden_host(url));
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
  std::string unused;
  if (!reason) reason = &unused;
  const fileio::location loc = fileio::parse_location(url);
  if (loc.kind == fileio::storage_kind::local) {
    // A local name is read in place or not at all; it is never fetched.
    if (fileio::is_plain_path(loc)) return std::make_tuple(0, false, url);
    const int error = local_read_error(loc.path);
    if (error == 0) return std::make_tuple(0, false, loc.path);
    *reason = std::strerror(error);
    return std::make_tuple(int(CURLE_FILE_COULDNT_READ_FILE), false, std::string());
  }
  if (int refused = refusal_unless_web(loc, reason)) {
    return std::make_tuple(refused, false, std::string());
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
  if (int refused = refusal_unless_web(fileio::parse_location(url), reason)) {
    LOG_STREAM(LOG_ERROR) << "Failed to download " << sanitize_url(url) << ": " << *reason
                          << std::endl;
    return refused;
  }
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
  std::string location;
  CURLcode result = configure(handle.get(), url, file, trust, error_buffer, &location);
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
    *reason = quillnet::must_cancel()
                  ? "Download cancelled by user."
                  : failure_reason(handle.get(), result, error_buffer, url, location);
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
