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

// (status, is temporary, local path), decided from the name's parse: a plain
// local path comes back as it is, a "file://" name as its path when that can
// be read (status 0, not temporary; else libcurl's status for a file that
// cannot be read); a web name is fetched whole into a new temporary file,
// which is deleted on failure; any other name is refused with libcurl's
// status for an unsupported protocol and reaches no transfer.
// A failure's text for a person goes to *reason when given: the HTTP status
// of an error reply ("HTTP 404"), a refused redirection, or libcurl's detail
// of what failed when that quotes no URL; a name in it is always shown as
// sanitize_url shows it.
// Redirections are followed up to 20 times, never from "https" or "ftps"
// (in any letter case) to a plain protocol.
std::tuple<int, bool, std::string> download_url(std::string url, std::string* reason = nullptr);
// Fetches the web name url into local_file; the status (0 on success, a
// transfer status, a system error number, or -1).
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
