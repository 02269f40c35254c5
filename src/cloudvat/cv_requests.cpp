/*
 * Concrete requests: verb-specific handle setup for GET, PUT, DELETE and POST, and listing or
 * multipart requests that turn parsed XML elements into entries. Each onPrepare calls the base
 * version first, so the reply callbacks are in place before the verb's own options. Listing
 * requests work on CvRequest's element stack. Opening an entry element resets the entry, leaf text
 * fills its fields, and closing it hands the finished entry to the target. A false result from the
 * target's onObject or onUpload fails the parse and ends the transfer.
 */
#include <cloudvat/cv_requests.hpp>

#include <cstdlib>

namespace cloudvat {

namespace {
// The comparison is exact and case-sensitive, so "True" does not count as "true".
bool is(const char* text, size_t length, const char* word) {
  return std::string(text, length) == word;
}
}  // namespace

// Removes at most one quote from each end: "\"abc\"" gives abc, and a lone "\"" gives an empty
// string.
std::string unquoteETag(const char* text, size_t length) {
  if (length && text[0] == '"') ++text, --length;
  if (length && text[length - 1] == '"') --length;
  return std::string(text, length);
}

void CvGetRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_HTTPGET, 1L);
}

void CvPutRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_UPLOAD, 1L);
  // The size declared here is the one known at prepare time. setUpload sets it again once the data
  // is given.
  setOpt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size_));
}

// The upload fails if the source delivers nothing while libcurl still asks for data and fewer than
// size_ bytes were sent. With size_ 100 and sent_ 60, an empty delivery throws "60 of 100", and
// handleBinaryUpload turns that into a read abort.
size_t CvPutRequest::onUploadBinary(void* buffer, size_t size) {
  size_t delivered = uploader_ ? uploader_->onUpload(buffer, size) : 0;
  sent_ += delivered;
  if (delivered == 0 && size > 0 && sent_ < size_)
    throw CvException("The source of the upload ended after %llu of %llu bytes.",
                      static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(size_));
  return delivered;
}

// The request switches to its own in-memory source. The size is set on the handle as well, so this
// must follow prepare.
void CvPutRequest::setUpload(const void* data, size_t size) {
  own_.setUpload(data, size);
  uploader_ = &own_;
  size_ = size;
  setOpt(handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size_));
}

void CvDelRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_CUSTOMREQUEST, static_cast<const void*>("DELETE"));
}

void CvXmlGetRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_HTTPGET, 1L);
}

// ---- bucket list ----

bool CvListBucketsRequest::onStartXmlElement() {
  if (isNode()) entry_ = CvBucket();
  return true;
}

bool CvListBucketsRequest::onSetXmlValue(const char* text, size_t length) {
  // Depths 1 and 2 are the root and its direct children. Only deeper leaves fill the bucket entry.
  if (depth() <= 2) return true;
  if (innermost() == NodeName) entry_.name.assign(text, length);
  else if (innermost() == NodeCreationDate) entry_.creationDate.assign(text, length);
  return true;
}

bool CvListBucketsRequest::onEndXmlElement() {
  if (isNode() && target_) target_->push_back(entry_);
  return true;
}

// ---- object listing ----

bool CvListObjectsRequest::isNode() const {
  // Walrus listings nest entries one level deeper: Contents at depth 3, and a Prefix at depth 4
  // inside CommonPrefixes. Otherwise Contents and CommonPrefixes are direct children of the root.
  if (storType_ == CvStorWalrus) {
    return (depth() == 3 && innermost() == NodeContents) ||
           (depth() == 4 && innermost() == NodePrefix && codeAt(3) == NodeCommonPrefixes);
  }
  return depth() == 2 && (innermost() == NodeContents || innermost() == NodeCommonPrefixes);
}

bool CvListObjectsRequest::onStartXmlElement() {
  if (isNode()) entry_ = CvObject();
  return true;
}

bool CvListObjectsRequest::onSetXmlValue(const char* text, size_t length) {
  if (depth() <= 1) return true;
  switch (innermost()) {
    case NodeETag: entry_.etag += unquoteETag(text, length); break;
    case NodeIsTruncated: details().isTruncated = is(text, length, "true"); break;
    case NodeKey: entry_.key.append(text, length); break;
    case NodeLastModified: entry_.lastModified.assign(text, length); break;
    case NodeNextMarker: nextMarker_.assign(text, length); break;
    case NodePrefix:
      // A Prefix inside CommonPrefixes becomes a directory entry. For Walrus it is joined to the
      // Prefix seen earlier outside CommonPrefixes, which was kept in walrusPrefix_.
      if (codeAt(depth() - 1) == NodeCommonPrefixes) {
        if (storType_ == CvStorWalrus) entry_.key += walrusPrefix_;
        entry_.key.append(text, length);
        entry_.isDir = true;
      } else if (storType_ == CvStorWalrus) {
        walrusPrefix_.assign(text, length);
      }
      break;
    // Text that is not a number gives a size of 0.
    case NodeSize: entry_.size = std::strtoll(std::string(text, length).c_str(), nullptr, 10); break;
    default: break;
  }
  return true;
}

bool CvListObjectsRequest::onEndXmlElement() {
  if (!isNode()) return true;
  // lastKey_ keeps the key of the last entry handed over, directory entries included.
  lastKey_ = entry_.key;
  return target_ ? target_->onObject(entry_) : true;
}

// ---- multipart upload listing ----

bool CvListMultipartUploadsRequest::onStartXmlElement() {
  if (isNode()) entry_ = CvMultipartUpload();
  return true;
}

bool CvListMultipartUploadsRequest::onSetXmlValue(const char* text, size_t length) {
  if (depth() <= 1) return true;
  switch (innermost()) {
    case NodeIsTruncated: details().isTruncated = is(text, length, "true"); break;
    case NodeKey: entry_.key.append(text, length); break;
    case NodePrefix:
      if (codeAt(depth() - 1) == NodeCommonPrefixes) {
        entry_.key.append(text, length);
        entry_.isDir = true;
      }
      break;
    case NodeUploadId: entry_.uploadId.assign(text, length); break;
    default: break;
  }
  return true;
}

bool CvListMultipartUploadsRequest::onEndXmlElement() {
  if (!isNode()) return true;
  last_ = entry_;
  return target_ ? target_->onUpload(entry_) : true;
}

// ---- multipart initiation and completion ----

void CvInitiateMultipartUploadRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_POST, 1L);
  // POST with an empty body.
  setOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
}

bool CvInitiateMultipartUploadRequest::onSetXmlValue(const char* text, size_t length) {
  // Only an UploadId that is a direct child of the root becomes the reply's uploadId.
  if (depth() == 2 && innermost() == NodeUploadId) details().uploadId.assign(text, length);
  return true;
}

void CvCompleteMultipartUploadRequest::onPrepare(CURL* h) {
  CvRequest::onPrepare(h);
  setOpt(h, CURLOPT_POST, 1L);
}

// The body's length is set on the handle, so this must follow prepare.
void CvCompleteMultipartUploadRequest::setUpload(const void* data, size_t size) {
  body_.setUpload(data, size);
  setOpt(handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
}

bool CvCompleteMultipartUploadRequest::onSetXmlValue(const char* text, size_t length) {
  // The ETag directly under the root is unquoted and appended to the reply's etag.
  if (depth() == 2 && innermost() == NodeETag) details().etag += unquoteETag(text, length);
  return true;
}

}  // namespace cloudvat
