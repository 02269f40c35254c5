/*
 * Holds the process-wide stall limits in atomics, so any thread may change them. Each call applies
 * the value read at that moment to one connection: a positive count becomes a stall time, and
 * anything else clears the whole-request limit.
 */
#include <cloudvat/cv_transfer_limits.hpp>

#include <cloudvat/cv_connection.hpp>

namespace cloudvat {

std::atomic<int64_t> UPLOAD_TIMEOUT{60};
std::atomic<int64_t> DOWNLOAD_TIMEOUT{60};

namespace {
void limit(CvConnection& connection, int64_t seconds) {
  if (seconds > 0) {
    connection.setStallTime(static_cast<long>(seconds));
  } else {
    connection.setTimeout(0);  // no limit
  }
}
}  // namespace

void set_upload_timeout(int64_t seconds) { UPLOAD_TIMEOUT = seconds; }
void set_download_timeout(int64_t seconds) { DOWNLOAD_TIMEOUT = seconds; }

void limit_upload(CvConnection& connection) { limit(connection, UPLOAD_TIMEOUT.load()); }
void limit_download(CvConnection& connection) { limit(connection, DOWNLOAD_TIMEOUT.load()); }

}  // namespace cloudvat
