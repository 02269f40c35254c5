// Feeds a reply (status line, headers, body chunks) into a request through
// the same callbacks that libcurl calls, without any transfer.
#ifndef ORV_TESTS_CLOUDVAT_REPLY_FEED_HPP
#define ORV_TESTS_CLOUDVAT_REPLY_FEED_HPP

#include <string>
#include <vector>

#include <cloudvat/cv_request.hpp>

namespace reply_feed {

inline size_t header(cloudvat::CvRequest& r, const std::string& line) {
  std::string data = line + "\r\n";
  return cloudvat::CvRequest::handleHeader(&data[0], 1, data.size(), &r);
}

// Splits the body into pieces of `chunk` bytes (0: one piece); returns false
// once the request refuses a piece.
inline bool body(cloudvat::CvRequest& r, const std::string& text, size_t chunk = 0) {
  if (chunk == 0) chunk = text.size() ? text.size() : 1;
  for (size_t at = 0; at < text.size(); at += chunk) {
    std::string piece = text.substr(at, chunk);
    if (cloudvat::CvRequest::handleBody(&piece[0], 1, piece.size(), &r) != piece.size())
      return false;
  }
  return true;
}

// A whole reply, then completion with CURLE_OK; the error text, or "" when
// the reply was judged a success.
inline std::string run(cloudvat::CvRequest& r, const std::vector<std::string>& headers,
                       const std::string& text, size_t chunk = 0) {
  for (auto& h : headers) header(r, h);
  header(r, "");
  bool accepted = body(r, text, chunk);
  try {
    cloudvat::handleErrors(r.complete(accepted ? CURLE_OK : CURLE_WRITE_ERROR));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace reply_feed

#endif
