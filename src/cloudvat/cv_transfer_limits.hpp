#ifndef ORVANE_CLOUDVAT_CV_TRANSFER_LIMITS_HPP
#define ORVANE_CLOUDVAT_CV_TRANSFER_LIMITS_HPP

// Process-wide time limits of object-store uploads and downloads, in
// seconds, read once when a transfer starts. A transfer has no limit on its
// whole length, since a large object may take long; it fails when it moves
// less than one byte a second for this many seconds (a store that sends the
// headers and then nothing). 60 at start; 0 or less: no limit at all.
// Listings and deletions keep their connection's whole-request limit.

#include <atomic>
#include <cstdint>

namespace cloudvat {

class CvConnection;

extern std::atomic<int64_t> UPLOAD_TIMEOUT;
extern std::atomic<int64_t> DOWNLOAD_TIMEOUT;

void set_upload_timeout(int64_t seconds);
void set_download_timeout(int64_t seconds);

// Give a transfer's connection the limit in force now.
void limit_upload(CvConnection& connection);
void limit_download(CvConnection& connection);

}  // namespace cloudvat

#endif
