/*
 * Drives one libcurl transfer and turns its reply into a CvResponseDetails record. prepare binds
 * the handle, and CvRequest registers static header, body and read callbacks with the request as
 * their data pointer. Header lines fill the details and, once status, length and type are known,
 * choose how the body is routed: to the subclass's binary loader, to a libxml2 SAX push parser, or
 * nowhere. Parser events keep a stack of element codes, hand each leaf's text to virtual hooks and
 * copy Error fields into the details. Exceptions in any callback are recorded, not propagated, and
 * complete() closes the parser and rethrows them after the transfer.
 */
#include <cloudvat/cv_request.hpp>

#include <libxml/parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <new>
#include <type_traits>

namespace cloudvat {

namespace {

// Element names of interest, sorted by byte order; the index is the code.
const char* const s_cvResponseNodeStrings[] = {
    "Bucket",    "Code",         "CommonPrefixes", "Contents",   "CreationDate",
    "ETag",      "Error",        "HostId",         "IsTruncated", "Key",
    "LastModified", "Message",   "Name",           "NextMarker", "Prefix",
    "RequestId", "Size",         "Upload",         "UploadId"};
// The Node enum lists the same names in the same order, so each index is its Node value and
// NodeOther equals this count, 19.
constexpr int NODE_COUNT = sizeof(s_cvResponseNodeStrings) / sizeof(s_cvResponseNodeStrings[0]);

// Byte-order comparison for std::lower_bound, so the table must be sorted by strcmp: "ETag" comes
// before "Error" because 'T' is below 'r', and "Upload" before "UploadId" as its prefix.
bool strless(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// Whitespace trimmed from both ends of a header line, including the CRLF that libcurl leaves on
// it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The three SAX2 callbacks. An exception must not cross libxml2's C frames:
// it is recorded on the request and the parser is stopped.
struct XmlCallbacks {
  // Only the local name is used, so a namespace prefix is ignored and attributes are never read.
  static void start(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                    const xmlChar**, int, int, const xmlChar**) {
    auto* r = static_cast<CvRequest*>(ctx);
    try {
      r->startXmlElementImpl(reinterpret_cast<const char*>(localName));
    } catch (...) {
      fail(r);
    }
  }
  static void end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* r = static_cast<CvRequest*>(ctx);
    try {
      r->endXmlElementImpl();
    } catch (...) {
      fail(r);
    }
  }
  static void text(void* ctx, const xmlChar* text, int length) {
    auto* r = static_cast<CvRequest*>(ctx);
    try {
      r->setXmlValueImpl(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    } catch (...) {
      fail(r);
    }
  }
  // Must run inside a catch handler, because saveError rethrows the active exception. Stopping the
  // parser means no further callbacks run, and feedParser sees hasError and returns without
  // raising a parse error.
  static void fail(CvRequest* r) {
    r->saveError();
    if (r->parser_) xmlStopParser(r->parser_);
  }
  // Built once and shared by every request. Zeroing leaves each callback not set here null, and
  // XML_SAX2_MAGIC makes libxml2 call the namespace-aware startElementNs and endElementNs.
  static xmlSAXHandler* handler() {
    static xmlSAXHandler sax = [] {
      xmlSAXHandler h;
      std::memset(&h, 0, sizeof(h));
      h.initialized = XML_SAX2_MAGIC;
      h.startElementNs = start;
      h.endElementNs = end;
      h.characters = text;
      // CDATA sections arrive through the same path, so a value wrapped in CDATA is collected like
      // plain text.
      h.cdataBlock = text;
      return h;
    }();
    return &sax;
  }
};

void throwXmlParserError() { throw CvException("Cannot parse the response."); }

// "404 Not Found" gives 404 and CvStatusNotFound; "302 Found", or a text without a code (0), gives
// CvStatusOther.
int32_t classifyStatus(const std::string& statusText) {
  int code = httpStatusCode(statusText);
  switch (code) {
    case 200: case 204: return CvStatusOk;
    case 404: return CvStatusNotFound;
    case 301: case 400: case 403: case 409: case 500: case 503: return CvStatusKnownError;
    default: return CvStatusOther;
  }
}

// Takes exactly three digits followed by the end of the text or a space: "200 OK" and "200" give
// 200, while "2000" and "20x" give 0.
int httpStatusCode(const std::string& statusText) {
  if (statusText.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (statusText[i] < '0' || statusText[i] > '9') return 0;
    code = code * 10 + (statusText[i] - '0');
  }
  if (statusText.size() > 3 && statusText[3] != ' ') return 0;
  return code;
}

// "NoSuchKey" passes. An empty code, or one with a digit or a '-', fails.
bool isPlainErrorCode(const std::string& code) {
  if (code.empty() || code.size() > MAX_ERROR_CODE_LENGTH) return false;
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A failed reply is told by its status code and, when it is a plain word,
// the store's error code. The reason phrase and the XML Message are free
// text of the server or of a proxy on the way, which may repeat the
// request's headers there, its signature included: neither reaches a
// message. The request id is the server's text as well.
void handleErrors(const CvResponseDetails& d) {
  const int code = httpStatusCode(d.statusText);
  switch (d.status) {
    case CvStatusOk:
      return;
    // Set only once an Error body was parsed. The code is shown only when it is one plain word,
    // for example "HTTP 403 (Code='AccessDenied').".
    case CvStatusErrorDetails:
      if (isPlainErrorCode(d.errorCode)) {
        throw CvException("HTTP %d (Code='%s').", code, d.errorCode.c_str());
      }
      throw CvException("HTTP %d.", code);
    case CvStatusOther:
    case CvStatusKnownError:
      if (code == 0) throw CvException("The reply has no valid HTTP status.");
      throw CvException("HTTP %d.", code);
    case CvStatusNotFound:
      // The URL is the one the request set through setUrl, not text taken from the reply.
      throw CvException("HTTP resource not found: %s.", d.url.c_str());
    // Reached for CvStatusNone, when no status line was seen.
    default:
      throw CvException("Unexpected error.");
  }
}

// Lets the long overload of setOpt carry curl_off_t values such as CURLOPT_INFILESIZE_LARGE
// unchanged; the build fails where the two types differ.
static_assert(std::is_same<curl_off_t, long>::value, "setOpt passes curl_off_t as long");

// Out of memory becomes std::bad_alloc, as everywhere else in the request. Any other failure
// becomes a CvException with libcurl's text.
static void checkOpt(CURLcode rc) {
  if (rc == CURLE_OK) return;
  if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  throw CvException("%s.", curl_easy_strerror(rc));
}

void setOpt(CURL* h, CURLoption option, long value) { checkOpt(curl_easy_setopt(h, option, value)); }
void setOpt(CURL* h, CURLoption option, const void* value) {
  checkOpt(curl_easy_setopt(h, option, value));
}

// ---- Request ----

Request::~Request() = default;

// Must run before any option is set, since onPrepare and the setters use handle(). The buffer is
// cleared so saveIfCurlError can tell whether libcurl wrote a message during this transfer.
void Request::prepare(CURL* handle, char* errorBuffer, size_t errorBufferSize) {
  handle_ = handle;
  errorBuffer_ = errorBuffer;
  errorBufferSize_ = errorBufferSize;
  if (errorBuffer_ && errorBufferSize_) std::memset(errorBuffer_, 0, errorBufferSize_);
  onPrepare(handle);
}

void Request::saveIfCurlError(CURLcode result) {
  if (result == CURLE_OUT_OF_MEMORY) {
    outOfMemory_ = true;
    return;
  }
  // A write error means a callback stopped the transfer; what made it stop,
  // if anything, is recorded already. A transport error that follows a
  // recorded one (an upload aborted by its uploader) keeps the first cause.
  if (result == CURLE_OK || result == CURLE_WRITE_ERROR || error_) return;
  const char* text = curl_easy_strerror(result);
  if (errorBuffer_ && errorBufferSize_) {
    // Forces a terminator in case libcurl filled the whole buffer. A non-empty buffer holds
    // libcurl's detailed message and replaces the generic curl_easy_strerror text.
    errorBuffer_[errorBufferSize_ - 1] = 0;
    if (errorBuffer_[0]) text = errorBuffer_;
  }
  error_.reset(new CvException("%s.", text));
}

// The bare throw rethrows the active exception so it can be classified. If saving it fails to
// allocate, the out-of-memory flag is set instead, so nothing leaves this noexcept function.
void Request::saveError() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  } catch (const std::exception& e) {
    try {
      error_.reset(new CvException("%s", e.what()));
    } catch (...) {
      outOfMemory_ = true;
    }
  } catch (...) {
    try {
      error_.reset(new CvException("Unexpected error."));
    } catch (...) {
      outOfMemory_ = true;
    }
  }
}

// Out of memory wins over a saved error. A copy is thrown, so the recorded error stays in place.
void Request::raiseIfError() const {
  if (outOfMemory_) throw std::bad_alloc();
  if (error_) throw CvException(*error_);
}

// ---- CvRequest ----

CvRequest::CvRequest(const char* subject) {
  // A null subject leaves the name empty.
  if (subject) details_.name = subject;
}

CvRequest::~CvRequest() { freeParser(); }

// Each callback receives this request as its data pointer, so the request must outlive the
// transfer.
void CvRequest::onPrepare(CURL* h) {
  setOpt(h, CURLOPT_HEADERFUNCTION, &CvRequest::handleHeader);
  setOpt(h, CURLOPT_HEADERDATA, static_cast<const void*>(this));
  setOpt(h, CURLOPT_WRITEFUNCTION, &CvRequest::handleBody);
  setOpt(h, CURLOPT_WRITEDATA, static_cast<const void*>(this));
  setOpt(h, CURLOPT_READFUNCTION, &CvRequest::handleBinaryUpload);
  setOpt(h, CURLOPT_READDATA, static_cast<const void*>(this));
}

void CvRequest::setUrl(const std::string& url) {
  details_.url = url;
  setOpt(handle(), CURLOPT_URL, static_cast<const void*>(url.c_str()));
}

void CvRequest::setHeaders(CvHeaderList headers) {
  // headers_ keeps the list alive while the handle points at it, and dropEchoedErrorCode reads it
  // again after the transfer.
  headers_ = std::move(headers);
  setOpt(handle(), CURLOPT_HTTPHEADER, static_cast<const void*>(headers_.head));
}

CvResponseDetails& CvRequest::execute() { return complete(curl_easy_perform(handle())); }

// The order matters. The transfer's result is recorded first. Then an open parser gets its
// terminating chunk, unless something already failed, and is freed. Only after that is any
// recorded error thrown, so an exception never leaves the parser allocated.
CvResponseDetails& CvRequest::complete(CURLcode result) {
  saveIfCurlError(result);
  if (parser_) {
    if (!hasError()) {
      try {
        // The terminating chunk tells a truncated document from a whole one.
        feedParser(nullptr, 0, true);
      } catch (...) {
        saveError();
      }
    }
    freeParser();
  }
  raiseIfError();
  // Runs only when nothing was raised, so the details returned never carry an echoed code into
  // handleErrors.
  dropEchoedErrorCode();
  return details_;
}

// The header name is compared without case, and the code is looked for anywhere in the header's
// value. A Code equal to any substring of that value is cleared.
void CvRequest::dropEchoedErrorCode() {
  if (details_.errorCode.empty()) return;
  static const char AUTHORIZATION[] = "Authorization:";
  const size_t length = sizeof(AUTHORIZATION) - 1;
  for (const curl_slist* h = headers_.head; h; h = h->next) {
    if (strncasecmp(h->data, AUTHORIZATION, length) == 0 &&
        std::strstr(h->data + length, details_.errorCode.c_str()) != nullptr) {
      details_.errorCode.clear();
      return;
    }
  }
}

size_t CvRequest::handleHeader(char* data, size_t size, size_t count, void* request) {
  return static_cast<CvRequest*>(request)->handleHeader_(data, size * count);
}

size_t CvRequest::handleBody(char* data, size_t size, size_t count, void* request) {
  return static_cast<CvRequest*>(request)->handleBody_(data, size * count);
}

// An exception from the subclass is recorded, and the transfer is aborted. The result that follows
// does not replace the recorded cause, because saveIfCurlError returns once error_ is set.
size_t CvRequest::handleBinaryUpload(char* buffer, size_t size, size_t count, void* request) {
  auto* r = static_cast<CvRequest*>(request);
  try {
    return r->onUploadBinary(buffer, size * count);
  } catch (...) {
    r->saveError();
    return CURL_READFUNC_ABORT;
  }
}

size_t CvRequest::handleHeader_(const char* data, size_t bytes) {
  if (bytes == 0) return 0;
  try {
    const char* b = data;
    const char* e = data + bytes;
    while (b < e && isBlank(*b)) ++b;
    while (e > b && isBlank(e[-1])) --e;
    // Blank lines, such as the one ending the header block, are accepted and ignored.
    if (b == e) return bytes;
    std::string line(b, e);
    // For "HTTP/1.1 404 Not Found", the text after the first run of spaces, "404 Not Found", is
    // kept. Each status line overwrites the previous one, so an interim response's status is
    // replaced.
    if (line.compare(0, 4, "HTTP") == 0) {
      size_t blank = line.find(' ');
      size_t start = blank == std::string::npos ? line.size() : line.find_first_not_of(' ', blank);
      details_.statusText = start == std::string::npos ? std::string() : line.substr(start);
      details_.status = classifyStatus(details_.statusText);
      // The route is chosen again whenever the status, length or type changes, because headers can
      // arrive in any order.
      setPayloadHandler();
      return bytes;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? std::string() : line.substr(start);
    std::string name = line.substr(0, colon);
    auto is = [&name](const char* header) { return strcasecmp(name.c_str(), header) == 0; };
    if (is("ETag")) {
      // Surrounding quotes are stripped, so "\"abc\"" is stored as abc.
      if (!value.empty() && value[0] == '"')
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
      details_.etag = value;
    } else if (is("Date")) {
      details_.date = value;
    } else if (is("x-amz-id-2")) {
      details_.amzId2 = value;
    } else if (is("x-amz-request-id")) {
      details_.requestId = value;
    } else if (is("Content-Length")) {
      // Text that is not a number gives 0, which keeps a non-OK reply off the XML route.
      details_.contentLength = std::strtoll(value.c_str(), nullptr, 10);
      setPayloadHandler();
    } else if (is("Content-Type")) {
      details_.contentType = value;
      setPayloadHandler();
    }
    return bytes;
  } catch (...) {
    saveError();
    return 0;
  }
}

// A successful reply goes to XML or binary, as the subclass asks. A failed reply goes to XML only
// when it announces an XML body whose length is non-zero or unknown (-1 without the header), so
// its Error document can be read. Otherwise the route is left unchanged, Drop by default.
void CvRequest::setPayloadHandler() {
  if (details_.status == CvStatusOk) {
    route_ = onExpectXmlPayload() ? Route::Xml : Route::Binary;
  } else if (details_.contentLength != 0 &&
             details_.contentType.find("application/xml") != std::string::npos) {
    route_ = Route::Xml;
  }
}

size_t CvRequest::handleBody_(const char* data, size_t bytes) {
  switch (route_) {
    case Route::Xml: return handleXmlPayload_(data, bytes);
    case Route::Binary: return handleBinaryLoad_(data, bytes);
    default: return bytes;  // no route yet: accepted and dropped
  }
}

// total is 0 when no Content-Length was seen. A loader that takes fewer bytes than offered marks
// the reply truncated. Returning less than bytes makes libcurl stop with a write error, which
// saveIfCurlError does not record.
size_t CvRequest::handleBinaryLoad_(const char* data, size_t bytes) {
  size_t accepted;
  try {
    int64_t total = details_.contentLength == -1 ? 0 : details_.contentLength;
    // The min keeps a loader that claims more than it was given from inflating
    // loadedContentLength.
    accepted = std::min(onLoadBinary(data, bytes, total), bytes);
  } catch (...) {
    saveError();
    details_.isTruncated = true;
    return 0;
  }
  details_.loadedContentLength += static_cast<int64_t>(accepted);
  if (accepted < bytes) details_.isTruncated = true;
  return accepted;
}

// The parser is created on the first body chunk, and only for statuses whose XML is read. An XML
// body under any other status is accepted and discarded.
size_t CvRequest::handleXmlPayload_(const char* data, size_t bytes) {
  try {
    if (!parser_) {
      int32_t s = details_.status;
      if (s != CvStatusOk && s != CvStatusNotFound && s != CvStatusKnownError) return bytes;
      parser_ = xmlCreatePushParserCtxt(XmlCallbacks::handler(), this, nullptr, 0, nullptr);
      if (!parser_) throw std::bad_alloc();
      // Never fetch anything a reply refers to.
      xmlCtxtUseOptions(parser_, XML_PARSE_NONET);
    }
    feedParser(data, bytes, false);
    // A failed handler leaves hasError set without throwing. Returning 0 then stops the transfer.
    return hasError() ? 0 : bytes;
  } catch (...) {
    saveError();
    return 0;
  }
}

// Each xmlParseChunk call gets at most 2^30 bytes, so the length fits in int, and terminate goes
// only with the last piece. With 0 bytes and terminate set, one call sends just the end of the
// document.
void CvRequest::feedParser(const char* data, size_t bytes, bool terminate) {
  while (true) {
    int n = static_cast<int>(std::min<size_t>(bytes, 1 << 30));
    int rc = xmlParseChunk(parser_, data, n, terminate && static_cast<size_t>(n) == bytes);
    if (hasError()) return;  // a handler failed and stopped the parser
    // A nonzero result with nothing recorded means the XML itself is malformed or incomplete.
    if (rc != 0) throwXmlParserError();
    data += n;
    bytes -= static_cast<size_t>(n);
    if (bytes == 0) return;
  }
}

// The context's document is freed before the context itself. Resetting parser_ makes a second call
// return at once.
void CvRequest::freeParser() {
  if (!parser_) return;
  if (parser_->myDoc) xmlFreeDoc(parser_->myDoc);
  xmlFreeParserCtxt(parser_);
  parser_ = nullptr;
}

// "Key" gives NodeKey. An unknown name, or a prefix of a known one such as "Up", gives NodeOther,
// because lower_bound lands on "Upload" and strcmp differs.
int CvRequest::nodeCode(const char* localName) {
  const char* const* end = s_cvResponseNodeStrings + NODE_COUNT;
  const char* const* at = std::lower_bound(s_cvResponseNodeStrings, end, localName, strless);
  return at != end && std::strcmp(*at, localName) == 0
             ? static_cast<int>(at - s_cvResponseNodeStrings)
             : NodeOther;
}

// Nesting deeper than MAX_DEPTH (8) is treated as unparsable, which keeps stack_ in bounds. A new
// element becomes the owner of the collected text, so a parent's text is discarded once a child
// starts.
void CvRequest::startXmlElementImpl(const char* localName) {
  if (depth_ == MAX_DEPTH) throwXmlParserError();
  stack_[depth_++] = nodeCode(localName);
  text_.clear();
  textDepth_ = depth_;
  // A hook that returns false fails the whole parse.
  if (!onStartXmlElement()) throwXmlParserError();
}

void CvRequest::setXmlValueImpl(const char* text, size_t length) {
  // Only the text of an element without child elements counts; it is
  // collected here and applied whole when the element ends.
  if (textDepth_ == depth_ && depth_ > 0) text_.append(text, length);
}

// depth_ drops last, so the hooks still see the ending element as innermost. In
// <Error><Code>NoSuchKey</Code></Error>, the end of Code applies "NoSuchKey" at depth 2, and
// Error's end gets nothing because textDepth_ was reset.
void CvRequest::endXmlElementImpl() {
  if (depth_ == 0) throwXmlParserError();
  if (textDepth_ == depth_ && !text_.empty()) {
    // Only direct children of a root Error element fill the error fields. A 404 or known-error
    // reply carrying such a field becomes CvStatusErrorDetails, and handleErrors then reports its
    // code.
    if (depth_ == 2 && stack_[0] == NodeError) {
      switch (stack_[1]) {
        case NodeCode: details_.errorCode = text_; break;
        case NodeHostId: details_.hostId = text_; break;
        case NodeMessage: details_.errorMessage = text_; break;
        case NodeRequestId: details_.requestId = text_; break;
        default: break;
      }
      if (details_.status == CvStatusNotFound || details_.status == CvStatusKnownError)
        details_.status = CvStatusErrorDetails;
    }
    if (!onSetXmlValue(text_.data(), text_.size())) throwXmlParserError();
  }
  // Text that follows a child, such as trailing whitespace in the parent, is no longer collected,
  // because textDepth_ no longer equals depth_.
  textDepth_ = 0;
  text_.clear();
  if (!onEndXmlElement()) throwXmlParserError();
  --depth_;
}

}  // namespace cloudvat
