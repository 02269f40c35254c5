#ifndef ORVANE_CLOUDVAT_CV_SIGNING_HPP
#define ORVANE_CLOUDVAT_CV_SIGNING_HPP

// Version-2 request signing: the string to sign, its HMAC-SHA1 signature, the
// HTTP date and the exact header list of a request.

#include <cstdint>
#include <ctime>
#include <string>

#include <curl/curl.h>

namespace cloudvat {

// "No Cache-Control header" as a cacheMaxAge value.
constexpr uint32_t CV_NO_CACHE_CONTROL = 4294967295u;

// What one request signs and sends besides its URL.
struct CvSignedParts {
  const char* verb = "GET";
  const char* contentType = nullptr;  // null: no Content-Type, empty line signed
  std::string date;                   // the Date header, signed as is
  bool makePublic = false;            // x-amz-acl: public-read
  bool useSrvEncrypt = false;         // x-amz-server-side-encryption: AES256
  bool walrus = false;                // resource starts with /services/Walrus
  const char* bucket = nullptr;       // null: none
  const char* resourceKey = nullptr;  // escaped key and signed query; null: none
  uint32_t cacheMaxAge = CV_NO_CACHE_CONTROL;
};

// "Tue, 27 Mar 2007 19:36:42 GMT": English names whatever the locale.
std::string httpDate(std::time_t when);

std::string stringToSign(const CvSignedParts& parts);

// Base64 of HMAC-SHA1(secret, text), 28 characters.
std::string signature(const std::string& secretKey, const std::string& text);

// An owned libcurl header list.
struct CvHeaderList {
  curl_slist* head = nullptr;
  CvHeaderList() = default;
  CvHeaderList(CvHeaderList&& other) noexcept : head(other.head) { other.head = nullptr; }
  CvHeaderList& operator=(CvHeaderList&& other) noexcept;
  ~CvHeaderList();
};

// The signed header list of a request, in the order it is sent: Cache-Control,
// Content-Type, Date, x-amz-acl, x-amz-server-side-encryption, Accept (empty),
// Authorization, Connection, Expect (empty), Transfer-Encoding (empty).
// A key id holding a blank or a control byte (a byte below 0x21, or DEL) is
// refused with a CvException before any header is built.
CvHeaderList requestHeaders(const CvSignedParts& parts, const std::string& accessKey,
                            const std::string& secretKey);

// Adds "name: value" to the list unless value is null; throws std::bad_alloc
// when the list cannot grow.
void appendRequestHeader(const char* name, const char* value, curl_slist** list);

// Every byte except ASCII letters, digits, '-', '.', '_' and '~' as %XX.
std::string escape(const char* text);

}  // namespace cloudvat

#endif
