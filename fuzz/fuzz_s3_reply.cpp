// Object-store replies of arbitrary bytes: header lines, then a body fed in
// chunks, through the request classes' callbacks, then completion and the
// judgement of the reply. Input: byte 0 picks the request class, byte 1 the
// chunk size; the rest is the header block, "\r\n\r\n" and the body.
#include <cstdint>
#include <string>
#include <vector>

#include <cloudvat/cv_requests.hpp>

namespace {

struct Sink : cloudvat::CvObjectEnum, cloudvat::CvMultipartUploadEnum, cloudvat::CvGetResponseLoader {
  bool onObject(const cloudvat::CvObject&) override { return true; }
  bool onUpload(const cloudvat::CvMultipartUpload&) override { return true; }
  size_t onLoad(const void*, size_t size, int64_t) override { return size / 2 * 2; }
};

void feed(cloudvat::CvRequest& r, const std::string& headers, const std::string& body, size_t chunk) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    end = end == std::string::npos ? headers.size() : end + 1;
    std::string line = headers.substr(at, end - at);
    if (cloudvat::CvRequest::handleHeader(&line[0], 1, line.size(), &r) != line.size()) return;
    at = end;
  }
  for (size_t i = 0; i < body.size(); i += chunk) {
    std::string piece = body.substr(i, chunk);
    if (cloudvat::CvRequest::handleBody(&piece[0], 1, piece.size(), &r) != piece.size()) {
      break;
    }
  }
  try {
    cloudvat::handleErrors(r.complete(CURLE_OK));
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t split = text.find("\r\n\r\n");
  std::string headers = split == std::string::npos ? text : text.substr(0, split + 2);
  std::string body = split == std::string::npos ? std::string() : text.substr(split + 4);
  size_t chunk = 1 + data[1] % 64;
  Sink sink;
  std::vector<cloudvat::CvBucket> buckets;
  switch (data[0] % 6) {
    case 0: { cloudvat::CvListObjectsRequest r("p", &sink, cloudvat::CvStorS3); feed(r, headers, body, chunk); break; }
    case 1: { cloudvat::CvListObjectsRequest r("p", &sink, cloudvat::CvStorWalrus); feed(r, headers, body, chunk); break; }
    case 2: { cloudvat::CvListBucketsRequest r(&buckets); feed(r, headers, body, chunk); break; }
    case 3: { cloudvat::CvListMultipartUploadsRequest r("p", &sink); feed(r, headers, body, chunk); break; }
    case 4: { cloudvat::CvCompleteMultipartUploadRequest r("k"); feed(r, headers, body, chunk); break; }
    default: { cloudvat::CvGetRequest r("k", &sink); feed(r, headers, body, chunk); break; }
  }
  return 0;
}
