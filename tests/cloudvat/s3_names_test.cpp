#include <gtest/gtest.h>

#include <cloudvat/s3_names.hpp>

namespace {

struct text_case {
  const char* input;
  const char* expected;
};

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

}  // namespace
