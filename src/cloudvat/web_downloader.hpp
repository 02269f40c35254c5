#ifndef ORVANE_CLOUDVAT_WEB_DOWNLOADER_HPP
#define ORVANE_CLOUDVAT_WEB_DOWNLOADER_HPP

// Fetches read-only inputs named by URL into local files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

namespace orvane {

// A transfer that delivers less than one byte a second for this many seconds
// ends with an error instead of hanging ("ORVANE_WEB_DOWNLOAD_STALL_SECONDS").
extern int64_t WEB_DOWNLOAD_STALL_SECONDS;

// (status, is temporary, local path): a local path or a usable "file://"
// path comes back as it is (status 0, not temporary); anything else is
// fetched whole into a new temporary file, which is deleted on failure.
// A failure's text for a person goes to *reason when given: the HTTP status
// of an error reply ("HTTP 404") or libcurl's detail of what failed.
// Redirections are followed up to 20 times, never from "https" or "ftps" to
// a plain protocol.
std::tuple<int, bool, std::string> download_url(std::string url, std::string* reason = nullptr);
// Fetches url into local_file; the status (0 on success, a transfer status,
// a system error number, or -1).
int download_url(std::string url, std::string local_file, std::string* reason = nullptr);
// Writes one chunk of a transfer to `file`; 0 stops the transfer.
size_t download_callback(void* data, size_t size, size_t count, void* file);
// Text of a transfer status.
std::string get_curl_error_string(int status);

// The extension that the local copy of `url` keeps: '.' and the text after
// the last '.' of the last path segment of the parsed name, when that is one
// to 8 letters and digits; else empty (also for a name that does not parse,
// whose path may lie inside its credentials).
std::string get_url_extension(const std::string& url);

}  // namespace orvane

#endif
