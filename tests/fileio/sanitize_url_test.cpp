#include <gtest/gtest.h>

#include <fileio/sanitize_url.hpp>

namespace {

struct sanitize_case {
  const char* input;
  const char* expected;
};

class SanitizeUrl : public ::testing::TestWithParam<sanitize_case> {};

TEST_P(SanitizeUrl, RemovesCredentials) {
  EXPECT_EQ(orvane::sanitize_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeUrl,
    ::testing::Values(
        // Object-store names lose key id and secret.
        sanitize_case{"s3://AKID:SECRET:bucket/dir/obj.csv", "s3://bucket/dir/obj.csv"},
        sanitize_case{"s3://AKID:SECRET:s3-us-west-2.amazonaws.com/bucket/o",
                      "s3://s3-us-west-2.amazonaws.com/bucket/o"},
        sanitize_case{"s3://AKID:SECRET:bucket/a:b", "s3://bucket/a:b"},
        sanitize_case{"s3://bucket/key", "s3://bucket/key"},
        sanitize_case{"s3://", "s3://"},
        // Upper- and mixed-case schemes are recognised too.
        sanitize_case{"S3://AKID:SECRET:bucket/obj", "S3://bucket/obj"},
        sanitize_case{"s3://AKID:SECRET:bucket/obj", "s3://bucket/obj"},
        sanitize_case{"S3://AKID:SECRET:bucket", "S3://bucket"},
        // Web names lose their user information.
        sanitize_case{"https://user:pa55@example.com/data.csv", "https://example.com/data.csv"},
        sanitize_case{"HTTP://user:pw@example.com:8080/x?y=1", "HTTP://example.com:8080/x?y=1"},
        sanitize_case{"ftp://anon@ftp.example.com/pub", "ftp://ftp.example.com/pub"},
        sanitize_case{"hdfs://user:pw@nn:8020/path", "hdfs://nn:8020/path"},
        // Signature and credential values in a query are hidden; other parameters stay.
        sanitize_case{"https://b.example.com/k.csv?AWSAccessKeyId=AKID&Expires=1&Signature=s%2F",
                      "https://b.example.com/k.csv?AWSAccessKeyId=***&Expires=1&Signature=***"},
        sanitize_case{"https://h/k?X-Amz-Algorithm=A&X-Amz-Credential=AKID%2F1&X-Amz-Signature=f#p",
                      "https://h/k?X-Amz-Algorithm=A&X-Amz-Credential=***&X-Amz-Signature=***#p"},
        sanitize_case{"https://h/k?sv=1&sig=abc", "https://h/k?sv=1&sig=***"},
        sanitize_case{"https://u:p@h/k?x-goog-signature=abc", "https://h/k?x-goog-signature=***"},
        sanitize_case{"https://h/k?signatures=1&design=2", "https://h/k?signatures=1&design=2"},
        sanitize_case{"https://h/k?", "https://h/k?"},
        // An '@' in the path is not user information.
        sanitize_case{"https://example.com/a@b", "https://example.com/a@b"},
        // Leading white space does not hide the scheme.
        sanitize_case{" s3://KEY:SECRET:bucket/t", " s3://bucket/t"},
        sanitize_case{"\t\n S3://KEY:SECRET:bucket/t", "\t\n S3://bucket/t"},
        sanitize_case{"  https://user:pw@example.com/x", "  https://example.com/x"},
        // Credentials ended by '@' instead of ':' go too, a '/' in the secret
        // included; an '@' in the object path stays.
        sanitize_case{"s3://KEY:SECRET@bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://KEY:SEC/RET@bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://KEY@bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://KEY:SECRET:user@bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://KEY:SECRET@endpoint:bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://bucket/a@b", "s3://bucket/a@b"},
        sanitize_case{"s3://KEY:SECRET:bucket/a@b", "s3://bucket/a@b"},
        // Signatures and credentials in a web query are hidden; other
        // parameters stay.
        sanitize_case{"https://h.example/o?Signature=abc&Expires=9",
                      "https://h.example/o?Signature=***&Expires=9"},
        sanitize_case{"https://h.example/o?X-Amz-Algorithm=A&X-Amz-Credential=AKID%2F1"
                      "&X-Amz-Signature=f00d#frag",
                      "https://h.example/o?X-Amz-Algorithm=A&X-Amz-Credential=***"
                      "&X-Amz-Signature=***#frag"},
        sanitize_case{"http://h.example/o?x-amz-signature=1;AWSAccessKeyId=K&sig=S",
                      "http://h.example/o?x-amz-signature=***;AWSAccessKeyId=***&sig=***"},
        sanitize_case{"https://h.example/o?Signatures=1&Signature=", "https://h.example/o?Signatures=1&Signature="},
        // Everything else is unchanged.
        sanitize_case{"/plain/path:with:colons", "/plain/path:with:colons"},
        sanitize_case{"hdfs://nn:8020/user/x", "hdfs://nn:8020/user/x"},
        sanitize_case{"cache://tmp/000001.vidx", "cache://tmp/000001.vidx"},
        sanitize_case{"", ""}));

}  // namespace
