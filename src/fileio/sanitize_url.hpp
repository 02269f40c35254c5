#ifndef ORVANE_FILEIO_SANITIZE_URL_HPP
#define ORVANE_FILEIO_SANITIZE_URL_HPP

#include <string>

namespace orvane {

// Returns a form of the name that may be shown in a message or a log line:
// object-store names (scheme in any letter case) lose their key id and secret,
// any other "scheme://user:password@host" name loses its user part, and a
// query that carries a request signature is removed whole.
// Never fails.
std::string sanitize_url(std::string url);

}  // namespace orvane

#endif
