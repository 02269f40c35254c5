#ifndef ORVANE_CLOUDVAT_WEB_DOWNLOADER_HPP
#define ORVANE_CLOUDVAT_WEB_DOWNLOADER_HPP

// Fetches read-only inputs named by URL into local files.

#include <string>
#include <tuple>

namespace orvane {

// (status, is temporary, local path): a local path or a usable "file://"
// path comes back as it is (status 0, not temporary); anything else is
// fetched whole into a new temporary file.
std::tuple<int, bool, std::string> download_url(std::string url);
// Fetches url into local_file; the status (0 on success).
int download_url(std::string url, std::string local_file);
// Text of a transfer status.
std::string get_curl_error_string(int status);

}  // namespace orvane

#endif
