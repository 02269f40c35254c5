// The operations of a connection: objects, listings, buckets and multipart
// uploads. Each builds its request, runs it, judges the reply and wraps any
// failure in a summary naming the operation and its subject.

#include <cloudvat/cv_connection.hpp>

#include <string>

#include <cloudvat/cv_requests.hpp>

namespace cloudvat {

namespace {

// An XML error reply whose Code says that the object does not exist.
bool isMissing(const CvResponseDetails& d) {
  // judgeGet and judgeDel both turn these codes into success, so a code added here changes what
  // both report.
  return d.status == CvStatusErrorDetails &&
         (d.errorCode == "NoSuchKey" || d.errorCode == "NoSuchEntity");
}

// Gathers listed entries into a vector through either enum interface. An entry of the other kind
// is passed over, and true is returned in every case so that the listing goes on.
template <class Record>
class ArrayCollector : public CvObjectEnum, public CvMultipartUploadEnum {
 public:
  explicit ArrayCollector(std::vector<Record>& target) : target_(target) {}
  bool onObject(const CvObject& o) override { return add(o); }
  bool onUpload(const CvMultipartUpload& u) override { return add(u); }

 private:
  template <class T>
  bool add(const T& entry) {
    // Entries are appended: the target keeps whatever it held before the call.
    if constexpr (std::is_same<T, Record>::value) target_.push_back(entry);
    return true;
  }
  std::vector<Record>& target_;
};

// A store that answers "truncated" must move the listing on; otherwise the
// same page would be asked for without end.
[[noreturn]] void throwStuckListing(const char* bucket, const char* prefix,
                                    const std::string& marker) {
  // Names the listing as bucket/prefix with null parts taken as empty, so bucket "b" and a null
  // prefix give "b/".
  std::string listing = std::string(bucket ? bucket : "") + "/" + (prefix ? prefix : "");
  if (marker.empty())
    throw CvException("The store answered a truncated listing of '%s' without a marker for the "
                      "next page.",
                      listing.c_str());
  throw CvException("The store answered a truncated listing of '%s' that does not advance past "
                    "'%s'.",
                    listing.c_str(), marker.c_str());
}

// Keys, and so markers, come in byte order: each next marker lies past the
// one before.
void checkPageAdvances(const char* bucket, const char* prefix, const std::string& marker,
                       const std::string& next) {
  // With marker "a/5", next "a/3" is stuck and the message names "a/5". On the first page the
  // marker is empty and any non-empty next passes. An empty next picks the message about a missing
  // marker.
  if (next.empty() || (!marker.empty() && next <= marker))
    throwStuckListing(bucket, prefix, next.empty() ? next : marker);
}

// Uploads of one key come in no fixed order of their ids: the marker of a
// listing of uploads advances with its key or, on the same key, to another id.
void checkPageAdvances(const char* bucket, const char* prefix,
                       const CvListMultipartUploadsResponse& previous,
                       const CvListMultipartUploadsResponse& next) {
  const std::string& key = next.nextKeyMarker;
  const std::string& previousKey = previous.nextKeyMarker;
  // Previous key "k" with id "2" and next key "k" with id "7" advance. The same key with the same
  // id does not, and neither does key "j" after "k". On the first page the previous key is empty,
  // so any non-empty key advances.
  bool advances = !key.empty() && (previousKey.empty() || key > previousKey ||
                                   (key == previousKey &&
                                    next.nextUploadIdMarker != previous.nextUploadIdMarker));
  if (!advances) throwStuckListing(bucket, prefix, key.empty() ? key : previousKey);
}

}  // namespace

// ---- judging the replies of object requests ----

void judgePut(CvResponseDetails& d, CvPutResponse* response) {
  // The etag is taken from the details only after handleErrors returns.
  handleErrors(d);
  if (response) response->etag = std::move(d.etag);
}

void judgeGet(CvResponseDetails& d, CvGetResponse* response) {
  // A missing object becomes a success with length -1 before handleErrors sees it, so get reports
  // absence through loadedContentLength instead of throwing.
  if (isMissing(d)) {
    d.status = CvStatusOk;
    d.loadedContentLength = -1;
  }
  handleErrors(d);
  if (response) {
    response->loadedContentLength = d.loadedContentLength;
    response->isTruncated = d.isTruncated;
    response->etag = std::move(d.etag);
  }
}

void judgeDel(CvResponseDetails& d) {
  // A missing object counts as deleted, so deleting the same key twice succeeds.
  if (isMissing(d)) d.status = CvStatusOk;
  handleErrors(d);
}

// ---- objects ----

void CvConnection::putCore(CvPutRequest& request, const char* bucket, const char* key,
                           const char* uploadId, uint32_t partNumber, const char* contentType,
                           uint32_t cacheMaxAge, bool makePublic, bool useSrvEncrypt,
                           CvPutResponse* response) {
  std::string query;
  // Only part uploads carry a query: part 3 of upload "u1" gives "?partNumber=3&uploadId=u1".
  if (uploadId) query = "?partNumber=" + std::to_string(partNumber) + "&uploadId=" + uploadId;
  // A null content type becomes CV_OCTET_STREAM. putPart always passes null here, so parts carry
  // that type too.
  init(request, bucket, key, uploadId ? query.c_str() : nullptr,
       contentType ? contentType : CV_OCTET_STREAM, cacheMaxAge, makePublic, useSrvEncrypt);
  // execute runs the transfer. judgePut then throws on an error reply or fills the response.
  judgePut(request.execute(), response);
}

void CvConnection::put(const char* bucket, const char* key, const void* data, uint64_t size,
                       const char* contentType, uint32_t cacheMaxAge, bool makePublic,
                       bool useSrvEncrypt, CvPutResponse* response) {
  try {
    // The buffer uploader lives on the stack until execute has returned.
    CvPutRequestBufferUploader body(data, size);
    CvPutRequest request(key, &body, size);
    putCore(request, bucket, key, nullptr, 0, contentType, cacheMaxAge, makePublic,
            useSrvEncrypt, response);
  } catch (...) {
    // Any failure becomes a "put" summary naming the key. std::bad_alloc passes through unchanged.
    throwSummary("put", key);
  }
}

void CvConnection::put(const char* bucket, const char* key, CvPutRequestUploader* uploader,
                       uint64_t size, const char* contentType, uint32_t cacheMaxAge,
                       bool makePublic, bool useSrvEncrypt, CvPutResponse* response) {
  try {
    CvPutRequest request(key, uploader, size);
    putCore(request, bucket, key, nullptr, 0, contentType, cacheMaxAge, makePublic,
            useSrvEncrypt, response);
  } catch (...) {
    throwSummary("put", key);
  }
}

void CvConnection::get(const char* bucket, const char* key, CvGetResponseLoader* loader,
                       CvGetResponse* response) {
  try {
    CvGetRequest request(key, loader);
    init(request, bucket, key, nullptr, nullptr, CV_NO_CACHE_CONTROL, false, false);
    judgeGet(request.execute(), response);
  } catch (...) {
    throwSummary("get", key);
  }
}

void CvConnection::get(const char* bucket, const char* key, void* buffer, uint64_t capacity,
                       CvGetResponse* response) {
  // No try block here: the loader-based get already wraps failures in its "get" summary.
  CvGetResponseBufferLoader loader(buffer, capacity);
  get(bucket, key, &loader, response);
}

void CvConnection::delCore(const char* bucket, const char* key, const char* query) {
  CvDelRequest request(key);
  // query is null for a plain delete and "?uploadId=…" for an abort. Both go through judgeDel, so
  // a missing key succeeds.
  init(request, bucket, key, query, nullptr, CV_NO_CACHE_CONTROL, false, false);
  judgeDel(request.execute());
}

// The response argument is ignored and nothing is filled in.
void CvConnection::del(const char* bucket, const char* key, CvDelResponse*) {
  try {
    delCore(bucket, key, nullptr);
  } catch (...) {
    throwSummary("del", key);
  }
}

// Lists one page, deletes each key on it, then moves the marker on. Failures keep the summary of
// the inner list or del. A stuck listing throws its CvException without a summary.
void CvConnection::delAll(const char* bucket, const char* prefix, int maxKeysInBatch) {
  std::vector<CvObject> page;
  page.reserve(64);
  CvListObjectsResponse response;
  std::string marker;
  do {
    listObjects(bucket, prefix, marker.c_str(), nullptr, maxKeysInBatch, page, &response);
    for (const CvObject& o : page) del(bucket, o.key.c_str(), nullptr);
    page.clear();
    // The marker is checked only while more pages follow. The last page may return any marker,
    // since the loop ends there.
    if (response.isTruncated) checkPageAdvances(bucket, prefix, marker, response.nextMarker);
    marker = response.nextMarker;
  } while (response.isTruncated);
}

// ---- listings ----

void CvConnection::listObjects(const char* bucket, const char* prefix, const char* marker,
                               const char* delimiter, int maxKeys, CvObjectEnum* target,
                               CvListObjectsResponse* response) {
  try {
    // Walrus always gets a marker parameter: a null or empty marker becomes a single space.
    if (storType_ == CvStorWalrus && (!marker || !*marker)) marker = " ";
    std::string url;
    url.reserve(512);
    ((url = baseUrl_) += bucket) += "/";
    bool first = true;
    // A delimiter, when given, opens the query, so every later part starts with "&".
    if (delimiter) {
      (url += "?delimiter=") += escape(delimiter);
      first = false;
    }
    appendQueryPart(url, "marker", marker, &first);
    // maxKeys 0 leaves out the parameter. Bucket "b", maxKeys 100 and null marker, delimiter and
    // prefix give "…/b/?max-keys=100".
    if (maxKeys) appendQueryPart(url, "max-keys", std::to_string(maxKeys).c_str(), &first);
    appendQueryPart(url, "prefix", prefix, &first);
    CvListObjectsRequest request(prefix, target, storType_);
    // prepare is called directly because init would append a key. The bucket is signed with an
    // empty resource, and the URL built here is set after prepare.
    prepare(request, bucket, "", nullptr, CV_NO_CACHE_CONTROL, false, false);
    request.setUrl(url);
    CvResponseDetails& d = request.execute();
    handleErrors(d);
    if (response) {
      // The next marker comes from the parsed listing itself, not from the reply details.
      response->nextMarker = request.nextMarker();
      response->isTruncated = d.isTruncated;
    }
  } catch (...) {
    throwSummary("listObjects", bucket);
  }
}

void CvConnection::listObjects(const char* bucket, const char* prefix, const char* marker,
                               const char* delimiter, int maxKeys, std::vector<CvObject>& target,
                               CvListObjectsResponse* response) {
  // The collector lives on the stack only for the one listing call.
  ArrayCollector<CvObject> collect(target);
  listObjects(bucket, prefix, marker, delimiter, maxKeys, static_cast<CvObjectEnum*>(&collect),
              response);
}

void CvConnection::listAllObjects(const char* bucket, const char* prefix, const char* delimiter,
                                  CvObjectEnum* target, int maxKeysInBatch) {
  CvListObjectsResponse response;
  std::string marker;
  do {
    listObjects(bucket, prefix, marker.c_str(), delimiter, maxKeysInBatch, target, &response);
    // The first round passes an empty, non-null marker. Later rounds pass the nextMarker of the
    // page before.
    if (response.isTruncated) checkPageAdvances(bucket, prefix, marker, response.nextMarker);
    marker = response.nextMarker;
  } while (response.isTruncated);
}

void CvConnection::listAllObjects(const char* bucket, const char* prefix, const char* delimiter,
                                  std::vector<CvObject>& target, int maxKeysInBatch) {
  ArrayCollector<CvObject> collect(target);
  listAllObjects(bucket, prefix, delimiter, static_cast<CvObjectEnum*>(&collect), maxKeysInBatch);
}

// ---- buckets ----

void CvConnection::createBucket(const char* bucket, bool makePublic) {
  try {
    std::string body;
    // Only a non-Walrus store with a region sends a body: region "west" gives
    // "<CreateBucketConfiguration><LocationConstraint>west</LocationConstraint></CreateBucketConfiguration>".
    if (storType_ != CvStorWalrus && !region_.empty())
      body = "<CreateBucketConfiguration><LocationConstraint>" + region_ +
             "</LocationConstraint></CreateBucketConfiguration>";
    // The request starts with no uploader and size 0. setUpload replaces that after init, and body
    // stays in scope until execute returns.
    CvPutRequest request(bucket, nullptr, 0);
    init(request, bucket, nullptr, nullptr, nullptr, CV_NO_CACHE_CONTROL, makePublic, false);
    if (!body.empty()) request.setUpload(body.data(), body.size());
    handleErrors(request.execute());
  } catch (...) {
    throwSummary("createBucket", bucket);
  }
}

void CvConnection::delBucket(const char* bucket) {
  try {
    // An empty, non-null key still takes init's key branch, which adds a slash after the bucket.
    // As with del, a NoSuchKey or NoSuchEntity reply counts as success.
    delCore(bucket, "", nullptr);
  } catch (...) {
    throwSummary("delBucket", bucket);
  }
}

void CvConnection::listAllBuckets(std::vector<CvBucket>& buckets) {
  try {
    CvListBucketsRequest request(&buckets);
    init(request, "", nullptr, nullptr, nullptr, CV_NO_CACHE_CONTROL, false, false);
    handleErrors(request.execute());
  } catch (...) {
    throwSummary("listAllBuckets", "");
  }
}

// ---- multipart uploads ----

void CvConnection::initiateMultipartUpload(const char* bucket, const char* key,
                                           const char* contentType, uint32_t cacheMaxAge,
                                           bool makePublic, bool useSrvEncrypt,
                                           CvInitiateMultipartUploadResponse* response) {
  try {
    CvInitiateMultipartUploadRequest request(key);
    // "?uploads" follows the escaped key in both the URL and the signed resource.
    init(request, bucket, key, "?uploads", contentType ? contentType : CV_OCTET_STREAM, cacheMaxAge,
         makePublic, useSrvEncrypt);
    CvResponseDetails& d = request.execute();
    handleErrors(d);
    // The returned upload id is what putPart, completeMultipartUpload and abortMultipartUpload
    // need.
    if (response) response->uploadId = std::move(d.uploadId);
  } catch (...) {
    throwSummary("initiateMultipartUpload", key);
  }
}

void CvConnection::putPart(const char* bucket, const char* key, const char* uploadId,
                           uint32_t partNumber, const void* data, uint64_t size,
                           CvPutResponse* response) {
  CvPutRequestBufferUploader body(data, size);
  putPart(bucket, key, uploadId, partNumber, &body, size, response);
}

void CvConnection::putPart(const char* bucket, const char* key, const char* uploadId,
                           uint32_t partNumber, CvPutRequestUploader* uploader, uint64_t size,
                           CvPutResponse* response) {
  try {
    CvPutRequest request(key, uploader, size);
    putCore(request, bucket, key, uploadId, partNumber, nullptr, CV_NO_CACHE_CONTROL, false,
            false, response);
    // The part number is recorded only after success, so an array of these responses can be passed
    // straight to completeMultipartUpload.
    if (response) response->partNumber = partNumber;
  } catch (...) {
    throwSummary("putPart", key);
  }
}

void CvConnection::completeMultipartUpload(const char* bucket, const char* key,
                                           const char* uploadId, const CvPutResponse* parts,
                                           size_t count,
                                           CvCompleteMultipartUploadResponse* response) {
  try {
    // The upload id is appended as given, with no escaping.
    std::string query = std::string("?uploadId=") + uploadId;
    CvCompleteMultipartUploadRequest request(key);
    init(request, bucket, key, query.c_str(), CV_OCTET_STREAM, CV_NO_CACHE_CONTROL, false, false);
    std::string body;
    body.reserve(1024);
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>";
    for (size_t i = 0; i < count; ++i) {
      // Parts are sent in array order, each with its etag wrapped in double quotes.
      body += "<Part><PartNumber> " + std::to_string(parts[i].partNumber) + "</PartNumber>";
      body += "<ETag>\"" + parts[i].etag + "\"</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    // The body is set after init, and the string lives until execute returns.
    request.setUpload(body.data(), body.size());
    CvResponseDetails& d = request.execute();
    handleErrors(d);
    if (response) response->etag = std::move(d.etag);
  } catch (...) {
    throwSummary("completeMultipartUpload", key);
  }
}

void CvConnection::abortMultipartUpload(const char* bucket, const char* key, const char* uploadId,
                                        CvDelResponse*) {
  try {
    std::string query = std::string("?uploadId=") + uploadId;
    delCore(bucket, key, query.c_str());
  } catch (...) {
    throwSummary("abortMultipartUpload", key);
  }
}

void CvConnection::listMultipartUploads(const char* bucket, const char* prefix,
                                        const char* keyMarker, const char* uploadIdMarker,
                                        const char* delimiter, int maxUploads,
                                        CvMultipartUploadEnum* target,
                                        CvListMultipartUploadsResponse* response) {
  try {
    std::string url;
    url.reserve(512);
    ((url = baseUrl_) += bucket) += "/?uploads";
    // "?uploads" has already opened the query, so first starts false and every part appended
    // begins with "&": maxUploads 50 alone gives "…/b/?uploads&max-uploads=50".
    bool first = false;
    appendQueryPart(url, "delimiter", delimiter, &first);
    appendQueryPart(url, "key-marker", keyMarker, &first);
    if (maxUploads) appendQueryPart(url, "max-uploads", std::to_string(maxUploads).c_str(), &first);
    appendQueryPart(url, "prefix", prefix, &first);
    appendQueryPart(url, "upload-id-marker", uploadIdMarker, &first);
    CvListMultipartUploadsRequest request(prefix, target);
    // Only "?uploads" is signed. The other query parts appear only in the URL.
    prepare(request, bucket, "?uploads", nullptr, CV_NO_CACHE_CONTROL, false, false);
    request.setUrl(url);
    CvResponseDetails& d = request.execute();
    handleErrors(d);
    if (response) {
      // The next markers are the key and id of the last upload reported on this page.
      response->nextKeyMarker = request.last().key;
      response->nextUploadIdMarker = request.last().uploadId;
      response->isTruncated = d.isTruncated;
    }
  } catch (...) {
    // This summary names the prefix, not the bucket.
    throwSummary("listMultipartUploads", prefix ? prefix : "");
  }
}

void CvConnection::listMultipartUploads(const char* bucket, const char* prefix,
                                        const char* keyMarker, const char* uploadIdMarker,
                                        const char* delimiter, int maxUploads,
                                        std::vector<CvMultipartUpload>& target,
                                        CvListMultipartUploadsResponse* response) {
  ArrayCollector<CvMultipartUpload> collect(target);
  listMultipartUploads(bucket, prefix, keyMarker, uploadIdMarker, delimiter, maxUploads,
                       static_cast<CvMultipartUploadEnum*>(&collect), response);
}

void CvConnection::listAllMultipartUploads(const char* bucket, const char* prefix,
                                           const char* delimiter, CvMultipartUploadEnum* target,
                                           int maxUploadsInBatch) {
  CvListMultipartUploadsResponse response, previous;
  do {
    // On the first round previous is default-built, so both markers go out as empty, non-null
    // texts.
    listMultipartUploads(bucket, prefix, previous.nextKeyMarker.c_str(),
                         previous.nextUploadIdMarker.c_str(), delimiter, maxUploadsInBatch, target,
                         &response);
    // Each page is checked against the one before. The check runs only while more pages follow.
    if (response.isTruncated) checkPageAdvances(bucket, prefix, previous, response);
    // The whole response is copied so that both of its markers feed the next round.
    previous = response;
  } while (response.isTruncated);
}

void CvConnection::listAllMultipartUploads(const char* bucket, const char* prefix,
                                           const char* delimiter,
                                           std::vector<CvMultipartUpload>& target,
                                           int maxUploadsInBatch) {
  ArrayCollector<CvMultipartUpload> collect(target);
  listAllMultipartUploads(bucket, prefix, delimiter, static_cast<CvMultipartUploadEnum*>(&collect),
                          maxUploadsInBatch);
}

void CvConnection::abortAllMultipartUploads(const char* bucket, const char* prefix,
                                            int maxUploadsInBatch) {
  std::vector<CvMultipartUpload> page;
  page.reserve(64);
  CvListMultipartUploadsResponse response, previous;
  do {
    listMultipartUploads(bucket, prefix, previous.nextKeyMarker.c_str(),
                         previous.nextUploadIdMarker.c_str(), nullptr, maxUploadsInBatch, page,
                         &response);
    // With no delimiter, every upload under the prefix is listed and aborted, nested keys
    // included. A failed abort stops the loop with its own summary.
    for (const CvMultipartUpload& u : page)
      abortMultipartUpload(bucket, u.key.c_str(), u.uploadId.c_str(), nullptr);
    page.clear();
    // A page that does not move on throws a CvException without a summary, before anything further
    // is listed.
    if (response.isTruncated) checkPageAdvances(bucket, prefix, previous, response);
    previous = response;
  } while (response.isTruncated);
}

}  // namespace cloudvat
