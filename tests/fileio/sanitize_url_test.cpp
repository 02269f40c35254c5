#include <gtest/gtest.h>

#include <fileio/sanitize_url.hpp>

#include <ostream>

namespace {

struct sanitize_case {
  const char* input;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const sanitize_case& c) { return out << c.input; }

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
                      "https://h/k?X-Amz-Algorithm=A&X-Amz-Credential=***&X-Amz-Signature=***#***"},
        sanitize_case{"https://h/k?sv=1&sig=abc", "https://h/k?sv=1&sig=***"},
        sanitize_case{"https://u:p@h/k?x-goog-signature=abc", "https://h/k?x-goog-signature=***"},
        // Any parameter whose name holds "sig" (also "design"), "token", "key",
        // "pass", "secret" or "credential" hides its value.
        sanitize_case{"https://h/k?signatures=1&design=2", "https://h/k?signatures=***&design=***"},
        sanitize_case{"https://h/k?", "https://h/k?"},
        // An '@' in the path may end user information begun before it.
        sanitize_case{"https://example.com/a@b", "https://***"},
        // Leading white space does not hide the scheme.
        sanitize_case{" s3://KEY:SECRET:bucket/t", " s3://bucket/t"},
        sanitize_case{"\t\n S3://KEY:SECRET:bucket/t", "\\t\\n S3://bucket/t"},
        sanitize_case{"  https://user:pw@example.com/x", "  https://example.com/x"},
        // Credentials ended by '@' instead of ':' go too, a '/' in the secret
        // included, and show as "***"; from an object path's part that holds
        // an '@' on, nothing shows.
        sanitize_case{"s3://KEY:SECRET@bucket/t", "s3://***@bucket/t"},
        sanitize_case{"s3://KEY:SEC/RET@bucket/t", "s3://***@bucket/t"},
        sanitize_case{"s3://KEY@bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://KEY:SECRET:user@bucket/t", "s3://***@bucket/t"},
        sanitize_case{"s3://KEY:SECRET@endpoint:bucket/t", "s3://bucket/t"},
        sanitize_case{"s3://bucket/a@b", "s3://***"},
        sanitize_case{"s3://KEY:SECRET:bucket/a@b", "s3://bucket/***"},
        // Signatures and credentials in a web query are hidden; other
        // parameters stay.
        sanitize_case{"https://h.example/o?Signature=abc&Expires=9",
                      "https://h.example/o?Signature=***&Expires=9"},
        sanitize_case{"https://h.example/o?X-Amz-Algorithm=A&X-Amz-Credential=AKID%2F1"
                      "&X-Amz-Signature=f00d#frag",
                      "https://h.example/o?X-Amz-Algorithm=A&X-Amz-Credential=***"
                      "&X-Amz-Signature=***#***"},
        sanitize_case{"http://h.example/o?x-amz-signature=1;AWSAccessKeyId=K&sig=S",
                      "http://h.example/o?x-amz-signature=***;AWSAccessKeyId=***&sig=***"},
        sanitize_case{"https://h.example/o?Signatures=1&Signature=", "https://h.example/o?Signatures=***&Signature="},
        // Names that look like object-store names but do not parse show
        // nothing between the scheme and the bucket path: with no sure end of
        // the credentials, nothing after the scheme.
        sanitize_case{"s3://KEY:SECRET/bucket/t", "s3://***"},
        sanitize_case{"s3://KEY:SEC/RET/bucket/t", "s3://***"},
        sanitize_case{"s3://KEY:SECRET", "s3://***"},
        sanitize_case{"s3://KEY:SECRET:", "s3://***"},
        sanitize_case{"s3://KEY:SECRET\\bucket\\t", "s3://***"},
        sanitize_case{"s3:\\\\KEY:SECRET/bucket\\t", "s3:\\\\***"},
        sanitize_case{"s3://bucket/dir:obj", "s3://***"},
        // A mistyped scheme in front of well-formed credentials: the bucket
        // path stays.
        sanitize_case{"s3:/KEY:SECRET:bucket/t", "s3:/bucket/t"},
        sanitize_case{"s3//KEY:SECRET:bucket/t", "s3//bucket/t"},
        sanitize_case{"s3s://KEY:SECRET:bucket/t", "s3s://bucket/t"},
        sanitize_case{"S3A://KEY:SECRET:bucket/t", "S3A://bucket/t"},
        sanitize_case{"s3:KEY:SECRET:bucket/t", "s3:bucket/t"},
        sanitize_case{"s3:\\\\KEY:SECRET:bucket\\t", "s3:\\\\***:bucket\\t"},
        sanitize_case{"s3s://KEY:SECRET/bucket/t", "s3s://***"},
        sanitize_case{"s3:/KEY:SECRET@bucket/t", "s3:/***@bucket/t"},
        // A doubled ':' after the key id or the secret: no sure end of the
        // credentials.
        sanitize_case{"s3://KEY::SECRET:bucket/t", "s3://***"},
        sanitize_case{"s3://KEY::SEC/RET:bucket/t", "s3://***"},
        sanitize_case{"s3://KEY:SECRET::bucket/t", "s3://***"},
        sanitize_case{"s3://KEY::SECRET", "s3://***"},
        // A bucket no store accepts makes the name malformed: a ':' in it
        // leaves no sure end of the credentials.
        sanitize_case{"s3://KEY:SECRET:bu:cket/t", "s3://***"},
        // Other schemes with object-store credentials hide them too.
        sanitize_case{"s4://KEY:SECRET:bucket/t", "s4://***:bucket/t"},
        sanitize_case{"sss://KEY:SECRET:bucket/t", "sss://***:bucket/t"},
        sanitize_case{"gs://KEY:SECRET:bucket/t", "gs://***:bucket/t"},
        sanitize_case{"https://KEY:SECRET:bucket/t", "https://***:bucket/t"},
        sanitize_case{"https://KEY::SEC/RET:bucket/t", "https://***"},
        sanitize_case{"https://KEY:SEC@RET:bucket/t", "https://***:bucket/t"},
        // A password holding '/' ends at the last '@'.
        sanitize_case{"hdfs://user:Pa55/wo+rd@host:1/t", "hdfs://***@host:1/t"},
        sanitize_case{"http://user:Pa55/wo+rd@host:1/t?x=1", "http://***@host:1/t?x=1"},
        sanitize_case{"https://user:p?a#s/s@host/t", "https://***@host/t"},
        // Hosts and ports stay.
        sanitize_case{"http://[::1]:8080/a:b", "http://[::1]:8080/a:b"},
        sanitize_case{"https://user:pw@[fe80::1]:8443/x", "https://[fe80::1]:8443/x"},
        // A ':' with no port after it is no port.
        sanitize_case{"hdfs://nn:/x:y/z", "hdfs://***:y/z"},
        sanitize_case{"file:///tmp/a:b:c/d", "file:///tmp/a:b:c/d"},
        // Without a ':' nothing is taken for credentials.
        sanitize_case{"s3:/bucket/t", "s3:/bucket/t"},
        sanitize_case{"s3//bucket/t", "s3//bucket/t"},
        // Relative paths that begin with "s3" are paths.
        sanitize_case{"s3/KEY:x.csv", "s3/KEY:x.csv"},
        sanitize_case{"s3data/a:b", "s3data/a:b"},
        // Tokens and passwords in a web query are hidden too.
        sanitize_case{"https://h/k?token=T0K&x=1", "https://h/k?token=***&x=1"},
        sanitize_case{"https://h/k?ACCESS_TOKEN=T0K", "https://h/k?ACCESS_TOKEN=***"},
        sanitize_case{"http://h/k?user=u&password=PW#f", "http://h/k?user=u&password=***#***"},
        sanitize_case{"https://h/k?api_key=K3Y;page=2", "https://h/k?api_key=***;page=2"},
        sanitize_case{"https://h/k?tokens=1&my_token=2", "https://h/k?tokens=***&my_token=***"},
        // Parameters named after an authorisation, a code or a policy, names
        // compared after percent-decoding, and parameters without '=' (a
        // bare token) hide their values; a fragment shows as "***".
        sanitize_case{"https://h/k?auth=A&code=C&Policy=P&x=1",
                      "https://h/k?auth=***&code=***&Policy=***&x=1"},
        sanitize_case{"https://h/k?Authorization=A&response_code=C",
                      "https://h/k?Authorization=***&response_code=***"},
        sanitize_case{"https://h/k?%73ig=S&%2573ig=T&%54oken=U&x%3D=1",
                      "https://h/k?%73ig=***&%2573ig=***&%54oken=***&x%3D=1"},
        sanitize_case{"https://h/k?SECRETVALUE", "https://h/k?***"},
        sanitize_case{"https://h/k?=SECRETVALUE&x=", "https://h/k?=***&x="},
        sanitize_case{"https://h/k?a=1&bare&&b=2#frag", "https://h/k?a=1&***&&b=2#***"},
        sanitize_case{"https:/x/t.csv?bare", "https:/x/t.csv?***"},
        // A name that does not begin with its scheme shows up to the scheme
        // mark; a path without one shows whole.
        sanitize_case{"'s3://KEY:SECRET:bucket/t'", "'s3://***"},
        sanitize_case{"--table=https://user:pw@h/t", "--table=https://***"},
        sanitize_case{"s3;//KEY:SECRET:bucket/t", "s3;//***"},
        sanitize_case{"HTTPS//user:pw@h/t", "HTTPS//***"},
        sanitize_case{"x\nhttps//user:pw@h/t", "x\\nhttps//***"},
        sanitize_case{"/data/backup//t", "/data/backup//t"},
        // Control characters are escaped, so a name cannot forge a log line.
        sanitize_case{"/data/a\nERROR: forged\r\x1b[1;31mx\x7f",
                      "/data/a\\nERROR: forged\\r\\x1b[1;31mx\\x7f"},
        sanitize_case{"s3://KEY:SECRET:bucket/t\nline", "s3://bucket/t\\nline"},
        sanitize_case{"caf\xc3\xa9.csv", "caf\xc3\xa9.csv"},
        // Everything else is unchanged.
        sanitize_case{"/plain/path:with:colons", "/plain/path:with:colons"},
        sanitize_case{"hdfs://nn:8020/user/x", "hdfs://nn:8020/user/x"},
        sanitize_case{"cache://tmp/000001.vidx", "cache://tmp/000001.vidx"},
        sanitize_case{"", ""}));

}  // namespace

namespace {

// The form written over a command-line argument hides the same credentials but
// keeps control characters: it is not shown, only left in the process list.
TEST(HideUrlCredentials, HidesWithoutEscaping) {
  EXPECT_EQ(orvane::hide_url_credentials("s3://KEY:SECRET:bucket/t\n"), "s3://bucket/t\n");
  EXPECT_EQ(orvane::hide_url_credentials("s3://KEY:SECRET/bucket/t"), "s3://***");
  EXPECT_EQ(orvane::hide_url_credentials("https://h/k?token=T&a=\t"), "https://h/k?token=***&a=\t");
}

// No name makes the sanitiser show a secret, whatever stands around it.
TEST(SanitizeUrl, NoSecretInCarelessNames) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYzEXAMPLEKEY";
  const auto expect_hidden = [](const std::string& name) {
    const std::string shown = orvane::sanitize_url(name);
    EXPECT_EQ(shown.find("wJalr"), std::string::npos) << name << " -> " << shown;
    EXPECT_EQ(shown.find("EXAMPLEKEY"), std::string::npos) << name << " -> " << shown;
    EXPECT_EQ(shown.find("AKIDEXAMPLE"), std::string::npos) << name << " -> " << shown;
  };
  for (const std::string scheme : {"s3://", "S3://", "s3:/", "s3//", "s3s://", "s3:\\\\", "s3:"}) {
    for (const std::string separator : {":", "::"}) {
      for (const std::string tail :
           {"", "/", ":", "/bucket/t", ":bucket/t", "\\bucket\\t", "@bucket/t", "@host:1/t"}) {
        expect_hidden(scheme + "AKIDEXAMPLE" + separator + secret + tail);
      }
    }
  }
  // Any other scheme: colon-separated credentials, a doubled ':', a password
  // holding '/'.
  for (const std::string scheme : {"s4://", "sss://", "gs://", "https://", "http://", "hdfs://"}) {
    expect_hidden(scheme + "AKIDEXAMPLE:wJalrXUtnFEMI+EXAMPLEKEY:bucket/t");
    expect_hidden(scheme + "AKIDEXAMPLE::" + secret + ":bucket/t");
    expect_hidden(scheme + "AKIDEXAMPLE:" + secret + "@host:1/t");
  }
  // A '/' inside the secret behind any scheme, a ':' followed by no port, a
  // scheme with one slash or none.
  for (const std::string scheme : {"gs://", "s4://", "hdfs://", "https://", "http:/", "https:/",
                                   "gs:/", "https:", "hdfs:", "file://", "cache:/"}) {
    for (const std::string tail : {"", ":bucket/t", "/b/t", "@host:1/t", "@host/t?x=1", "?q"}) {
      expect_hidden(scheme + "AKIDEXAMPLE:" + secret + tail);
    }
  }
}

}  // namespace
