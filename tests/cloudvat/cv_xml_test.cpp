// XML replies fed in chunks of every size: listings, bucket lists, multipart
// replies, entities split across chunks, nesting limits and broken documents.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cloudvat/cv_requests.hpp>

#include "reply_feed.hpp"

namespace {

using cloudvat::CvObject;

// Status line and headers given to reply_feed::run before every XML body.
const std::vector<std::string> OK_XML = {"HTTP/1.1 200 OK", "Content-Type: application/xml"};
// Each body is fed split at each of these sizes. Size 1 makes every tag, entity and number
// straddle chunk boundaries.
const size_t CHUNKS[] = {0, 1, 2, 3, 7, 64};

struct Listed : cloudvat::CvObjectEnum {
  std::vector<CvObject> objects;
  bool refuse = false;
  bool onObject(const CvObject& o) override {
    objects.push_back(o);
    return !refuse;
  }
};

// Joins key, date, ETag and size with '|' and adds "|dir" for common prefixes, so one string
// compares every field.
std::string describe(const CvObject& o) {
  return o.key + "|" + o.lastModified + "|" + o.etag + "|" + std::to_string(o.size) +
         (o.isDir ? "|dir" : "");
}

const char* const LISTING =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
    "<Name>bk</Name><Prefix>dir/</Prefix><Marker></Marker>"
    "<NextMarker>dir/a&amp;b.csv</NextMarker><MaxKeys>2</MaxKeys>"
    "<IsTruncated>true</IsTruncated>"
    "<Contents><Key>dir/a&amp;b.csv</Key><LastModified>2026-12-14T10:00:00.000Z</LastModified>"
    "<ETag>&quot;0123456789abcdef&quot;</ETag><Size>1234567890123</Size>"
    "<StorageClass>STANDARD</StorageClass></Contents>"
    "<Contents><Key>dir/&lt;x&gt; &#233;</Key><LastModified>t2</LastModified>"
    "<ETag>\"e2\"</ETag><Size>0</Size></Contents>"
    "<CommonPrefixes><Prefix>dir/sub/</Prefix></CommonPrefixes>"
    "</ListBucketResult>";

// Entities are decoded (&amp;, &lt;, &gt;, &#233; as UTF-8). ETag quotes are stripped whether sent
// as &quot; or literally. A size past 32 bits is kept whole. StorageClass is ignored. The common
// prefix comes last with an empty date and ETag and size -1, and nextMarker comes from NextMarker.
TEST(XmlListing, EveryChunkingGivesTheSameEntriesAndMarker) {
  std::vector<std::string> expected = {
      "dir/a&b.csv|2026-12-14T10:00:00.000Z|0123456789abcdef|1234567890123",
      "dir/<x> \xc3\xa9|t2|e2|0", "dir/sub/|||-1|dir"};
  for (size_t chunk : CHUNKS) {
    Listed listed;
    cloudvat::CvListObjectsRequest r("dir/", &listed, cloudvat::CvStorS3);
    ASSERT_EQ(reply_feed::run(r, OK_XML, LISTING, chunk), "") << chunk;
    std::vector<std::string> got;
    for (auto& o : listed.objects) got.push_back(describe(o));
    EXPECT_EQ(got, expected) << "chunk " << chunk;
    EXPECT_EQ(r.nextMarker(), "dir/a&b.csv") << "chunk " << chunk;
    EXPECT_TRUE(r.details().isTruncated);
  }
}

// Without a NextMarker element, nextMarker is the last Key, decoded. A Contents without Size
// reports -1.
TEST(XmlListing, WithoutNextMarkerTheLastKeyContinues) {
  const char* page =
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>a</Key></Contents><Contents><Key>b&amp;c</Key></Contents>"
      "</ListBucketResult>";
  for (size_t chunk : CHUNKS) {
    Listed listed;
    cloudvat::CvListObjectsRequest r(nullptr, &listed, cloudvat::CvStorS3);
    ASSERT_EQ(reply_feed::run(r, OK_XML, page, chunk), "");
    EXPECT_EQ(r.nextMarker(), "b&c");
    EXPECT_FALSE(r.details().isTruncated);
    ASSERT_EQ(listed.objects.size(), 2u);
    EXPECT_EQ(listed.objects[0].size, -1);
  }
}

// The Walrus reply wraps ListBucketResult in ListBucketResponse. Its common prefix "sub/" is
// reported as "p/sub/", joined to the listing prefix.
TEST(XmlListing, WalrusPrefixesTheCommonPrefixes) {
  const char* page =
      "<ListBucketResponse><ListBucketResult><Prefix>p/</Prefix>"
      "<Contents><Key>p/a</Key><Size>3</Size></Contents>"
      "<CommonPrefixes><Prefix>sub/</Prefix></CommonPrefixes>"
      "</ListBucketResult></ListBucketResponse>";
  for (size_t chunk : CHUNKS) {
    Listed listed;
    cloudvat::CvListObjectsRequest r("p/", &listed, cloudvat::CvStorWalrus);
    ASSERT_EQ(reply_feed::run(r, OK_XML, page, chunk), "");
    ASSERT_EQ(listed.objects.size(), 2u);
    EXPECT_EQ(describe(listed.objects[0]), "p/a|||3");
    EXPECT_EQ(describe(listed.objects[1]), "p/sub/|||-1|dir");
  }
}

// body is a std::string because nested() builds some bodies at run time.
struct BadCase {
  const char* name;
  std::string body;
};

class BrokenXml : public ::testing::TestWithParam<BadCase> {};

// Every broken body, at every chunk size, yields exactly this one message.
TEST_P(BrokenXml, FailsWithTheParseError) {
  for (size_t chunk : CHUNKS) {
    Listed listed;
    cloudvat::CvListObjectsRequest r(nullptr, &listed, cloudvat::CvStorS3);
    EXPECT_EQ(reply_feed::run(r, OK_XML, GetParam().body, chunk), "Cannot parse the response.")
        << "chunk " << chunk;
  }
}

// nested(2) gives "<L0><L1>x</L1></L0>"; depth counts the elements around the text.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<L" + std::to_string(i) + ">";
    close = "</L" + std::to_string(i) + ">" + close;
  }
  return open + "x" + close;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenXml,
    ::testing::Values(
        BadCase{"NineDeep", nested(9)},
        BadCase{"Truncated",
                "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a</Key>"},
        BadCase{"Mismatched", "<ListBucketResult><Contents></Key></ListBucketResult>"},
        BadCase{"NotXml", "this is not xml"},
        BadCase{"TwoRoots", "<ListBucketResult/><ListBucketResult/>"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(XmlListing, EightDeepIsAccepted) {
  Listed listed;
  cloudvat::CvListObjectsRequest r(nullptr, &listed, cloudvat::CvStorS3);
  EXPECT_EQ(reply_feed::run(r, OK_XML, nested(8)), "");
}

// The first Contents is recorded, then the false return ends parsing with the same parse error, so
// exactly one object is kept.
TEST(XmlListing, EnumeratorThatRefusesFailsTheListing) {
  Listed listed;
  listed.refuse = true;
  cloudvat::CvListObjectsRequest r(nullptr, &listed, cloudvat::CvStorS3);
  EXPECT_EQ(reply_feed::run(r, OK_XML, LISTING, 5), "Cannot parse the response.");
  EXPECT_EQ(listed.objects.size(), 1u);
}

// The DOCTYPE declares an entity that refers to a local file. run's result is not checked; the
// test only requires that no key holds that file's text.
TEST(XmlListing, ExternalEntitiesAreNotLoaded) {
  const char* page =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<ListBucketResult><Contents><Key>&e;</Key></Contents></ListBucketResult>";
  Listed listed;
  cloudvat::CvListObjectsRequest r(nullptr, &listed, cloudvat::CvStorS3);
  reply_feed::run(r, OK_XML, page);
  for (auto& o : listed.objects) EXPECT_EQ(o.key.find("root:"), std::string::npos);
}

// The Owner block is skipped, and bucket names are entity-decoded like keys.
TEST(XmlBuckets, ListHoldsNamesAndDates) {
  const char* page =
      "<ListAllMyBucketsResult><Owner><ID>1</ID><DisplayName>me</DisplayName></Owner>"
      "<Buckets><Bucket><Name>one</Name><CreationDate>d1</CreationDate></Bucket>"
      "<Bucket><Name>t&amp;wo</Name><CreationDate>d2</CreationDate></Bucket></Buckets>"
      "</ListAllMyBucketsResult>";
  for (size_t chunk : CHUNKS) {
    std::vector<cloudvat::CvBucket> buckets;
    cloudvat::CvListBucketsRequest r(&buckets);
    ASSERT_EQ(reply_feed::run(r, OK_XML, page, chunk), "");
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[1].name, "t&wo");
    EXPECT_EQ(buckets[1].creationDate, "d2");
  }
}

// The upload id is entity-decoded, and the completion ETag loses its quotes just as listing ETags
// do.
TEST(XmlMultipart, InitiationAndCompletionReplies) {
  for (size_t chunk : CHUNKS) {
    cloudvat::CvInitiateMultipartUploadRequest init("k");
    ASSERT_EQ(reply_feed::run(init, OK_XML,
                              "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                              "<UploadId>U-1&amp;2</UploadId></InitiateMultipartUploadResult>",
                              chunk),
              "");
    EXPECT_EQ(init.details().uploadId, "U-1&2");
    // The ETag arrives as a quote, the text and a quote.
    cloudvat::CvCompleteMultipartUploadRequest done("k");
    ASSERT_EQ(reply_feed::run(done, OK_XML,
                              "<CompleteMultipartUploadResult><Location>l</Location>"
                              "<ETag>&quot;abc-2&quot;</ETag></CompleteMultipartUploadResult>",
                              chunk),
              "");
    EXPECT_EQ(done.details().etag, "abc-2");
  }
}

// Both Upload entries and CommonPrefixes arrive through onUpload, prefixes flagged isDir. r.last()
// returns the most recent entry, here the prefix "p/".
TEST(XmlMultipart, UploadListing) {
  struct Uploads : cloudvat::CvMultipartUploadEnum {
    std::vector<cloudvat::CvMultipartUpload> got;
    bool onUpload(const cloudvat::CvMultipartUpload& u) override {
      got.push_back(u);
      return true;
    }
  } uploads;
  const char* page =
      "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated>"
      "<Upload><Key>a&amp;b</Key><UploadId>u1</UploadId></Upload>"
      "<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListMultipartUploadsResult>";
  cloudvat::CvListMultipartUploadsRequest r(nullptr, &uploads);
  ASSERT_EQ(reply_feed::run(r, OK_XML, page, 3), "");
  ASSERT_EQ(uploads.got.size(), 2u);
  EXPECT_EQ(uploads.got[0].key, "a&b");
  EXPECT_EQ(uploads.got[0].uploadId, "u1");
  EXPECT_TRUE(uploads.got[1].isDir);
  EXPECT_EQ(r.last().key, "p/");
  EXPECT_TRUE(r.details().isTruncated);
}

}  // namespace
