#ifndef ORVANE_CLOUDVAT_CV_CONNECTION_HPP
#define ORVANE_CLOUDVAT_CV_CONNECTION_HPP

// One object-store endpoint with one set of credentials and one libcurl easy
// handle, reused by every request so that the TCP and TLS connection stays
// open between them. Requests run one at a time on the calling thread; a
// connection belongs to one thread at a time.
//
//   cloudvat::CvConfig config;
//   config.accKey = id; config.secKey = secret; config.host = "127.0.0.1:9000";
//   cloudvat::CvConnection c(config);
//   c.put("bucket", "dir/a.csv", data, size);
//   cloudvat::CvGetResponse got;
//   c.get("bucket", "dir/a.csv", buffer, capacity, &got);  // got.loadedContentLength -1: missing
//
// Every failure is a CvException "The '<operation>' operation for '<subject>'
// failed. <reason>", or std::bad_alloc.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cloudvat/cv_exception.hpp>
#include <cloudvat/cv_settings.hpp>
#include <cloudvat/cv_signing.hpp>
#include <cloudvat/cv_types.hpp>

namespace cloudvat {

class AsyncMan;
class CvRequest;
class CvPutRequest;
namespace internal {
class AsyncCurl;
}

class CvConnection {
 public:
  explicit CvConnection(const CvConfig& config);
  ~CvConnection();
  CvConnection(const CvConnection&) = delete;
  CvConnection& operator=(const CvConnection&) = delete;

  // Limit on a whole request, default 120000 ms.
  void setTimeout(long ms) { timeoutMs_ = ms; }
  // With a positive stall time, requests that move an object's body (GET and
  // PUT of objects and parts) have no whole-request limit, which a large
  // object may need, but fail when they move less than one byte a second for
  // that many seconds, such as a store that sends the headers and then
  // nothing. Other requests keep the whole-request limit. Default 0: no stall
  // rule, every request has the whole-request limit.
  void setStallTime(long seconds) { stallSeconds_ = seconds; }
  // Limit on connecting, default 30000 ms.
  void setConnectTimeout(long ms) { connectTimeoutMs_ = ms; }

  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& region() const { return region_; }

  // "https://host[:port]/" (Walrus: ".../services/Walrus/") for a config.
  static std::string makeBaseUrl(const CvConfig& config, const CvSettings& settings);
  // The region of a regional S3 host ("s3-<region>.<default suffix>"), else empty.
  static std::string makeRegion(const CvConfig& config, const CvSettings& settings);

  // Builds the URL of bucket/escaped key + query and prepares the request.
  void init(CvRequest& request, const char* bucket, const char* key, const char* query,
            const char* contentType, uint32_t cacheMaxAge, bool makePublic, bool useSrvEncrypt);
  // Sets every transfer option, signs, installs the header list.
  void prepare(CvRequest& request, const char* bucket, const char* resourceKey,
               const char* contentType, uint32_t cacheMaxAge, bool makePublic,
               bool useSrvEncrypt);

  // ---- objects ----
  void put(const char* bucket, const char* key, const void* data, uint64_t size,
           const char* contentType = nullptr, uint32_t cacheMaxAge = CV_NO_CACHE_CONTROL,
           bool makePublic = false, bool useSrvEncrypt = false, CvPutResponse* response = nullptr);
  // The uploader must deliver exactly `size` bytes.
  void put(const char* bucket, const char* key, CvPutRequestUploader* uploader, uint64_t size,
           const char* contentType = nullptr, uint32_t cacheMaxAge = CV_NO_CACHE_CONTROL,
           bool makePublic = false, bool useSrvEncrypt = false, CvPutResponse* response = nullptr);
  void get(const char* bucket, const char* key, CvGetResponseLoader* loader,
           CvGetResponse* response = nullptr);
  void get(const char* bucket, const char* key, void* buffer, uint64_t capacity,
           CvGetResponse* response = nullptr);
  // Deleting a missing object succeeds.
  void del(const char* bucket, const char* key, CvDelResponse* response = nullptr);
  // Deletes every object whose key begins with prefix.
  void delAll(const char* bucket, const char* prefix, int maxKeysInBatch = 1000);

  // ---- listings ----
  void listObjects(const char* bucket, const char* prefix, const char* marker,
                   const char* delimiter, int maxKeys, CvObjectEnum* target,
                   CvListObjectsResponse* response = nullptr);
  void listObjects(const char* bucket, const char* prefix, const char* marker,
                   const char* delimiter, int maxKeys, std::vector<CvObject>& target,
                   CvListObjectsResponse* response = nullptr);
  void listAllObjects(const char* bucket, const char* prefix, const char* delimiter,
                      CvObjectEnum* target, int maxKeysInBatch = 1000);
  void listAllObjects(const char* bucket, const char* prefix, const char* delimiter,
                      std::vector<CvObject>& target, int maxKeysInBatch = 1000);

  // ---- buckets ----
  void createBucket(const char* bucket, bool makePublic = false);
  void delBucket(const char* bucket);
  void listAllBuckets(std::vector<CvBucket>& buckets);

  // ---- multipart uploads ----
  void initiateMultipartUpload(const char* bucket, const char* key,
                               const char* contentType = nullptr,
                               uint32_t cacheMaxAge = CV_NO_CACHE_CONTROL, bool makePublic = false,
                               bool useSrvEncrypt = false,
                               CvInitiateMultipartUploadResponse* response = nullptr);
  void putPart(const char* bucket, const char* key, const char* uploadId, uint32_t partNumber,
               const void* data, uint64_t size, CvPutResponse* response = nullptr);
  void putPart(const char* bucket, const char* key, const char* uploadId, uint32_t partNumber,
               CvPutRequestUploader* uploader, uint64_t size, CvPutResponse* response = nullptr);
  void completeMultipartUpload(const char* bucket, const char* key, const char* uploadId,
                               const CvPutResponse* parts, size_t count,
                               CvCompleteMultipartUploadResponse* response = nullptr);
  void abortMultipartUpload(const char* bucket, const char* key, const char* uploadId,
                            CvDelResponse* response = nullptr);
  void listMultipartUploads(const char* bucket, const char* prefix, const char* keyMarker,
                            const char* uploadIdMarker, const char* delimiter, int maxUploads,
                            CvMultipartUploadEnum* target,
                            CvListMultipartUploadsResponse* response = nullptr);
  void listMultipartUploads(const char* bucket, const char* prefix, const char* keyMarker,
                            const char* uploadIdMarker, const char* delimiter, int maxUploads,
                            std::vector<CvMultipartUpload>& target,
                            CvListMultipartUploadsResponse* response = nullptr);
  void listAllMultipartUploads(const char* bucket, const char* prefix, const char* delimiter,
                               CvMultipartUploadEnum* target, int maxUploadsInBatch = 1000);
  void listAllMultipartUploads(const char* bucket, const char* prefix, const char* delimiter,
                               std::vector<CvMultipartUpload>& target,
                               int maxUploadsInBatch = 1000);
  void abortAllMultipartUploads(const char* bucket, const char* prefix,
                                int maxUploadsInBatch = 1000);

  // ---- asynchronous requests (cloudvat/async_loop.hpp) ----
  // Each starts a request on a loop of the manager and returns true at once;
  // the buffers must stay valid until the request is completed or cancelled.
  // A connection has at most one pending request: pending a second one
  // throws. The matching complete operation waits for it, judges it as the
  // synchronous operation does and frees it, whatever the outcome.
  bool pendPut(AsyncMan* manager, const char* bucket, const char* key, const void* data,
               uint64_t size, bool makePublic = false, bool useSrvEncrypt = false);
  bool pendGet(AsyncMan* manager, const char* bucket, const char* key, void* buffer,
               uint64_t capacity);
  bool pendDel(AsyncMan* manager, const char* bucket, const char* key);
  void completePut(CvPutResponse* response = nullptr);
  void completeGet(CvGetResponse* response = nullptr);
  void completeDel(CvDelResponse* response = nullptr);
  bool isAsyncPending() const { return pending_ != nullptr; }
  // A request is pending and its transfer has finished.
  bool isAsyncCompleted() const;
  // Cancels and frees the pending request, if any, once the loop let go of it.
  void cancelAsync();
  // Index of a connection (count at most 64; null entries and connections
  // with nothing pending are passed over) whose pending request has finished,
  // testing from startFrom on in turn, or -1 when timeoutMs passes first.
  static int waitAny(CvConnection* const* connections, size_t count, size_t startFrom,
                     uint32_t timeoutMs);

 private:
  void putCore(CvPutRequest& request, const char* bucket, const char* key, const char* uploadId,
               uint32_t partNumber, const char* contentType, uint32_t cacheMaxAge,
               bool makePublic, bool useSrvEncrypt, CvPutResponse* response);
  void delCore(const char* bucket, const char* key, const char* query);
  void pend(AsyncMan* manager, std::unique_ptr<CvRequest> request);
  // Waits for the pending request of the operation's kind, judges its reply
  // and frees it.
  template <class Pending, class Judge>
  void completePending(const char* operation, Judge judge);

  std::string accKey_;
  std::string secKey_;
  std::string baseUrl_;
  std::string region_;
  CvStorType storType_;
  bool isHttps_;
  std::string proxy_;
  std::string sslCertFile_;
  std::string settingsCaFile_;  // CLOUDVAT_CA_FILE, trusted with the built-in roots
  char errorBuffer_[256];
  std::unique_ptr<internal::AsyncCurl> curl_;
  std::unique_ptr<CvRequest> pending_;  // the asynchronous request, if any
  long timeoutMs_ = 120000;
  long connectTimeoutMs_ = 30000;
  long stallSeconds_ = 0;
};

// Appends "?name=value" (first part) or "&name=value" with the value escaped;
// a null value adds nothing.
void appendQueryPart(std::string& url, const char* name, const char* value, bool* first);

}  // namespace cloudvat

#endif
