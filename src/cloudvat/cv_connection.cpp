/*
 * Turns a CvConfig into a base URL, an optional S3 region and stored credentials, and readies
 * requests on the connection's one reused libcurl handle. init builds the full URL from the
 * bucket, the escaped key and a query, then calls prepare. prepare resets the handle, sets
 * timeouts, cancellation, TLS and proxy options, signs the headers from the verb, the current
 * date, the bucket and the resource, and passes handle and headers to the request. prepare refuses
 * to start while an asynchronous request still holds the handle.
 */
#include <cloudvat/cv_connection.hpp>

#include <cstring>
#include <ctime>

#include <cloudvat/async_curl.hpp>
#include <cloudvat/cv_request.hpp>
#include <cloudvat/cv_transport.hpp>
#include <cloudvat/cv_cancel.hpp>
#include <logger/logger.hpp>

namespace cloudvat {

namespace {
// A null or empty text counts as not given, so an empty host or port falls back to the defaults
// below.
bool given(const char* text) { return text && *text; }
}  // namespace

std::string CvConnection::makeBaseUrl(const CvConfig& c, const CvSettings& settings) {
  std::string url = c.isHttps ? "https://" : "http://";
  if (given(c.host)) url += c.host;
  else url += c.storType == CvStorGcs ? settings.googleHost : settings.defaultS3Host;
  if (c.storType == CvStorWalrus) {
    url += ":";
    url += given(c.port) ? c.port : "8773";
    url += "/services/Walrus";
  } else if (given(c.port)) {
    (url += ":") += c.port;
  }
  return url += "/";
}

std::string CvConnection::makeRegion(const CvConfig& c, const CvSettings& settings) {
  // Only an S3 host beginning "s3-" can name a region. GCS, Walrus, a null host and every other
  // host get none.
  if (c.storType != CvStorS3 || !c.host || std::strncmp(c.host, "s3-", 3) != 0) return "";
  std::string suffix = settings.defaultS3Suffix();
  if (suffix.empty()) return "";
  // The region is the text between "s3-" and the first place the suffix appears: host
  // "s3-west.store.test" with suffix ".store.test" gives "west". Without a match it is empty.
  const char* end = std::strstr(c.host + 3, suffix.c_str());
  return end ? std::string(c.host + 3, end) : std::string();
}

CvConnection::CvConnection(const CvConfig& c)
    : accKey_(c.accKey ? c.accKey : ""),
      secKey_(c.secKey ? c.secKey : ""),
      storType_(c.storType),
      isHttps_(c.isHttps),
      proxy_(c.proxy ? c.proxy : ""),
      sslCertFile_(c.sslCertFile ? c.sslCertFile : "") {
  // The base URL, region and CA file are fixed from this one reading of the settings for the life
  // of the connection.
  CvSettings settings = CvSettings::current();
  baseUrl_ = makeBaseUrl(c, settings);
  region_ = makeRegion(c, settings);
  settingsCaFile_ = settings.caFile;
  // Zeroed so that the error buffer given to libcurl in prepare holds an empty text before any
  // transfer fails.
  std::memset(errorBuffer_, 0, sizeof(errorBuffer_));
  curl_.reset(new internal::AsyncCurl());
  if (isHttps_ && sslCertFile_ == "none")
    LOG_STREAM(LOG_WARNING) << "Object-store connection to " << baseUrl_
                            << " does not verify the server's certificate" << std::endl;
}

CvConnection::~CvConnection() {
  // The loop must let go of the handle before the request and handle go.
  cancelAsync();
}

void CvConnection::prepare(CvRequest& request, const char* bucket, const char* resourceKey,
                           const char* contentType, uint32_t cacheMaxAge, bool makePublic,
                           bool useSrvEncrypt) {
  // The handle of a pending request belongs to a loop until it is completed.
  if (pending_) throw CvException("An asynchronous request is pending on this connection.");
  CURL* h = curl_->handle();
  // Every request of the connection shares this handle. Resetting it first keeps the options of
  // the previous request from carrying over into this one.
  curl_easy_reset(h);
  setOpt(h, CURLOPT_OPENSOCKETFUNCTION, &internal::openSocket);
  setOpt(h, CURLOPT_FRESH_CONNECT, 0L);
  setOpt(h, CURLOPT_ERRORBUFFER, static_cast<const void*>(errorBuffer_));
  // With stallSeconds_ 60, an object GET or PUT has no overall limit but fails once it moves under
  // 1 byte a second for 60 seconds. Every other request keeps timeoutMs_.
  if (stallSeconds_ > 0 && request.carriesObjectBody()) {
    setOpt(h, CURLOPT_TIMEOUT_MS, 0L);
    setOpt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setOpt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds_);
  } else {
    setOpt(h, CURLOPT_TIMEOUT_MS, timeoutMs_);
  }
  setOpt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
  // Keeps libcurl's timeouts from relying on signals, which do not suit a process with several
  // threads.
  setOpt(h, CURLOPT_NOSIGNAL, 1L);
  // A cancelled run ends its reads, also one that waits on a stalled store;
  // writes to the store are not cut off halfway.
  if (std::strcmp(request.onHttpVerb(), "GET") == 0) {
    setOpt(h, CURLOPT_XFERINFOFUNCTION, &internal::stopWhenCancelled);
    setOpt(h, CURLOPT_NOPROGRESS, 0L);
  }
  setOpt(h, CURLOPT_TCP_NODELAY, 1L);
  setOpt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // Never verbose: the Authorization header must not reach any output.
  setOpt(h, CURLOPT_VERBOSE, 0L);
  if (isHttps_) {
    // Servers that insist on ALPN refuse an "http/1.0" offer.
    setOpt(h, CURLOPT_SSL_ENABLE_ALPN, 0L);
    if (sslCertFile_.empty()) {
      // The trusted store is read once per process and shared; libcurl
      // reads no CA file of its own.
      setOpt(h, CURLOPT_CAINFO, static_cast<const void*>(nullptr));
      setOpt(h, CURLOPT_CAPATH, static_cast<const void*>(nullptr));
      setOpt(h, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
      setOpt(h, CURLOPT_SSL_CTX_DATA,
             static_cast<const void*>(sharedTrustStore(settingsCaFile_, true)));
    } else if (sslCertFile_ == "none") {
      setOpt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    } else {
      setOpt(h, CURLOPT_CAINFO, static_cast<const void*>(sslCertFile_.c_str()));
    }
  }
  if (!proxy_.empty()) setOpt(h, CURLOPT_PROXY, static_cast<const void*>(proxy_.c_str()));

  CvSignedParts parts;
  parts.verb = request.onHttpVerb();
  parts.contentType = contentType;
  // The date is read here, at prepare, and signed along with the other parts.
  parts.date = httpDate(std::time(nullptr));
  parts.makePublic = makePublic;
  parts.useSrvEncrypt = useSrvEncrypt;
  parts.walrus = storType_ == CvStorWalrus;
  parts.bucket = bucket;
  parts.resourceKey = resourceKey;
  parts.cacheMaxAge = cacheMaxAge;
  // resourceKey is the escaped key plus any query built by init, so the signature covers the same
  // text as the URL path.
  CvHeaderList headers = requestHeaders(parts, accKey_, secKey_);
  // The error buffer belongs to the connection, so it outlives each request that is handed it.
  request.prepare(h, errorBuffer_, sizeof(errorBuffer_));
  request.setHeaders(std::move(headers));
}

void CvConnection::init(CvRequest& request, const char* bucket, const char* key,
                        const char* query, const char* contentType, uint32_t cacheMaxAge,
                        bool makePublic, bool useSrvEncrypt) {
  std::string url;
  url.reserve(512);
  url = baseUrl_;
  if (bucket) url += bucket;
  std::string resource;
  if (key) {
    resource = escape(key);
    if (query) resource += query;
    (url += "/") += resource;
  }
  // A null key leaves resourceKey null, and any query passed with it is dropped.
  prepare(request, bucket, key ? resource.c_str() : nullptr, contentType, cacheMaxAge, makePublic,
          useSrvEncrypt);
  request.setUrl(url);
}

// first is shared across successive calls so that only the first part opens with "?": max-keys
// 100, then a null marker, then a prefix give "?max-keys=100&prefix=…".
void appendQueryPart(std::string& url, const char* name, const char* value, bool* first) {
  if (!value) return;
  url += *first ? "?" : "&";
  *first = false;
  ((url += name) += "=") += escape(value);
}

}  // namespace cloudvat
