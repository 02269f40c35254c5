/*
 * Answers each libcurl progress call with 1, ending the transfer, once quillnet::must_cancel
 * holds, else 0.
 */
#include <cloudvat/cv_cancel.hpp>

#include <util/cancel.hpp>

namespace cloudvat {
namespace internal {

int stopWhenCancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return quillnet::must_cancel() ? 1 : 0;
}

}  // namespace internal
}  // namespace cloudvat
