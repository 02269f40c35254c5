#ifndef ORVANE_CLOUDVAT_CV_REQUEST_HPP
#define ORVANE_CLOUDVAT_CV_REQUEST_HPP

// One request and its reply: reply headers into CvResponseDetails, the body
// routed to the request's loader, to an XML push parser or nowhere, errors
// recorded during the transfer and raised after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <curl/curl.h>

#include <cloudvat/cv_exception.hpp>
#include <cloudvat/cv_signing.hpp>

typedef struct _xmlParserCtxt* xmlParserCtxtPtr;

namespace cloudvat {

// Values of CvResponseDetails::status.
enum CvStatus : int32_t {
  CvStatusNone = -1,         // no status line seen
  CvStatusOk = 0,            // 200, 204
  CvStatusErrorDetails = 1,  // 3 or 4 with an XML Error body
  CvStatusOther = 2,         // any other status
  CvStatusNotFound = 3,      // 404
  CvStatusKnownError = 4     // 301, 400, 403, 409, 500, 503
};

struct CvResponseDetails {
  int32_t status = CvStatusNone;
  std::string url;
  std::string name;  // the request's subject: key, prefix or nothing
  std::string statusText;
  std::string date;
  int64_t contentLength = -1;
  std::string contentType;
  std::string amzId2;
  std::string requestId;
  std::string etag;
  std::string errorCode;
  std::string errorMessage;
  std::string hostId;
  bool isTruncated = false;
  std::string uploadId;
  int64_t loadedContentLength = 0;
};

// Throws the CvException of a failed status; returns for success. The
// message holds the HTTP status code and the store's error code, as
// "HTTP 403 (Code='AccessDenied')." or "HTTP 403.", never the server's own
// words.
void handleErrors(const CvResponseDetails& details);

// Status class of a status text such as "404 Not Found".
int32_t classifyStatus(const std::string& statusText);

// The three-digit code that begins a status text, or 0 when it has none.
int httpStatusCode(const std::string& statusText);

// The longest error code a message carries.
constexpr size_t MAX_ERROR_CODE_LENGTH = 64;

// True when a store's error code is one word of letters alone (at most
// MAX_ERROR_CODE_LENGTH), as every code of the protocol is: only such a code
// is shown. A run of letters and digits is more likely cut from a key id or
// a signature that the store or a proxy repeated.
bool isPlainErrorCode(const std::string& code);

// Sets a libcurl option and fails on an error (std::bad_alloc for out of memory).
// (curl_off_t is long on the 64-bit platforms this builds on.)
void setOpt(CURL* handle, CURLoption option, long value);
void setOpt(CURL* handle, CURLoption option, const void* value);
template <class F, class = typename std::enable_if<std::is_function<F>::value>::type>
void setOpt(CURL* handle, CURLoption option, F* callback) {
  setOpt(handle, option, reinterpret_cast<const void*>(callback));
}

// The error state of a request.
class Request {
 public:
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  virtual ~Request();

  void prepare(CURL* handle, char* errorBuffer, size_t errorBufferSize);
  CURL* handle() const { return handle_; }

  // Records a libcurl result: out of memory sets the flag; success and the
  // write error of a callback that stopped the transfer record nothing.
  void saveIfCurlError(CURLcode result);
  // Inside a catch block: records the current exception.
  void saveError() noexcept;
  // Throws what was recorded: out of memory first, then the saved error.
  void raiseIfError() const;
  bool hasError() const { return outOfMemory_ || error_ != nullptr; }

 protected:
  virtual void onPrepare(CURL* handle) {}

 private:
  CURL* handle_ = nullptr;
  char* errorBuffer_ = nullptr;
  size_t errorBufferSize_ = 0;
  std::unique_ptr<CvException> error_;
  bool outOfMemory_ = false;
};

class CvRequest : public Request {
 public:
  explicit CvRequest(const char* subject);
  ~CvRequest() override;

  // Runs the transfer and finishes the reply.
  CvResponseDetails& execute();
  // Finishes the reply of a transfer that ended with `result`: returns the
  // reply record or throws what went wrong.
  CvResponseDetails& complete(CURLcode result);

  CvResponseDetails& details() { return details_; }
  void setUrl(const std::string& url);
  // Takes the signed header list and installs it on the handle.
  void setHeaders(CvHeaderList headers);

  virtual const char* onHttpVerb() const = 0;
  // Whether the request moves an object's body (GET or PUT of an object or a
  // part), which may take as long as the object is large.
  virtual bool carriesObjectBody() const { return false; }

  // Reply callbacks, with the request as their context. Public so that tests
  // can feed a reply without a transfer.
  static size_t handleHeader(char* data, size_t size, size_t count, void* request);
  static size_t handleBody(char* data, size_t size, size_t count, void* request);
  static size_t handleBinaryUpload(char* buffer, size_t size, size_t count, void* request);

 protected:
  void onPrepare(CURL* handle) override;
  virtual size_t onLoadBinary(const void* data, size_t size, int64_t total) { return size; }
  virtual size_t onUploadBinary(void* buffer, size_t size) { return 0; }
  virtual bool onExpectXmlPayload() const { return false; }
  // Element handlers. The text of the innermost element arrives whole, once,
  // just before that element ends (libxml2 may split it into many pieces).
  virtual bool onStartXmlElement() { return true; }
  virtual bool onEndXmlElement() { return true; }
  virtual bool onSetXmlValue(const char* text, size_t length) { return true; }

  // Codes of the open elements, root at depth 1.
  int depth() const { return depth_; }
  int codeAt(int depth) const { return depth >= 1 && depth <= depth_ ? stack_[depth - 1] : -1; }
  int innermost() const { return codeAt(depth_); }

 public:
  // Element codes: the index in the sorted name table, or CvNodeOther.
  enum Node {
    NodeBucket, NodeCode, NodeCommonPrefixes, NodeContents, NodeCreationDate, NodeETag,
    NodeError, NodeHostId, NodeIsTruncated, NodeKey, NodeLastModified, NodeMessage, NodeName,
    NodeNextMarker, NodePrefix, NodeRequestId, NodeSize, NodeUpload, NodeUploadId, NodeOther
  };
  static int nodeCode(const char* localName);
  static constexpr int MAX_DEPTH = 8;

  // SAX2 callbacks (context = the request); they never let an exception
  // reach the parser: it is recorded and the parser stopped.
  void startXmlElementImpl(const char* localName);
  void endXmlElementImpl();
  void setXmlValueImpl(const char* text, size_t length);

 private:
  size_t handleHeader_(const char* data, size_t bytes);
  size_t handleBody_(const char* data, size_t bytes);
  size_t handleXmlPayload_(const char* data, size_t bytes);
  size_t handleBinaryLoad_(const char* data, size_t bytes);
  void setPayloadHandler();
  void feedParser(const char* data, size_t bytes, bool terminate);
  void freeParser();
  // A Code that repeats part of the request's own Authorization header (its
  // key id, a piece of its signature) is the request echoed, not the store's
  // code: it is dropped, so that no message shows it.
  void dropEchoedErrorCode();

  friend struct XmlCallbacks;
  enum class Route { Drop, Xml, Binary };
  CvHeaderList headers_;
  xmlParserCtxtPtr parser_ = nullptr;
  int stack_[MAX_DEPTH] = {0};
  int depth_ = 0;
  std::string text_;        // text of the element that is open innermost
  int textDepth_ = 0;       // depth of that element while no child has started
  Route route_ = Route::Drop;
  CvResponseDetails details_;
};

// Throws CvException "Cannot parse the response.".
[[noreturn]] void throwXmlParserError();

}  // namespace cloudvat

#endif
