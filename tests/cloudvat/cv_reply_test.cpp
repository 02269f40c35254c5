// Reply headers and status classes, body routing, error messages and their
// precedence, fed through the request's callbacks without a transfer.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include <cloudvat/cv_requests.hpp>

#include "reply_feed.hpp"

namespace {

using cloudvat::CvException;
using cloudvat::CvGetRequest;
using cloudvat::CvResponseDetails;

// Feeds reply lines and body bytes straight into CvGetRequest's callbacks through the reply_feed
// helpers, so header parsing, status classes and error judgement are checked without any network
// transfer. Parameterized tables map status lines to the stored status text and class number, and
// whole replies, split into several chunk sizes, to the error text that reply_feed::run reports
// and the bytes the loader saw. Other tests cover how CvException cuts and formats messages, how
// throwSummary wraps the exception being handled, and the order in which out of memory, transfer
// errors and the HTTP status decide complete()'s outcome. Tests that call prepare() create a curl
// handle and an error buffer first and clean up the handle last.
struct StatusCase {
  const char* line;
  const char* text;
  int status;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, IsClassifiedByItsCode) {
  CvGetRequest r("k", nullptr);
  const StatusCase& c = GetParam();
  // The count handleHeader accepted is the line length plus 2, so the helper feeds each line with
  // a two-byte terminator and all of it is consumed.
  EXPECT_EQ(reply_feed::header(r, c.line), std::strlen(c.line) + 2);
  // The protocol word and the spaces after it are dropped: "HTTP/1.0  204 No Content" keeps "204
  // No Content".
  EXPECT_EQ(r.details().statusText, c.text);
  EXPECT_EQ(r.details().status, c.status);
}

// 200 and 204 give class 0; 206, 302 and the unlisted 418 give 2; 404 gives 3; 301, 400, 403, 409,
// 500 and 503 give 4. The case of the reason phrase does not matter, and "HTTP/2 503" with no
// phrase still gets its class.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    ::testing::Values(StatusCase{"HTTP/1.1 200 OK", "200 OK", 0},
                      StatusCase{"HTTP/1.1 200 Ok", "200 Ok", 0},
                      StatusCase{"HTTP/1.0  204 No Content", "204 No Content", 0},
                      StatusCase{"HTTP/1.1 206 Partial Content", "206 Partial Content", 2},
                      StatusCase{"HTTP/1.1 302 Found", "302 Found", 2},
                      StatusCase{"HTTP/1.1 404 Not Found", "404 Not Found", 3},
                      StatusCase{"HTTP/1.1 404 not found", "404 not found", 3},
                      StatusCase{"HTTP/1.1 301 Moved Permanently", "301 Moved Permanently", 4},
                      StatusCase{"HTTP/1.1 400 Bad Request", "400 Bad Request", 4},
                      StatusCase{"HTTP/1.1 403 Forbidden", "403 Forbidden", 4},
                      StatusCase{"HTTP/1.1 409 Conflict", "409 Conflict", 4},
                      StatusCase{"HTTP/1.1 500 Internal Server Error", "500 Internal Server Error", 4},
                      StatusCase{"HTTP/1.1 503 Slow Down", "503 Slow Down", 4},
                      StatusCase{"HTTP/2 503", "503", 4},
                      StatusCase{"HTTP/1.1 418 I'm a teapot", "418 I'm a teapot", 2}));

// Names match whatever their case, values lose surrounding whitespace and tabs, and ETag values
// also lose their double quotes.
TEST(ReplyHeaders, FieldsAreReadWhateverTheCaseOfTheirNames) {
  struct Case {
    const char* line;
    // A pointer to a string member lets one loop check a different field of the details for each
    // row.
    std::string CvResponseDetails::*field;
    const char* value;
  } cases[] = {
      {"ETag: \"abc\"", &CvResponseDetails::etag, "abc"},
      {"ETag: abc", &CvResponseDetails::etag, "abc"},
      {"etag: \"d41d8\"", &CvResponseDetails::etag, "d41d8"},
      {"Date: Tue, 27 Mar 2007 19:36:42 GMT", &CvResponseDetails::date,
       "Tue, 27 Mar 2007 19:36:42 GMT"},
      {"x-amz-id-2: id2", &CvResponseDetails::amzId2, "id2"},
      {"X-Amz-Request-Id: R1", &CvResponseDetails::requestId, "R1"},
      {"content-type: application/xml", &CvResponseDetails::contentType, "application/xml"},
      {"  Content-Type:\ttext/html  ", &CvResponseDetails::contentType, "text/html"},
  };
  for (const Case& c : cases) {
    // A fresh request per row keeps a field set by an earlier row from passing the check.
    CvGetRequest r("k", nullptr);
    reply_feed::header(r, c.line);
    EXPECT_EQ(r.details().*c.field, c.value) << c.line;
  }
  CvGetRequest r("k", nullptr);
  reply_feed::header(r, "content-length: 1234");
  EXPECT_EQ(r.details().contentLength, 1234);
  reply_feed::header(r, "X-Other: 1");
  // A plain header before any status line leaves the status at -1.
  EXPECT_EQ(r.details().status, -1);
}

TEST(ReplyHeaders, BlankLinesAreAcceptedAndEmptyOnesStop) {
  CvGetRequest r("k", nullptr);
  char blank[] = " \r\n";
  // handleHeader has curl's header callback form (data, item size, item count, user pointer) and
  // returns the bytes it takes: a whitespace-only line of 3 bytes is taken whole, and a count of 0
  // returns 0.
  EXPECT_EQ(cloudvat::CvRequest::handleHeader(blank, 1, 3, &r), 3u);
  EXPECT_EQ(cloudvat::CvRequest::handleHeader(blank, 1, 0, &r), 0u);
}

// Accepts every byte offered by appending it and returning its full size, so any missing data
// comes from the request's own routing.
struct Collect : cloudvat::CvGetResponseLoader {
  std::string got;
  size_t onLoad(const void* data, size_t size, int64_t) override {
    got.append(static_cast<const char*>(data), size);
    return size;
  }
};

// Shared by two rows whose Content-Type headers differ only in case and parameters.
const char* const XML_403 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
    "<Message>Access Denied</Message><RequestId>R</RequestId><HostId>H</HostId></Error>";

struct JudgeCase {
  const char* name;
  std::vector<std::string> headers;
  std::string body;
  std::string error;   // "" for success
  std::string loaded;  // what the loader saw
};

class Judgement : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judgement, OfAGetReply) {
  const JudgeCase& c = GetParam();
  // Each reply is replayed with three chunk sizes, and both the verdict and the loaded bytes must
  // be the same each time.
  for (size_t chunk : {size_t(0), size_t(1), size_t(5)}) {
    Collect loader;
    CvGetRequest r("k", &loader);
    r.details().url = "https://h/b/k";
    EXPECT_EQ(reply_feed::run(r, c.headers, c.body, chunk), c.error) << "chunk " << chunk;
    EXPECT_EQ(loader.got, c.loaded);
  }
}

// An error body never reaches the loader, and only the success row loads bytes. The XML Code is
// shown only when it is a plain word; the reason phrase, Message, RequestId and x-amz-request-id
// header never appear. A 206 reply counts as a failure ("HTTP 206."), a reply with no status line
// gives "Unexpected error.", a code "4x3" gives "The reply has no valid HTTP status.", and broken
// XML gives "Cannot parse the response.". XML is parsed even without a Content-Length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Judgement,
    ::testing::Values(
        JudgeCase{"Ok", {"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello", "", "hello"},
        JudgeCase{"XmlErrorDetails",
                  {"HTTP/1.1 403 Forbidden", "x-amz-request-id: HEADER",
                   "Content-Type: application/xml"},
                  XML_403, "HTTP 403 (Code='AccessDenied').", ""},
        JudgeCase{"LowerCaseXmlErrorHeaders",
                  {"HTTP/1.1 403 Forbidden", "content-type: application/xml; charset=utf-8"},
                  XML_403, "HTTP 403 (Code='AccessDenied').", ""},
        JudgeCase{"EmptyForbidden", {"HTTP/1.1 403 Forbidden", "Content-Length: 0"}, "",
                  "HTTP 403.", ""},
        JudgeCase{"NotFoundHtml",
                  {"HTTP/1.1 404 Not Found", "Content-Type: text/html", "Content-Length: 9"},
                  "<b>no</b>", "HTTP resource not found: https://h/b/k.", ""},
        JudgeCase{"PartialIsDropped",
                  {"HTTP/1.1 206 Partial Content", "Content-Length: 3"}, "abc",
                  "HTTP 206.", ""},
        JudgeCase{"NoStatusLine", {}, "", "Unexpected error.", ""},
        // A store or proxy may repeat the request's headers in its reason
        // phrase and its Message: only the status code and a code that is a
        // plain word are shown.
        JudgeCase{"EchoedHeadersKeepOnlyStatusAndCode",
                  {"HTTP/1.1 403 Authorization: AWS AKIDECHO:c2lnbmF0dXJl",
                   "Content-Type: application/xml"},
                  "<Error><Code>SignatureDoesNotMatch</Code><Message>Authorization: AWS "
                  "AKIDECHO:c2lnbmF0dXJl</Message><RequestId>AKIDECHO:c2ln</RequestId></Error>",
                  "HTTP 403 (Code='SignatureDoesNotMatch').", ""},
        JudgeCase{"RedirectKeepsItsCode",
                  {"HTTP/1.1 301 AKIDECHO:c2lnbmF0dXJl", "Content-Type: application/xml"},
                  "<Error><Code>PermanentRedirect</Code><Message>AKIDECHO:c2ln</Message></Error>",
                  "HTTP 301 (Code='PermanentRedirect').", ""},
        JudgeCase{"CodeThatIsNoWordIsLeftOut",
                  {"HTTP/1.1 409 Conflict", "Content-Type: application/xml"},
                  "<Error><Code>AWS AKIDECHO:c2ln</Code><Message>x</Message></Error>",
                  "HTTP 409.", ""},
        JudgeCase{"StatusLineOnly",
                  {"HTTP/1.1 418 Authorization: AWS AKIDECHO:c2lnbmF0dXJl", "Content-Length: 0"},
                  "", "HTTP 418.", ""},
        JudgeCase{"StatusWithoutACode",
                  {"HTTP/1.1 4x3 AKIDECHO:c2lnbmF0dXJl", "Content-Length: 0"}, "",
                  "The reply has no valid HTTP status.", ""},
        JudgeCase{"ErrorWithXmlButNoLength",
                  {"HTTP/1.1 500 Internal Server Error", "Content-Type: application/xml"},
                  "<Error><Code>InternalError</Code><Message>We&apos;re sorry</Message>"
                  "<RequestId>Q</RequestId></Error>",
                  "HTTP 500 (Code='InternalError').", ""},
        JudgeCase{"MalformedErrorXml",
                  {"HTTP/1.1 403 Forbidden", "Content-Type: application/xml"},
                  "<Error><Code>X</Cod></Error>", "Cannot parse the response.", ""}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

// A 404 whose XML code is NoSuchKey gets class 1 instead of 3 and keeps the code and message, so
// the calling operation can treat the key as missing.
TEST(Judgement, MissingKeyHasItsCodeForTheOperationToMap) {
  CvGetRequest r("k", nullptr);
  reply_feed::header(r, "HTTP/1.1 404 Not Found");
  reply_feed::header(r, "Content-Type: application/xml");
  // The body is fed in chunks of 3 bytes, so the XML must be gathered across calls before it is
  // parsed.
  reply_feed::body(r, "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>", 3);
  CvResponseDetails& d = r.complete(CURLE_OK);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.errorCode, "NoSuchKey");
  EXPECT_EQ(d.errorMessage, "gone");
  // The error body is not counted as loaded content.
  EXPECT_EQ(d.loadedContentLength, 0);
}

TEST(Errors, MessagesAreCutAt510Characters) {
  std::string long_text(600, 'x');
  CvException e("%s", long_text.c_str());
  // A 600-character argument yields a 510-character message.
  EXPECT_EQ(std::strlen(e.what()), 510u);
  CvException s("%s%s", "100% ", "literal");
  // A "%" that arrives through a "%s" argument is copied as it is and not read as a format
  // directive.
  EXPECT_STREQ(s.what(), "100% literal");
}

TEST(Errors, SummaryWrapsAndKeepsBadAlloc) {
  // throwSummary is called inside catch (...), so it works from the exception being handled; its
  // key argument "dir/k%s" shows up literally in every message.
  auto summary = [](auto thrower) -> std::string {
    try {
      try {
        thrower();
      } catch (...) {
        cloudvat::throwSummary("get", "dir/k%s");
      }
    } catch (const std::bad_alloc&) {
      return "bad_alloc";
    } catch (const CvException& e) {
      return e.what();
    }
    return "";
  };
  // A CvException's text follows "failed. " unchanged, as does any std::exception's what() even
  // when it holds "%s%n"; an exception of another type gives "Unexpected error.", and
  // std::bad_alloc passes through unwrapped.
  EXPECT_EQ(summary([] { throw CvException("inner."); }),
            "The 'get' operation for 'dir/k%s' failed. inner.");
  EXPECT_EQ(summary([] { throw std::runtime_error("%s%n"); }),
            "The 'get' operation for 'dir/k%s' failed. %s%n");
  EXPECT_EQ(summary([] { throw 42; }), "The 'get' operation for 'dir/k%s' failed. Unexpected error.");
  EXPECT_EQ(summary([] { throw std::bad_alloc(); }), "bad_alloc");
}

// Out of memory first, then an error recorded during the transfer, then the status.
TEST(Errors, CompletionPrecedence) {
  CURL* handle = curl_easy_init();
  char buffer[256];
  // Builds a 200 reply with body "data", feeds it to a loader that throws or to no loader, then
  // completes it with the given curl result and error buffer text and reports what handleErrors
  // throws.
  auto complete = [&](CURLcode result, const char* errorBuffer, bool throwingLoader) -> std::string {
    struct Throwing : cloudvat::CvGetResponseLoader {
      size_t onLoad(const void*, size_t, int64_t) override { throw std::runtime_error("loader %s"); }
    } loader;
    CvGetRequest r("k", throwingLoader ? &loader : nullptr);
    r.prepare(handle, buffer, sizeof(buffer));
    // The text is written after prepare so it stands for what the transfer left in the error
    // buffer.
    std::strcpy(buffer, errorBuffer);
    reply_feed::header(r, "HTTP/1.1 200 OK");
    reply_feed::body(r, "data");
    try {
      cloudvat::handleErrors(r.complete(result));
    } catch (const std::bad_alloc&) {
      return "bad_alloc";
    } catch (const std::exception& e) {
      return e.what();
    }
    return "ok";
  };
  EXPECT_EQ(complete(CURLE_OK, "", false), "ok");
  // A write error with no loader failure and a 200 status counts as success.
  EXPECT_EQ(complete(CURLE_WRITE_ERROR, "", false), "ok");
  // With an empty error buffer the message is curl_easy_strerror's text plus "."; otherwise it is
  // the buffer's text plus ".".
  EXPECT_EQ(complete(CURLE_COULDNT_CONNECT, "", false),
            std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ".");
  EXPECT_EQ(complete(CURLE_COULDNT_CONNECT, "Failed to connect to h port 1", false),
            "Failed to connect to h port 1.");
  // The loader's own exception comes back with its message unchanged.
  EXPECT_EQ(complete(CURLE_WRITE_ERROR, "", true), "loader %s");
  // Out of memory wins even over a loader's failure.
  EXPECT_EQ(complete(CURLE_OUT_OF_MEMORY, "", true), "bad_alloc");
  // The transport error after a loader's failure does not hide the cause.
  EXPECT_EQ(complete(CURLE_RECV_ERROR, "", true), "loader %s");
  curl_easy_cleanup(handle);
}

// A transport error decides the outcome even when an error status was already read.
TEST(Errors, ErrorStatusWithTransportErrorReportsTheTransport) {
  CvGetRequest r("k", nullptr);
  CURL* handle = curl_easy_init();
  char buffer[256];
  r.prepare(handle, buffer, sizeof(buffer));
  reply_feed::header(r, "HTTP/1.1 403 Forbidden");
  try {
    // complete() throws here itself, so handleErrors is never reached and the 403 never shows.
    r.complete(CURLE_OPERATION_TIMEDOUT);
    ADD_FAILURE();
  } catch (const CvException& e) {
    EXPECT_EQ(std::string(e.what()), std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ".");
  }
  curl_easy_cleanup(handle);
}

}  // namespace
