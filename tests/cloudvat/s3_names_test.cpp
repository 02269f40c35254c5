#include <gtest/gtest.h>

#include <cloudvat/s3_names.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct text_case {
  const char* input;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const text_case& c) { return out << c.input; }

class SanitizeS3Url : public ::testing::TestWithParam<text_case> {};

TEST_P(SanitizeS3Url, Table) {
  EXPECT_EQ(cloudvat::sanitize_s3_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeS3Url,
    ::testing::Values(
        text_case{"s3://", "s3://"},
        text_case{"s3://key:secret:bucket/a/b", "s3://bucket/a/b"},
        text_case{"s3://key:secret:endpoint.example.com/bucket/a", "s3://endpoint.example.com/bucket/a"},
        // A ':' in the bucket part before the first '/' goes with what precedes it.
        text_case{"s3://key:secret:host:9000/bucket/a", "s3://9000/bucket/a"},
        // After the credentials, a ':' behind the first '/' stays.
        text_case{"s3://key:secret:bucket/x:y", "s3://bucket/x:y"},
        // Without credentials, a ':' in the object path is taken for a key id end.
        text_case{"s3://bucket/dir:obj", "s3://obj"},
        text_case{"s3://bucket/obj", "s3://bucket/obj"},
        // The exact scheme only: other names come back unchanged.
        text_case{"S3://key:secret:bucket", "S3://key:secret:bucket"},
        text_case{"/local/a:b", "/local/a:b"},
        text_case{"hdfs://nn:8020/x", "hdfs://nn:8020/x"}));

class S3ErrorCode : public ::testing::TestWithParam<text_case> {};

TEST_P(S3ErrorCode, Table) {
  EXPECT_EQ(cloudvat::get_s3_error_code(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, S3ErrorCode,
    ::testing::Values(
        // Table order wins over position in the message.
        text_case{"<Code>NoSuchKey</Code> and AccessDenied", "AccessDenied"},
        text_case{"error: nosuchkey here", "NoSuchKey"},
        text_case{"NOSUCHBUCKET", "NoSuchBucket"},
        text_case{"InvalidAccessKeyId", "InvalidAccessKeyId"},
        text_case{"x InvalidBucketName y", "InvalidBucketName"},
        text_case{"KeyTooLong", "KeyTooLong"},
        text_case{"requesttimeout", "RequestTimeout"},
        text_case{"connection refused", "connection refused"},
        text_case{"", ""}));

TEST(S3EndPoints, SevenRegionsInOrder) {
  ASSERT_EQ(cloudvat::S3_END_POINTS.size(), 7u);
  EXPECT_NE(cloudvat::S3_END_POINTS[0].find("us-west-2"), std::string::npos);
  EXPECT_NE(cloudvat::S3_END_POINTS[6].find("sa-east-1"), std::string::npos);
}

struct name_case {
  const char* name;
  bool ok;
  const char* key;
  const char* secret;
  const char* endpoint;
  const char* bucket;
  const char* object;
  const char* canonical;
};

std::ostream& operator<<(std::ostream& out, const name_case& c) { return out << c.name; }

class S3NameGrammar : public ::testing::TestWithParam<name_case> {};

TEST_P(S3NameGrammar, ParsesAndComposes) {
  const name_case& c = GetParam();
  cloudvat::s3url parsed;
  ASSERT_EQ(cloudvat::parse_s3url(c.name, parsed), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(parsed.access_key_id, c.key);
  EXPECT_EQ(parsed.secret_key, c.secret);
  EXPECT_EQ(parsed.endpoint, c.endpoint);
  EXPECT_EQ(parsed.bucket, c.bucket);
  EXPECT_EQ(parsed.object_name, c.object);
  EXPECT_EQ(cloudvat::string_from_s3url(parsed), c.canonical);
  // The canonical form is a fixed point.
  cloudvat::s3url again;
  ASSERT_TRUE(cloudvat::parse_s3url(c.canonical, again));
  EXPECT_EQ(cloudvat::string_from_s3url(again), c.canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Names, S3NameGrammar,
    ::testing::Values(
        name_case{"s3://k:s:bkt", true, "k", "s", "", "bkt", "", "s3://k:s:bkt"},
        name_case{"s3://k:s:bkt/", true, "k", "s", "", "bkt", "", "s3://k:s:bkt"},
        name_case{"s3://k:s:bkt//a///b/", true, "k", "s", "", "bkt", "a/b", "s3://k:s:bkt/a/b"},
        name_case{"s3://k:s:/bkt/dir/", true, "k", "s", "", "bkt", "dir", "s3://k:s:bkt/dir"},
        // Only the first two ':' separate; later ones belong to the path.
        name_case{"s3://k:s:bkt/a:b/c", true, "k", "s", "", "bkt", "a:b/c", "s3://k:s:bkt/a:b/c"},
        name_case{"s3://::bkt/x", true, "", "", "", "bkt", "x", "s3://::bkt/x"},
        name_case{"s3://AK/ID:se/cret:bkt/x", true, "AK/ID", "se/cret", "", "bkt", "x",
                  "s3://AK/ID:se/cret:bkt/x"},
        // A first token made of "s3", anything and the service domain is the endpoint.
        name_case{"s3://k:s:s3-us-west-2.amazonaws.com/bkt/x", true, "k", "s",
                  "s3-us-west-2.amazonaws.com", "bkt", "x",
                  "s3://k:s:s3-us-west-2.amazonaws.com/bkt/x"},
        name_case{"s3://k:s:s3.amazonaws.com/bkt", true, "k", "s", "s3.amazonaws.com", "bkt", "",
                  "s3://k:s:s3.amazonaws.com/bkt"},
        // The domain's dots are literal: these are buckets.
        name_case{"s3://k:s:s3-logs-amazonaws-com/x", true, "k", "s", "", "s3-logs-amazonaws-com",
                  "x", "s3://k:s:s3-logs-amazonaws-com/x"},
        name_case{"s3://k:s:s3xamazonawsxcom/x", true, "k", "s", "", "s3xamazonawsxcom", "x",
                  "s3://k:s:s3xamazonawsxcom/x"},
        // Matched case-sensitively and as a whole token.
        name_case{"s3://k:s:S3.AMAZONAWS.COM/b", true, "k", "s", "", "S3.AMAZONAWS.COM", "b",
                  "s3://k:s:S3.AMAZONAWS.COM/b"},
        name_case{"s3://k:s:s3.amazonaws.com.evil/b", true, "k", "s", "", "s3.amazonaws.com.evil",
                  "b", "s3://k:s:s3.amazonaws.com.evil/b"},
        // The scheme in any letter case; the canonical form writes it in lower case.
        name_case{"S3://k:s:bkt/x", true, "k", "s", "", "bkt", "x", "s3://k:s:bkt/x"},
        // Letters of either case, digits, '.', '-' and '_' make a bucket.
        name_case{"s3://k:s:My_Bucket-1.x/o", true, "k", "s", "", "My_Bucket-1.x", "o",
                  "s3://k:s:My_Bucket-1.x/o"},
        // Malformed names.
        // A doubled ':' would send the secret as bucket and object path.
        name_case{"s3://AK::SECRET:b/t", false},
        name_case{"s3://AK::SE/CRET:b/t", false},
        // Characters no store allows in a bucket.
        name_case{"s3://k:s::b/t", false},
        name_case{"s3://k:s:host:9000/b/t", false},
        name_case{"s3://k:s:user@b/t", false},
        name_case{"s3://k:s:b k/t", false},
        name_case{"s3://k:s:b?k/t", false},
        name_case{"s3://k:s:b#k/t", false},
        name_case{"s3://k:s:b\\k/t", false},
        name_case{"s3://k:s:b\tk/t", false},
        name_case{"s3://k:s:b\x01k/t", false},
        name_case{"s3://k:s:b\xc3\xa9/t", false},
        // An endpoint field that holds more than a host and a port.
        name_case{"s3://AK:SECRET:s3@127.0.0.1:18443#amazonaws.com/bkt/t", false},
        name_case{"s3://AK:SECRET:s3.other-store.example?amazonaws.com/bkt/t", false},
        name_case{"s3://k:s:s3-us-west-2.amazonaws.com", false},
        name_case{"s3://k:s:s3-us-west-2.amazonaws.com//", false},
        name_case{"s3://k:bkt/x", false},
        name_case{"s3://bkt/x", false},
        name_case{"s3://k:s:", false},
        name_case{"s3://k:s:///", false},
        name_case{"hdfs://k:s:bkt/x", false},
        name_case{"", false}));

// The key id is sent as written in the Authorization header and the secret
// keys the signature: each is one run of visible text. A blank or a control
// byte anywhere in either, or a key id beginning with '/' (one '/' too many
// after the scheme), makes the name malformed.
TEST(S3NameGrammar, CredentialsAreVisibleText) {
  const std::vector<std::string> bad_bytes = {
      "\r\n", "\n", "\r", "\t", " ", std::string(1, '\0'), "\x7f", "\x01", "\x1f", "\x0b"};
  cloudvat::s3url parsed;
  for (const std::string& bad : bad_bytes) {
    for (const std::string& key :
         {"AK" + bad + "ID", bad + "AKID", "AKID" + bad, bad}) {
      const std::string name = "s3://" + key + ":SECRET:bucket/t";
      EXPECT_FALSE(cloudvat::parse_s3url(name, parsed)) << "key id with byte " << int(bad[0]);
      const std::string secret_name = "s3://AKID:" + key + ":bucket/t";
      EXPECT_FALSE(cloudvat::parse_s3url(secret_name, parsed)) << "secret with byte " << int(bad[0]);
    }
  }
  static const char nul_in_key[] = "s3://AK\0ID:SECRET:bucket/t";
  for (const std::string& name :
       {std::string("s3://AKID\r\nX-Injected=yes:SECRET:bucket/t"),
        std::string(nul_in_key, sizeof(nul_in_key) - 1), std::string("s3:///KEY:SECRET:bucket/t"),
        std::string("s3:////KEY:SECRET:bucket/t"), std::string("s3:///:SECRET:bucket/t")}) {
    EXPECT_FALSE(cloudvat::parse_s3url(name, parsed)) << name;
  }
  // A '/' elsewhere, bytes above 0x7f and empty credentials stay well formed.
  const struct {
    const char* name;
    const char* key;
    const char* secret;
  } good[] = {{"s3://AK/ID:/SE/CRET:bucket/t", "AK/ID", "/SE/CRET"},
              {"s3://AKID/:SECRET/:bucket/t", "AKID/", "SECRET/"},
              {"s3://AK\xc3\xa9:S\xff:bucket/t", "AK\xc3\xa9", "S\xff"},
              {"s3://::bucket/t", "", ""}};
  for (const auto& c : good) {
    ASSERT_TRUE(cloudvat::parse_s3url(c.name, parsed)) << c.name;
    EXPECT_EQ(parsed.access_key_id, c.key);
    EXPECT_EQ(parsed.secret_key, c.secret);
    EXPECT_EQ(parsed.bucket, "bucket");
  }
}

TEST(S3EndpointDomain, TestsCanPointItElsewhere) {
  std::string saved = cloudvat::S3_ENDPOINT_DOMAIN;
  cloudvat::S3_ENDPOINT_DOMAIN = "localhost";
  EXPECT_TRUE(cloudvat::is_s3_endpoint("s3.localhost:9000"));
  EXPECT_FALSE(cloudvat::is_s3_endpoint("s3.amazonaws.com"));
  EXPECT_FALSE(cloudvat::is_s3_endpoint("s3.localhostx9000"));
  cloudvat::S3_ENDPOINT_DOMAIN = saved;
  EXPECT_TRUE(cloudvat::is_s3_endpoint("s3.amazonaws.com"));
}

// Long first path tokens: the endpoint check takes no stack per character,
// and an endpoint host longer than DNS allows makes the name malformed.
TEST(S3NameGrammar, LongFirstTokens) {
  const std::string domain = ".amazonaws.com";
  const std::string long_bucket(50000, 'b');
  cloudvat::s3url parsed;
  ASSERT_TRUE(cloudvat::parse_s3url("s3://k:s:" + long_bucket + "/t", parsed));
  EXPECT_EQ(parsed.bucket, long_bucket);
  EXPECT_TRUE(parsed.endpoint.empty());

  const std::string huge_host = "s3-" + std::string(50000, 'x') + domain;
  EXPECT_TRUE(cloudvat::is_s3_endpoint(huge_host));
  EXPECT_FALSE(cloudvat::parse_s3url("s3://k:s:" + huge_host + "/bkt/t", parsed));

  // 253 characters in labels of at most 63 is the longest host name.
  const std::string label(63, 'r');
  const std::string longest = "s3-" + std::string(60, 'r') + "." + label + "." + label + "." +
                              std::string(47, 'r') + domain;
  ASSERT_EQ(longest.size(), 253u);
  ASSERT_TRUE(cloudvat::parse_s3url("s3://k:s:" + longest + "/bkt/t", parsed));
  EXPECT_EQ(parsed.endpoint, longest);
  EXPECT_EQ(parsed.bucket, "bkt");
  const std::string too_long = "s3-" + std::string(60, 'r') + "." + label + "." + label + "." +
                               std::string(48, 'r') + domain;
  EXPECT_FALSE(cloudvat::parse_s3url("s3://k:s:" + too_long + "/bkt/t", parsed));
  // One label of 64 characters.
  EXPECT_FALSE(cloudvat::parse_s3url("s3://k:s:s3-" + std::string(61, 'r') + domain + "/bkt/t",
                                     parsed));
  EXPECT_TRUE(cloudvat::parse_s3url("s3://k:s:s3-" + std::string(60, 'r') + domain + "/bkt/t",
                                    parsed));
  EXPECT_EQ(parsed.bucket, "bkt");
}

TEST(S3NameGrammar, EndpointPatternAsAWholeToken) {
  struct {
    const char* token;
    bool endpoint;
  } cases[] = {{"s3.amazonaws.com", true},     {"s3-eu-west-1.amazonaws.com", true},
               {"s3.eu-west-1.amazonaws.com", true},
               {"s3.amazonaws.com:443", true},  {"s3-x.amazonaws.com:65535", true},
               {"s3.amazonaws.co", false},     {"3.amazonaws.com", false},
               {"xs3.amazonaws.com", false},   {"s3\n.amazonaws.com", false},
               {"s3.amazonaws.com/", false},   {"", false},
               // The domain is whole labels at the end.
               {"s3amazonaws.com", false},     {"s3.notamazonaws.com", false},
               // A host name and a numeric port, nothing else.
               {"s3@127.0.0.1:18443#amazonaws.com", false},
               {"s3.other-store.example?amazonaws.com", false},
               {"s3.other-store.example#amazonaws.com", false},
               {"s3:x@h.amazonaws.com", false}, {"s3..amazonaws.com", false},
               {"s3_x.amazonaws.com", false},  {"s3.amazonaws.com.", false},
               {"s3.amazonaws.com:", false},   {"s3.amazonaws.com:0", false},
               {"s3.amazonaws.com:65536", false}, {"s3.amazonaws.com:44x", false},
               {"s3.amazonaws.com:443:1", false}, {"s3.amazonaws.com:+443", false}};
  for (const auto& c : cases) EXPECT_EQ(cloudvat::is_s3_endpoint(c.token), c.endpoint) << c.token;
}

struct size_case {
  int64_t bytes;
  const char* text;
};

std::ostream& operator<<(std::ostream& out, const size_case& c) { return out << c.bytes; }

class SizeText : public ::testing::TestWithParam<size_case> {};

TEST_P(SizeText, Table) {
  EXPECT_EQ(cloudvat::get_readable_size_string(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeText,
    ::testing::Values(size_case{0, "0.00 B"}, size_case{-1, "-1.00 B"}, size_case{1024, "1024.00 B"},
                      size_case{1025, "1.00 kB"}, size_case{1536, "1.50 kB"},
                      size_case{1048576, "1024.00 kB"}, size_case{1048577, "1.00 MB"},
                      size_case{int64_t(3) << 30, "3.00 GB"},
                      size_case{int64_t(1) << 51, "2048.00 TB"}));

}  // namespace
