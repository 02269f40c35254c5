#ifndef ORVANE_CLOUDVAT_CV_CANCEL_HPP
#define ORVANE_CLOUDVAT_CV_CANCEL_HPP

// Ends a libcurl transfer when the running command is cancelled
// (quillnet::must_cancel). Data callbacks poll the flag only when data
// arrives; libcurl calls a progress callback about once a second even while
// nothing moves, so with this one a stalled transfer ends too.

#include <curl/curl.h>

namespace cloudvat {
namespace internal {

// For CURLOPT_XFERINFOFUNCTION (with CURLOPT_NOPROGRESS off): the transfer
// fails with CURLE_ABORTED_BY_CALLBACK once a cancellation is asked for.
int stopWhenCancelled(void* unused, curl_off_t downloadTotal, curl_off_t downloaded,
                      curl_off_t uploadTotal, curl_off_t uploaded);

}  // namespace internal
}  // namespace cloudvat

#endif
