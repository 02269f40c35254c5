#ifndef ORVANE_CLOUDVAT_CV_REQUESTS_HPP
#define ORVANE_CLOUDVAT_CV_REQUESTS_HPP

// The request classes, one per kind of S3 request, with their body sources,
// body sinks and XML reply handlers.

#include <string>
#include <vector>

#include <cloudvat/cv_request.hpp>
#include <cloudvat/cv_types.hpp>

namespace cloudvat {

// The content type of a body sent without one.
inline constexpr const char* CV_OCTET_STREAM = "application/octet-stream";

// Judge the finished reply of an object request as the operations do: throw
// what went wrong, else fill the response. A missing object is no error: a
// GET then has a loaded length of -1.
void judgePut(CvResponseDetails& details, CvPutResponse* response);
void judgeGet(CvResponseDetails& details, CvGetResponse* response);
void judgeDel(CvResponseDetails& details);

class CvGetRequest : public CvRequest {
 public:
  CvGetRequest(const char* key, CvGetResponseLoader* loader) : CvRequest(key), loader_(loader) {}
  const char* onHttpVerb() const override { return "GET"; }
  bool carriesObjectBody() const override { return true; }

 protected:
  void onPrepare(CURL* handle) override;
  size_t onLoadBinary(const void* data, size_t size, int64_t total) override {
    return loader_ ? loader_->onLoad(data, size, total) : size;
  }

 private:
  CvGetResponseLoader* loader_;
};

class CvPutRequest : public CvRequest {
 public:
  // A null uploader sends an empty body.
  CvPutRequest(const char* key, CvPutRequestUploader* uploader, uint64_t size)
      : CvRequest(key), uploader_(uploader), size_(uploader ? size : 0) {}
  const char* onHttpVerb() const override { return "PUT"; }
  bool carriesObjectBody() const override { return true; }
  // Replaces the body after preparation.
  void setUpload(const void* data, size_t size);

 protected:
  void onPrepare(CURL* handle) override;
  // A source that ends before the declared size fails the upload at once:
  // the store would wait for the missing bytes until a time limit.
  size_t onUploadBinary(void* buffer, size_t size) override;

 private:
  CvPutRequestUploader* uploader_;
  uint64_t size_;
  uint64_t sent_ = 0;
  CvPutRequestBufferUploader own_{nullptr, 0};
};

class CvDelRequest : public CvRequest {
 public:
  explicit CvDelRequest(const char* key) : CvRequest(key) {}
  const char* onHttpVerb() const override { return "DELETE"; }

 protected:
  void onPrepare(CURL* handle) override;
};

// Base of the requests whose successful reply is an XML document fetched by GET.
class CvXmlGetRequest : public CvRequest {
 public:
  using CvRequest::CvRequest;
  const char* onHttpVerb() const override { return "GET"; }

 protected:
  void onPrepare(CURL* handle) override;
  bool onExpectXmlPayload() const override { return true; }
};

class CvListBucketsRequest : public CvXmlGetRequest {
 public:
  explicit CvListBucketsRequest(std::vector<CvBucket>* target)
      : CvXmlGetRequest(nullptr), target_(target) {}

 protected:
  bool onStartXmlElement() override;
  bool onEndXmlElement() override;
  bool onSetXmlValue(const char* text, size_t length) override;

 private:
  bool isNode() const { return (depth() == 3 || depth() == 4) && innermost() == NodeBucket; }
  std::vector<CvBucket>* target_;
  CvBucket entry_;
};

class CvListObjectsRequest : public CvXmlGetRequest {
 public:
  CvListObjectsRequest(const char* prefix, CvObjectEnum* target, CvStorType storType)
      : CvXmlGetRequest(prefix), target_(target), storType_(storType) {}
  // The reply's NextMarker, or the key of the last entry handed out.
  const std::string& nextMarker() const { return nextMarker_.empty() ? lastKey_ : nextMarker_; }

 protected:
  bool onStartXmlElement() override;
  bool onEndXmlElement() override;
  bool onSetXmlValue(const char* text, size_t length) override;

 private:
  bool isNode() const;
  CvObjectEnum* target_;
  CvStorType storType_;
  CvObject entry_;
  std::string walrusPrefix_;
  std::string nextMarker_;
  std::string lastKey_;
};

class CvListMultipartUploadsRequest : public CvXmlGetRequest {
 public:
  CvListMultipartUploadsRequest(const char* prefix, CvMultipartUploadEnum* target)
      : CvXmlGetRequest(prefix), target_(target) {}
  const CvMultipartUpload& last() const { return last_; }

 protected:
  bool onStartXmlElement() override;
  bool onEndXmlElement() override;
  bool onSetXmlValue(const char* text, size_t length) override;

 private:
  bool isNode() const {
    return depth() == 2 && (innermost() == NodeCommonPrefixes || innermost() == NodeUpload);
  }
  CvMultipartUploadEnum* target_;
  CvMultipartUpload entry_;
  CvMultipartUpload last_;
};

class CvInitiateMultipartUploadRequest : public CvRequest {
 public:
  explicit CvInitiateMultipartUploadRequest(const char* key) : CvRequest(key) {}
  const char* onHttpVerb() const override { return "POST"; }

 protected:
  void onPrepare(CURL* handle) override;
  bool onExpectXmlPayload() const override { return true; }
  bool onSetXmlValue(const char* text, size_t length) override;
};

class CvCompleteMultipartUploadRequest : public CvRequest {
 public:
  explicit CvCompleteMultipartUploadRequest(const char* key) : CvRequest(key) {}
  const char* onHttpVerb() const override { return "POST"; }
  // Sets the body after preparation; the bytes must outlive the request.
  void setUpload(const void* data, size_t size);

 protected:
  void onPrepare(CURL* handle) override;
  bool onExpectXmlPayload() const override { return true; }
  bool onSetXmlValue(const char* text, size_t length) override;
  size_t onUploadBinary(void* buffer, size_t size) override { return body_.onUpload(buffer, size); }

 private:
  CvPutRequestBufferUploader body_{nullptr, 0};
};

// The text of an ETag element without one enclosing pair of double quotes.
std::string unquoteETag(const char* text, size_t length);

}  // namespace cloudvat

#endif
