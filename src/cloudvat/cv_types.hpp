#ifndef ORVANE_CLOUDVAT_CV_TYPES_HPP
#define ORVANE_CLOUDVAT_CV_TYPES_HPP

// Settings of a connection, listing records, response records and the
// callback interfaces through which bodies and listings flow.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cloudvat {

enum CvStorType : int32_t { CvStorS3 = 0, CvStorGcs = 1, CvStorWalrus = 2 };

// Read and copied by the connection's constructor.
struct CvConfig {
  const char* accKey = nullptr;       // access key id
  const char* secKey = nullptr;       // secret key, only ever the HMAC key
  const char* host = nullptr;         // null or empty: the storage type's default host
  const char* port = nullptr;         // null or empty: the scheme's port (Walrus: 8773)
  bool isHttps = true;
  CvStorType storType = CvStorS3;
  const char* proxy = nullptr;        // null or empty: none
  // null or empty: the system's trust store plus the built-in roots (plus the
  // CLOUDVAT_CA_FILE of the settings); "none": no peer verification (logged);
  // otherwise the name of a CA file.
  const char* sslCertFile = nullptr;
};

struct CvObject {
  std::string key;           // object key, or a common prefix
  std::string lastModified;  // as sent
  std::string etag;          // without quotes
  int64_t size = -1;         // -1: the entry had no Size
  bool isDir = false;        // a common prefix
};

struct CvBucket {
  std::string name;
  std::string creationDate;
};

struct CvMultipartUpload {
  std::string key;
  std::string uploadId;
  bool isDir = false;
};

struct CvGetResponse {
  int64_t loadedContentLength = 0;  // -1: the object does not exist
  bool isTruncated = false;         // the loader accepted fewer bytes than offered
  std::string etag;
};

struct CvPutResponse {
  uint32_t partNumber = 0;  // set by putPart only
  std::string etag;
};

struct CvDelResponse {};

struct CvListObjectsResponse {
  bool isTruncated = false;
  std::string nextMarker;
};

struct CvListMultipartUploadsResponse {
  bool isTruncated = false;
  std::string nextKeyMarker;
  std::string nextUploadIdMarker;
};

struct CvInitiateMultipartUploadResponse {
  std::string uploadId;
};

struct CvCompleteMultipartUploadResponse {
  std::string etag;
};

// Receives a successful GET body chunk by chunk; total is the reply's
// Content-Length or 0. Accepting fewer bytes than offered ends the transfer.
class CvGetResponseLoader {
 public:
  virtual size_t onLoad(const void* data, size_t size, int64_t total) = 0;
};

// Fills at most size bytes of a request body; 0 ends it.
class CvPutRequestUploader {
 public:
  virtual size_t onUpload(void* buffer, size_t size) = 0;
};

// Receives each listed object or common prefix; false aborts the listing.
class CvObjectEnum {
 public:
  virtual bool onObject(const CvObject& object) = 0;
};

class CvMultipartUploadEnum {
 public:
  virtual bool onUpload(const CvMultipartUpload& upload) = 0;
};

// Copies a body into a caller's buffer while room is left.
class CvGetResponseBufferLoader : public CvGetResponseLoader {
 public:
  CvGetResponseBufferLoader(void* buffer, size_t capacity);
  size_t onLoad(const void* data, size_t size, int64_t total) override;
  size_t loaded() const { return offset_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t offset_ = 0;
};

// Hands out a caller's bytes from a running offset.
class CvPutRequestBufferUploader : public CvPutRequestUploader {
 public:
  CvPutRequestBufferUploader(const void* data, size_t size) { setUpload(data, size); }
  size_t onUpload(void* buffer, size_t size) override;
  void setUpload(const void* data, size_t size);

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t offset_ = 0;
};

}  // namespace cloudvat

#endif
