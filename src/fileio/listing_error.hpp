#ifndef ORVANE_FILEIO_LISTING_ERROR_HPP
#define ORVANE_FILEIO_LISTING_ERROR_HPP

// Why a name lists nothing. The listings of fs_utils.hpp report a failing
// store as an empty listing; a caller that found nothing asks here whether
// the store itself refused.

#include <string>

namespace orvane {
namespace fileio {

/// For an object-store name: the store's own error when listing the name
/// fails (a wrong key, a missing bucket, an unreachable store), with the
/// name's access key id and secret key removed from it. Empty when the
/// listing succeeds (the name then really denotes nothing) and for names of
/// other storage. "Malformed URL" for a name that does not parse, which is
/// opened and listed by nothing.
std::string listing_error(const std::string& path);

}  // namespace fileio
}  // namespace orvane

#endif
