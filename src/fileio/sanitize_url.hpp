#ifndef ORVANE_FILEIO_SANITIZE_URL_HPP
#define ORVANE_FILEIO_SANITIZE_URL_HPP

#include <string>

namespace orvane {

// Returns a form of the name that may be shown in a message or a log line:
// object-store names (scheme in any letter case) lose their key id and secret,
// also when the credentials end with '@' instead of ':'; any other
// "scheme://user:password@host" name loses its user part, and the values of
// signature and credential parameters in its query are hidden. Leading white
// space is kept and does not hide the scheme. Never fails.
std::string sanitize_url(std::string url);

}  // namespace orvane

#endif
