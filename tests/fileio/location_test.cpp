#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/location.hpp>
#include <fileio/sanitize_url.hpp>

#include <ostream>

#include "fileio_test_util.hpp"

namespace {

using orvane::fileio::storage_kind;

struct location_case {
  const char* name;
  storage_kind kind;
  const char* host;  // the endpoint of an object-store name
  const char* port;
  const char* bucket;
  const char* path;
  const char* shown;
};

std::ostream& operator<<(std::ostream& out, const location_case& c) { return out << c.name; }

class LocationParse : public ::testing::TestWithParam<location_case> {};

TEST_P(LocationParse, KindPartsAndShownForm) {
  const location_case& c = GetParam();
  const orvane::fileio::location loc = orvane::fileio::parse_location(c.name);
  EXPECT_EQ(static_cast<int>(loc.kind), static_cast<int>(c.kind));
  EXPECT_EQ(loc.kind == storage_kind::s3 ? loc.endpoint : loc.host, c.host);
  EXPECT_EQ(loc.port, c.port);
  EXPECT_EQ(loc.bucket, c.bucket);
  EXPECT_EQ(loc.path, c.path);
  EXPECT_EQ(loc.shown, c.shown);
  EXPECT_EQ(orvane::sanitize_url(c.name), c.shown);
}

const storage_kind local = storage_kind::local, cache = storage_kind::cache,
                   s3 = storage_kind::s3, hdfs = storage_kind::hdfs, web = storage_kind::web,
                   unparsed = storage_kind::unparsed;

INSTANTIATE_TEST_SUITE_P(
    Table, LocationParse,
    ::testing::Values(
        // Well-formed names of every kind.
        location_case{"/data/t", local, "", "", "", "/data/t", "/data/t"},
        location_case{"rel/a:b", local, "", "", "", "rel/a:b", "rel/a:b"},
        location_case{"file:///tmp/a:b", local, "", "", "", "/tmp/a:b", "file:///tmp/a:b"},
        location_case{"cache://tmp/000001", cache, "", "", "", "cache://tmp/000001",
                      "cache://tmp/000001"},
        location_case{"s3://AK:SEC:bkt//dir/t", s3, "", "", "bkt", "dir/t", "s3://bkt//dir/t"},
        location_case{"s3://AK:SEC:s3-us-west-2.amazonaws.com/bkt/t", s3,
                      "s3-us-west-2.amazonaws.com", "", "bkt", "t",
                      "s3://s3-us-west-2.amazonaws.com/bkt/t"},
        location_case{"hdfs://nn:8020/user/x", hdfs, "nn", "8020", "", "/user/x",
                      "hdfs://nn:8020/user/x"},
        location_case{"hdfs://a/b", hdfs, "", "", "", "a/b", "hdfs://a/b"},
        location_case{"hdfs://user:pw@nn:8020/p", hdfs, "nn", "8020", "", "/p", "hdfs://nn:8020/p"},
        location_case{"https://u:p@example.com:8443/d/t.csv?sig=1&x=2#f", web, "example.com",
                      "8443", "", "/d/t.csv", "https://example.com:8443/d/t.csv?sig=***&x=2#f"},
        location_case{"http://[::1]:80/a?Token=T&MyPassWord=P&k=v", web, "[::1]", "80", "", "/a",
                      "http://[::1]:80/a?Token=***&MyPassWord=***&k=v"},
        location_case{"gs://bucket/t", web, "bucket", "", "", "/t", "gs://bucket/t"},
        // Scheme-like prefixes that do not parse: the scheme, "***", and only
        // what follows a sure end of the credentials.
        location_case{"gs://AK:SEC/RET:bkt/t", unparsed, "", "", "", "", "gs://***:bkt/t"},
        location_case{"s4://AK:SEC/RET:bkt/t", unparsed, "", "", "", "", "s4://***:bkt/t"},
        location_case{"hdfs://AK:SEC/RET:bkt/t", unparsed, "", "", "", "", "hdfs://***:bkt/t"},
        location_case{"https://AK:SEC/RET:bkt/t", unparsed, "", "", "", "", "https://***:bkt/t"},
        location_case{"https://KEY:SEC/RET/b/t", unparsed, "", "", "", "", "https://***"},
        location_case{"hdfs://nn:x80/p", unparsed, "", "", "", "", "hdfs://***"},
        location_case{"https:/user:SECRET@host/t", unparsed, "", "", "", "", "https:/***@host/t"},
        location_case{"gs:/AK:SECRET:bkt/t", unparsed, "", "", "", "", "gs:/***:bkt/t"},
        location_case{"http:/AK:SEC/RET/b/t", unparsed, "", "", "", "", "http:/***"},
        location_case{"http://user:ab/c.SECRET?q@127.0.0.1:1/t", unparsed, "", "", "", "",
                      "http://***@127.0.0.1:1/t"},
        location_case{"s3://KEY::SEC/RET:bkt/t", unparsed, "", "", "", "", "s3://***"},
        location_case{"https:/x/t.csv", unparsed, "", "", "", "", "https:/x/t.csv"},
        location_case{"s3://bucket/key", unparsed, "", "", "", "", "s3://bucket/key"},
        // Well-formed credentials behind a mistyped or upper-case scheme, or
        // behind leading blanks, show; the name is not opened.
        location_case{"S3://AK:SEC:bkt/t", unparsed, "", "", "", "", "S3://bkt/t"},
        location_case{"s3:/AK:SEC:bkt/t", unparsed, "", "", "", "", "s3:/bkt/t"},
        location_case{" s3://AK:SEC:bkt/t", unparsed, "", "", "", "", " s3://bkt/t"}));

// A name with a protocol's scheme and one slash or none is no local path:
// nothing of that name is looked for, opened or created on the local disk.
TEST(UnparsedNames, AreNeitherLookedForNorOpenedLocally) {
  orvane_test::scratch_dir dir;
  const boost::filesystem::path saved = boost::filesystem::current_path();
  boost::filesystem::current_path(dir.path());
  boost::filesystem::create_directories("https:/user:SECRET@host");
  orvane_test::write_file("https:/user:SECRET@host/t", "local");
  const std::string name = "https:/user:SECRET@host/t";
  using orvane::fileio::file_status;
  EXPECT_EQ(orvane::fileio::get_file_status(name), file_status::MISSING);
  EXPECT_FALSE(orvane::fileio::delete_path(name));
  EXPECT_EQ(orvane_test::error_text([&] { orvane::general_ifstream in(name); }),
            "Cannot open https:/***@host/t: Malformed URL");
  EXPECT_EQ(orvane_test::error_text([&] { orvane::general_ofstream out("http:/out"); }),
            "Cannot open http:/out: Malformed URL");
  EXPECT_FALSE(orvane::fileio::create_directory("http:/made"));
  EXPECT_FALSE(boost::filesystem::exists("http:"));
  EXPECT_EQ(orvane_test::read_file("https:/user:SECRET@host/t"), "local");
  boost::filesystem::current_path(saved);
}

}  // namespace
