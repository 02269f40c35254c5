// String to sign, signature, HTTP date and the signed header list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cloudvat/cv_signing.hpp>

namespace {

using cloudvat::CvSignedParts;

const char* const DOC_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char* const DATE = "Tue, 27 Mar 2007 19:36:42 GMT";

TEST(Signing, PublicDocumentationVector) {
  CvSignedParts p;
  p.verb = "GET";
  // The date is signed exactly as given; this +0000 form shows stringToSign does not reformat it.
  p.date = "Tue, 27 Mar 2007 19:36:42 +0000";
  p.bucket = "awsexamplebucket1";
  p.resourceKey = "photos/puppy.jpg";
  std::string text = cloudvat::stringToSign(p);
  // Traced layout: each field ends in a newline, in the order verb, an empty line, the content
  // type (empty when unset), the date, then "/bucket/key" as the last line.
  EXPECT_EQ(text, "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/awsexamplebucket1/photos/puppy.jpg");
  EXPECT_EQ(cloudvat::signature(DOC_SECRET, text), "qgu2+6Hp3/eE3X3pHAkJY8k9x8v=");
}

TEST(Signing, HttpDateIsEnglishGmt) {
  EXPECT_EQ(cloudvat::httpDate(1175024202), DATE);
  // Epoch zero pins the weekday name and the zero padding of day, hours, minutes and seconds.
  EXPECT_EQ(cloudvat::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// escape turns every byte except letters, digits and -._~ into uppercase %XX. That includes '/',
// so a key's slashes stay inside one path segment. Multibyte UTF-8 is escaped byte by byte, so é
// becomes %C3%A9.
TEST(Signing, EscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(cloudvat::escape("a b"), "a%20b");
  EXPECT_EQ(cloudvat::escape("dir/x"), "dir%2Fx");
  EXPECT_EQ(cloudvat::escape("A-z.0_9~"), "A-z.0_9~");
  EXPECT_EQ(cloudvat::escape("a&b=c?\xc3\xa9"), "a%26b%3Dc%3F%C3%A9");
  EXPECT_EQ(cloudvat::escape(""), "");
}

struct SignCase {
  const char* name;
  const char* verb;
  const char* contentType;
  bool makePublic, useSrvEncrypt, walrus;
  const char* bucket;
  const char* resourceKey;
  const char* expected;
};

class StringToSign : public ::testing::TestWithParam<SignCase> {};

// Only these fields are set, so every other CvSignedParts member keeps its default in each case.
TEST_P(StringToSign, Builds) {
  const SignCase& c = GetParam();
  CvSignedParts p;
  p.verb = c.verb;
  p.contentType = c.contentType;
  p.date = DATE;
  p.makePublic = c.makePublic;
  p.useSrvEncrypt = c.useSrvEncrypt;
  p.walrus = c.walrus;
  p.bucket = c.bucket;
  p.resourceKey = c.resourceKey;
  EXPECT_EQ(cloudvat::stringToSign(p), c.expected);
}

// Namespace-scope strings keep the c_str() pointers stored in the SignCase rows valid for the
// whole run.
const std::string key_a_b = cloudvat::escape("a b");
const std::string key_dir = cloudvat::escape("dir/sub/f.csv");

// Traced rules: an empty resourceKey signs "/bk/" while a null one signs "/bk", or "/" when the
// bucket is empty too. makePublic and useSrvEncrypt add their x-amz lines, in that order, between
// the date and the resource. walrus puts "/services/Walrus" before the resource. Query
// subresources such as ?uploads or ?partNumber=3&uploadId=U are signed unescaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToSign,
    ::testing::Values(
        SignCase{"KeyWithBlank", "GET", nullptr, false, false, false, "bk", key_a_b.c_str(),
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/bk/a%20b"},
        SignCase{"KeyWithSlashes", "GET", nullptr, false, false, false, "bk", key_dir.c_str(),
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/bk/dir%2Fsub%2Ff.csv"},
        SignCase{"Listing", "GET", nullptr, false, false, false, "bk", "",
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/bk/"},
        SignCase{"BucketList", "GET", nullptr, false, false, false, "", nullptr,
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/"},
        SignCase{"BucketOnly", "PUT", "application/octet-stream", false, false, false, "bk",
                 nullptr, "PUT\n\napplication/octet-stream\nTue, 27 Mar 2007 19:36:42 GMT\n/bk"},
        SignCase{"PartSubresource", "PUT", "application/octet-stream", true, true, false, "bk",
                 "k?partNumber=3&uploadId=U",
                 "PUT\n\napplication/octet-stream\nTue, 27 Mar 2007 19:36:42 GMT\n"
                 "x-amz-acl:public-read\nx-amz-server-side-encryption:AES256\n"
                 "/bk/k?partNumber=3&uploadId=U"},
        SignCase{"Uploads", "POST", "text/plain", false, false, false, "bk", "k?uploads",
                 "POST\n\ntext/plain\nTue, 27 Mar 2007 19:36:42 GMT\n/bk/k?uploads"},
        SignCase{"Walrus", "GET", nullptr, false, false, true, "b", "k",
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/services/Walrus/b/k"},
        SignCase{"WalrusBucketList", "GET", nullptr, false, false, true, "", nullptr,
                 "GET\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/services/Walrus/"},
        SignCase{"Delete", "DELETE", nullptr, false, false, false, "bk", "k",
                 "DELETE\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/bk/k"}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

// Copies each node's data string, walking the curl_slist from head, so the returned vector does
// not depend on the list after the call.
std::vector<std::string> lines(const cloudvat::CvHeaderList& list) {
  std::vector<std::string> out;
  for (curl_slist* l = list.head; l; l = l->next) out.push_back(l->data);
  return out;
}

// Order traced: Cache-Control, Content-Type, Date, the two x-amz headers, then the fixed Accept,
// Authorization, Connection, Expect and Transfer-Encoding. The bare "Name:" entries carry no
// value. Each line is compared character for character, spacing included.
TEST(RequestHeaders, FullListInOrderWithTheSignedDate) {
  CvSignedParts p;
  p.verb = "PUT";
  p.contentType = "application/octet-stream";
  p.date = DATE;
  p.makePublic = true;
  p.useSrvEncrypt = true;
  p.bucket = "bk";
  p.resourceKey = "k?partNumber=3&uploadId=U";
  p.cacheMaxAge = 0;
  std::vector<std::string> expected = {
      "Cache-Control: public, max-age=0",
      "Content-Type: application/octet-stream",
      std::string("Date: ") + DATE,
      "x-amz-acl: public-read",
      "x-amz-server-side-encryption: AES256",
      "Accept:",
      "Authorization:  AWS AKID:uRG/N6z6RwixRfuHkJQO1AP22k8=",
      "Connection: Keep-Alive",
      "Expect:",
      "Transfer-Encoding:"};
  EXPECT_EQ(lines(cloudvat::requestHeaders(p, "AKID", "secret")), expected);
}

// With only date, bucket and key set there are six lines. The four checked here come first. The
// Authorization value is recomputed from stringToSign and signature, so it must sign exactly this
// p.
TEST(RequestHeaders, MinimalListHasNoOptionalHeaders) {
  CvSignedParts p;
  p.date = DATE;
  p.bucket = "bk";
  p.resourceKey = "k";
  auto got = lines(cloudvat::requestHeaders(p, "AKID", "secret"));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], std::string("Date: ") + DATE);
  EXPECT_EQ(got[1], "Accept:");
  EXPECT_EQ(got[2], "Authorization:  AWS AKID:" +
                        cloudvat::signature("secret", cloudvat::stringToSign(p)));
  EXPECT_EQ(got[3], "Connection: Keep-Alive");
}

// A null value appends nothing and leaves head null. An empty value appends "Name:" with no space.
// Anything else appends "Name: value". Appending to a null head starts the list.
TEST(RequestHeaders, NullValueIsSkippedAndEmptyValueSuppresses) {
  cloudvat::CvHeaderList list;
  cloudvat::appendRequestHeader("Content-Type", nullptr, &list.head);
  EXPECT_EQ(list.head, nullptr);
  cloudvat::appendRequestHeader("Accept", "", &list.head);
  cloudvat::appendRequestHeader("X", "y", &list.head);
  EXPECT_EQ(lines(list), (std::vector<std::string>{"Accept:", "X: y"}));
}

}  // namespace
