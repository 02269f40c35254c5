/*
 * Builds what a version-2 signed S3 request sends. stringToSign lays out the verb, content type,
 * date, the two amz lines and the resource in a fixed order. signature turns that text into base64
 * HMAC-SHA1 under the secret, and requestHeaders puts the same parts into a libcurl header list
 * that carries the Authorization line. CvHeaderList owns that list and frees it once, and escape
 * percent-encodes key text for the resource.
 */
#include <cloudvat/cv_signing.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include <cloudvat/cv_exception.hpp>

namespace cloudvat {

namespace {
// The key id goes into the Authorization line as it is: a line break in it
// would start a header of its own, a blank or another control byte would
// make the line mean something else.
bool isVisibleText(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}
}  // namespace

std::string httpDate(std::time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  // gmtime_r and the fixed English name tables keep the result independent of the locale and of
  // calls on other threads.
  gmtime_r(&when, &t);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday],
                t.tm_mday, months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string stringToSign(const CvSignedParts& p) {
  std::string s;
  s.reserve(1024);
  s += p.verb;
  s += "\n\n";  // no Content-MD5
  if (p.contentType) s += p.contentType;
  s += "\n";
  s += p.date;
  s += "\n";
  // Each amz line here matches a header that requestHeaders adds under the same flag; one without
  // the other makes the store compute a different signature.
  if (p.makePublic) s += "x-amz-acl:public-read\n";
  if (p.useSrvEncrypt) s += "x-amz-server-side-encryption:AES256\n";
  if (p.walrus) s += "/services/Walrus";
  if (p.bucket) (s += "/") += p.bucket;
  if (p.resourceKey) (s += "/") += p.resourceKey;
  return s;
}

std::string signature(const std::string& secretKey, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), secretKey.data(), static_cast<int>(secretKey.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length))
    length = 0;
  // A failed HMAC gives an empty signature rather than an exception, so the Authorization value
  // then ends at the colon.
  if (length == 0) return std::string();
  // Room for base64 of up to EVP_MAX_MD_SIZE bytes plus the NUL that EVP_EncodeBlock writes;
  // SHA-1's 20 bytes encode to n = 28.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  if (n < 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

CvHeaderList requestHeaders(const CvSignedParts& p, const std::string& accessKey,
                            const std::string& secretKey) {
  if (!isVisibleText(accessKey))
    throw CvException("The access key id holds a blank or a control byte.");
  CvHeaderList list;
  curl_slist** l = &list.head;
  // CV_NO_CACHE_CONTROL, the largest uint32_t, means no header; a value of 3600 sends "public,
  // max-age=3600".
  if (p.cacheMaxAge != CV_NO_CACHE_CONTROL)
    appendRequestHeader("Cache-Control", ("public, max-age=" + std::to_string(p.cacheMaxAge)).c_str(), l);
  appendRequestHeader("Content-Type", p.contentType, l);
  appendRequestHeader("Date", p.date.c_str(), l);
  if (p.makePublic) appendRequestHeader("x-amz-acl", "public-read", l);
  if (p.useSrvEncrypt) appendRequestHeader("x-amz-server-side-encryption", "AES256", l);
  // Empty values only suppress libcurl's own Accept, Expect and Transfer-Encoding; with no Expect
  // header, an upload does not wait for a 100-continue reply.
  appendRequestHeader("Accept", "", l);
  std::string auth = " AWS " + accessKey + ":" + signature(secretKey, stringToSign(p));
  appendRequestHeader("Authorization", auth.c_str(), l);
  appendRequestHeader("Connection", "Keep-Alive", l);
  appendRequestHeader("Expect", "", l);
  appendRequestHeader("Transfer-Encoding", "", l);
  return list;
}

CvHeaderList::~CvHeaderList() { curl_slist_free_all(head); }

CvHeaderList& CvHeaderList::operator=(CvHeaderList&& other) noexcept {
  if (this != &other) {
    // Frees its own list before taking the other's, so the old list never leaks; a self-move
    // changes nothing.
    curl_slist_free_all(head);
    head = other.head;
    other.head = nullptr;
  }
  return *this;
}

void appendRequestHeader(const char* name, const char* value, curl_slist** list) {
  if (!value) return;
  std::string line;
  line.reserve(128);
  (line += name) += ":";
  // "Name:" with nothing after the colon makes libcurl send neither this
  // header nor its own default for it.
  if (*value) (line += " ") += value;
  // On failure curl_slist_append returns null and leaves the old list intact, so *list still owns
  // it for the caller's CvHeaderList to free.
  curl_slist* grown = curl_slist_append(*list, line.c_str());
  if (!grown) throw std::bad_alloc();
  *list = grown;
}

std::string escape(const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Example: "a b/c" becomes "a%20b%2Fc"; bytes above 0x7f are encoded from their high and low
  // nibble like any other.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
        *c == '-' || *c == '.' || *c == '_' || *c == '~') {
      out += static_cast<char>(*c);
    } else {
      out += '%';
      out += hex[*c >> 4];
      out += hex[*c & 15];
    }
  }
  return out;
}

}  // namespace cloudvat
