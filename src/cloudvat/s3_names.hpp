#ifndef ORVANE_CLOUDVAT_S3_NAMES_HPP
#define ORVANE_CLOUDVAT_S3_NAMES_HPP

// Pure text functions over object-store names and error texts.

#include <string>
#include <vector>

namespace cloudvat {

// Regional endpoints tried in order after a "PermanentRedirect" answer.
// Every source that uses the list holds its own copy.
static const std::vector<std::string> S3_END_POINTS = {
    "s3-us-west-2.amazonaws.com",      "s3-us-west-1.amazonaws.com",
    "s3-eu-west-1.amazonaws.com",      "s3-ap-southeast-1.amazonaws.com",
    "s3-ap-southeast-2.amazonaws.com", "s3-ap-northeast-1.amazonaws.com",
    "s3-sa-east-1.amazonaws.com"};

// The name without its access key id and secret key; a name that does not
// begin "s3://" comes back unchanged.
std::string sanitize_s3_url(const std::string& url);

// The first known object-store error code found in the message (compared
// case-insensitively), else the message itself.
std::string get_s3_error_code(const std::string& msg);

// True when `text` contains `pattern`, ignoring letter case.
bool contains_ignore_case(const std::string& text, const std::string& pattern);

}  // namespace cloudvat

#endif
