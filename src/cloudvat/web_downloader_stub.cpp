// Web transfers without a transfer client: every fetch reports an
// unsupported protocol. The remote-storage layer replaces this file.

#include <cloudvat/web_downloader.hpp>

#include <curl/curl.h>

namespace orvane {

int download_url(std::string, std::string) { return CURLE_UNSUPPORTED_PROTOCOL; }

std::string get_curl_error_string(int status) {
  return curl_easy_strerror(static_cast<CURLcode>(status));
}

}  // namespace orvane
