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
        location_case{"s3://AK:SEC:bkt//dir/t", s3, "", "", "bkt", "dir/t", "s3://bkt/***"},
        location_case{"s3://AK:SEC:s3-us-west-2.amazonaws.com/bkt/t", s3,
                      "s3-us-west-2.amazonaws.com", "", "bkt", "t",
                      "s3://s3-us-west-2.amazonaws.com/bkt/t"},
        location_case{"hdfs://nn:8020/user/x", hdfs, "nn", "8020", "", "/user/x",
                      "hdfs://nn:8020/user/x"},
        location_case{"hdfs://a/b", hdfs, "", "", "", "a/b", "hdfs://a/b"},
        location_case{"hdfs://user:pw@nn:8020/p", hdfs, "nn", "8020", "", "/p", "hdfs://nn:8020/p"},
        location_case{"https://u:p@example.com:8443/d/t.csv?sig=1&x=2#f", web, "example.com",
                      "8443", "", "/d/t.csv", "https://example.com:8443/d/t.csv?sig=***&x=2#***"},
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
        // Well-formed credentials behind a mistyped scheme, or behind
        // leading blanks, show; the name is not opened.
        location_case{"s3:/AK:SEC:bkt/t", unparsed, "", "", "", "", "s3:/bkt/t"},
        location_case{" s3://AK:SEC:bkt/t", unparsed, "", "", "", "", " s3://bkt/t"},
        // Schemes in any letter case, shown as written.
        location_case{"S3://AK:SEC:bkt/t", s3, "", "", "bkt", "t", "S3://bkt/t"},
        location_case{"HTTPS://h.example/t?x=1", web, "h.example", "", "", "/t",
                      "HTTPS://h.example/t?x=1"},
        location_case{"HDFS://nn:8020/p", hdfs, "nn", "8020", "", "/p", "HDFS://nn:8020/p"},
        location_case{"FILE:///tmp/t", local, "", "", "", "/tmp/t", "FILE:///tmp/t"},
        location_case{"Cache://tmp/000001", cache, "", "", "", "cache://tmp/000001",
                      "Cache://tmp/000001"},
        location_case{"cache://tmp/g.vidx:1", cache, "", "", "", "cache://tmp/g.vidx:1",
                      "cache://tmp/g.vidx:1"},
        location_case{"CACHE://USER:SECRET@x/t", unparsed, "", "", "", "", "CACHE://***@x/t"},
        location_case{"cache://KEY:SECRET:bkt/t", unparsed, "", "", "", "", "cache://***:bkt/t"},
        // An empty authority names no host: a web name without one opens
        // nothing, and what could be user information in the path is hidden.
        location_case{"http:///USERMARK:SECRET@127.0.0.1:9/t", unparsed, "", "", "", "",
                      "http://***"},
        location_case{"https:///U:SECRET@h/t", unparsed, "", "", "", "", "https://***"},
        location_case{"https:////U:SECRET@h/t", unparsed, "", "", "", "", "https://***"},
        location_case{"ftp:///U:SECRET@h/t", unparsed, "", "", "", "", "ftp://***"},
        location_case{"webdav:///U:SECRET@h/t", unparsed, "", "", "", "", "webdav://***"},
        location_case{"http:///:SECRET@h/t", unparsed, "", "", "", "", "http://***"},
        location_case{"http:///SECRET@h/t", unparsed, "", "", "", "", "http://***"},
        location_case{"hdfs:///USER:SECRET@nn:8020/t", unparsed, "", "", "", "", "hdfs://***"},
        location_case{"hdfs://a/USER:SECRET@nn:8020/t", unparsed, "", "", "", "", "hdfs://***"},
        location_case{"http:///127.0.0.1:9/t", unparsed, "", "", "", "", "http://***"},
        location_case{"https:///x/t.csv", unparsed, "", "", "", "", "https:///x/t.csv"},
        location_case{"https:////", unparsed, "", "", "", "", "https:////"},
        location_case{"http://user@/t", unparsed, "", "", "", "", "http://***"},
        location_case{"hdfs:///user/x", hdfs, "", "", "", "/user/x", "hdfs:///user/x"},
        location_case{"hdfs://", hdfs, "", "", "", "", "hdfs://"},
        // "file://" names an absolute local path, on this host only.
        location_case{"file://localhost/abs/t", local, "", "", "", "/abs/t",
                      "file://localhost/abs/t"},
        location_case{"FILE://LocalHost/abs/t", local, "", "", "", "/abs/t",
                      "FILE://LocalHost/abs/t"},
        location_case{"file://elsewhere/abs/t", unparsed, "", "", "", "", "file://elsewhere/abs/t"},
        location_case{"file://localhost:1/abs/t", unparsed, "", "", "", "",
                      "file://localhost:1/abs/t"},
        location_case{"file://USER:SECRET@localhost/t", unparsed, "", "", "", "",
                      "file://localhost/t"},
        location_case{"file:///USER:SECRET@localhost/t", unparsed, "", "", "", "", "file://***"},
        location_case{"file://localhost?t", unparsed, "", "", "", "", "file://localhost?***"},
        // A bracketed address is the host, the port follows "]:".
        location_case{"hdfs://[::1]:8020/t", hdfs, "[::1]", "8020", "", "/t",
                      "hdfs://[::1]:8020/t"},
        location_case{"hdfs://u:p@[fe80::1]:8020/t", hdfs, "[fe80::1]", "8020", "", "/t",
                      "hdfs://[fe80::1]:8020/t"},
        location_case{"hdfs://[::1]/t", hdfs, "[::1]", "", "", "/t", "hdfs://[::1]/t"},
        location_case{"http://[::ffff:127.0.0.1]:80/t", web, "[::ffff:127.0.0.1]", "80", "", "/t",
                      "http://[::ffff:127.0.0.1]:80/t"},
        location_case{"http://[::1:80/t", unparsed, "", "", "", "", "http://***"},
        location_case{"hdfs://[:.]:8020/t", unparsed, "", "", "", "", "hdfs://***"},
        // A name that does not begin with a scheme but holds a scheme mark
        // further on shows up to the mark, and opens nothing.
        location_case{"\"s3://AK:SECRET:bucket/t\"", unparsed, "", "", "", "", "\"s3://***"},
        location_case{"\xEF\xBB\xBFs3://AK:SECRET:bucket/t", unparsed, "", "", "", "",
                      "\xEF\xBB\xBFs3://***"},
        location_case{"\xC2\xA0s3://AK:SECRET:bucket/t", unparsed, "", "", "", "",
                      "\xC2\xA0s3://***"},
        location_case{"--table=s3://AK:SECRET:bucket/t", unparsed, "", "", "", "",
                      "--table=s3://***"},
        location_case{"./s3://AK:SECRET:bucket/t", unparsed, "", "", "", "", "./s3://***"},
        location_case{"s3 ://AK:SECRET:bucket/t", unparsed, "", "", "", "", "s3 ://***"},
        location_case{"s3;//AK:SECRET:bucket/t", unparsed, "", "", "", "", "s3;//***"},
        location_case{"https//USER:SECRET@host/t", unparsed, "", "", "", "", "https//***"},
        location_case{"(HTTP\\\\USER:SECRET@host/t", unparsed, "", "", "", "", "(HTTP\\\\***"},
        location_case{"/data/a://b", unparsed, "", "", "", "", "/data/a://***"},
        // Paths without a mark stay paths.
        location_case{"/data/file//x", local, "", "", "", "/data/file//x", "/data/file//x"},
        location_case{"./https/x", local, "", "", "", "./https/x", "./https/x"},
        location_case{"my-s3//x", local, "", "", "", "my-s3//x", "my-s3//x"},
        location_case{"https_data//x", local, "", "", "", "https_data//x", "https_data//x"}));

// Careless names with the marker "SECRET" in a credential, a path, a query
// or a fragment: the shown form holds the marker nowhere, the parse reads
// them as below, and what shows is only what the parse proves.
struct careless_case {
  const char* name;
  storage_kind kind;
  const char* shown;
};

std::ostream& operator<<(std::ostream& out, const careless_case& c) { return out << c.name; }

class CarelessNames : public ::testing::TestWithParam<careless_case> {};

TEST_P(CarelessNames, ShowNoSecret) {
  const careless_case& c = GetParam();
  const orvane::fileio::location loc = orvane::fileio::parse_location(c.name);
  EXPECT_EQ(static_cast<int>(loc.kind), static_cast<int>(c.kind));
  EXPECT_EQ(loc.shown, c.shown);
  EXPECT_EQ(orvane::sanitize_url(c.name), c.shown);
  EXPECT_EQ(orvane::hide_url_credentials(c.name), c.shown);
  EXPECT_EQ(loc.shown.find("SECRET"), std::string::npos) << loc.shown;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CarelessNames,
    ::testing::Values(
        // A pasted or doubled scheme: the ':' of "https:" is no port.
        careless_case{"https://https://u:SECRET@files.example.com/t", unparsed,
                      "https://***@files.example.com/t"},
        careless_case{"http://https://u:SECRET@files.example.com/t", unparsed,
                      "http://***@files.example.com/t"},
        careless_case{"hdfs://hdfs://u:SECRET@h:8020/t", unparsed, "hdfs://***@h:8020/t"},
        careless_case{"hdfs://s3://KEY:SECRET:bucket/t", unparsed, "hdfs://***"},
        careless_case{"file://s3://KEY:SECRET:bucket/t", unparsed, "file://***"},
        careless_case{"https://[::1]:/u:SECRET@h/t", unparsed, "https://***@h/t"},
        // An object name that holds a second name.
        careless_case{"s3://AK:SK:bucket/s3://AK:SECRET:bucket/t", s3, "s3://bucket/***"},
        // Credentials in the path after a valid host: the name opens, and
        // the '@' may end user information that the host began.
        careless_case{"https://127.0.0.1:8080/https://u:SECRET@h/t", web, "https://***"},
        careless_case{"hdfs://host:8020/u:SECRET@h/t", hdfs, "hdfs://***"},
        careless_case{"https://alice:2024#SECRET@files.example.com/t", web, "https://***"},
        careless_case{"https://alice:2024/SECRET@files.example.com/t", web, "https://***"},
        careless_case{"https://alice:2024?SECRET@files.example.com/t", web, "https://***"},
        careless_case{"https://SECRETMA/RK@files.example.com/t", web, "https://***"},
        careless_case{"https://h/t?mail=SECRET@h", web, "https://***"},
        careless_case{"https://bob:123456/SECRET@host/t", unparsed, "https://***@host/t"},
        // A scheme mark or a doubled '/' in a path, a scheme mark in a query.
        careless_case{"https://h/d/https://SECRET/t", web, "https://h/d/***"},
        careless_case{"https://h/d//KEY:SECRET:bucket/t", web, "https://h/d/***"},
        careless_case{"hdfs://nn:8020/d//SECRET", hdfs, "hdfs://nn:8020/d/***"},
        careless_case{"https://h/t?a=1&next=s3://K:SECRET:b/t&x=2", web, "https://h/t?a=1&next=***"},
        careless_case{"https://h/t?a=1&next=//SECRET/t", web, "https://h/t?a=1&next=***"},
        // Percent-encoded separators, a bracket around no address.
        careless_case{"s3://KEY%3ASECRET%3Abucket/t", unparsed, "s3://***"},
        careless_case{"https://u%3ASECRET%40files.example.com/t", unparsed, "https://***"},
        careless_case{"hdfs://u%3ASECRET%40namenode/t", unparsed, "hdfs://***"},
        careless_case{"https://[SECRET]/t", unparsed, "https://***"},
        careless_case{"https://u:p@[SECRET]:1/t", unparsed, "https://***"},
        careless_case{"hdfs://[SECRET]:8020/t", unparsed, "hdfs://***"},
        // A query or a fragment in an object-store, "file://" or "cache://"
        // name: '?' and '#' belong to the name, but what follows shows only
        // without secrets.
        careless_case{"s3://KEY:SECRET:bucket/t?X-Amz-Signature=SECRET", s3,
                      "s3://bucket/t?X-Amz-Signature=***"},
        careless_case{"s3://KEY:SECRET:bucket/t?X-Amz-Security-Token=SECRET", s3,
                      "s3://bucket/t?X-Amz-Security-Token=***"},
        careless_case{"s3://KEY:SECRET:bucket/t?token=SECRET", s3, "s3://bucket/t?token=***"},
        careless_case{"s3://KEY:SECRET:bucket/t#token=SECRET", s3, "s3://bucket/t#***"},
        careless_case{"s3://KEY:SECRET:bucket/a@SECRET/t", s3, "s3://bucket/***"},
        careless_case{"file:///data/t?token=SECRET", local, "file:///data/t?token=***"},
        careless_case{"file:///data/t#SECRET", local, "file:///data/t#***"},
        careless_case{"cache://x/t?token=SECRET", cache, "cache://x/t?token=***"},
        careless_case{"cache://x/t#token=SECRET", cache, "cache://x/t#***"},
        careless_case{"https://h/t?sig=1#SECRET", web, "https://h/t?sig=***#***"},
        // A ':' after the host without a port, or with a port above 65535.
        careless_case{"https://localhost:/u:SECRET@files.example.com/t", unparsed,
                      "https://***@files.example.com/t"},
        careless_case{"http://localhost:/u:SECRET@files.example.com/t", unparsed,
                      "http://***@files.example.com/t"},
        careless_case{"https://h:65536/t", unparsed, "https://***"},
        careless_case{"https://h:000099999/t", unparsed, "https://***"},
        careless_case{"hdfs://nn:/p", unparsed, "hdfs://***"},
        careless_case{"hdfs://nn:70000/p", unparsed, "hdfs://***"},
        careless_case{"file://localhost:/t", unparsed, "file://***"},
        // Well-formed names keep their shown form.
        careless_case{"https://h:65535/t", web, "https://h:65535/t"},
        careless_case{"https://h:0080/d/t.csv?x=1&sig=2", web, "https://h:0080/d/t.csv?x=1&sig=***"},
        careless_case{"https://u:p%40ss@h/t", web, "https://h/t"},
        careless_case{"https://h/t?", web, "https://h/t?"},
        careless_case{"https://h/t#", web, "https://h/t#"},
        careless_case{"https://h/d/", web, "https://h/d/"},
        careless_case{"s3://K:S:bucket/d/t.csv?v2", s3, "s3://bucket/d/t.csv?v2"},
        careless_case{"s3://K:S:bucket/d:x/t", s3, "s3://bucket/d:x/t"},
        careless_case{"cache://tmp/000001", cache, "cache://tmp/000001"},
        // A plain local path shows whole.
        careless_case{"/data/t?token=T0K@x#f", local, "/data/t?token=T0K@x#f"}));

// Every decision reads the scheme in lower case; the scheme as written stays
// for what is shown.
TEST(LocationParse, ProtocolIsTheSchemeInLowerCase) {
  using orvane::fileio::parse_location;
  EXPECT_EQ(parse_location("HTTPS://h/t").protocol, "https");
  EXPECT_EQ(parse_location("HTTPS://h/t").scheme, "HTTPS");
  EXPECT_EQ(parse_location("Cache://x").protocol, "cache");
  EXPECT_EQ(parse_location("S3://AK:SEC:bkt/t").protocol, "s3");
  EXPECT_EQ(parse_location("/data/t").protocol, "");
  EXPECT_EQ(parse_location("./s3://AK:SEC:bkt/t").protocol, "");
}

// A word and a ':' may begin a local path whose first part holds ':'; a
// scheme this system reads, followed by ':' and no "//", is a slipped scheme.
TEST(LocationParse, AColonFirstPartIsNoSchemeWord) {
  using orvane::fileio::parse_location;
  for (const char* name : {"run:2024/table", "a:b", "C:table", "data2:t"}) {
    EXPECT_TRUE(parse_location(name).colon_first_part) << name;
  }
  for (const char* name : {"s3:KEY:SECRET:bucket/t", "s3:://KEY:SECRET:bucket/t",
                           "s3:\t//KEY:SECRET:bucket/t", "S3N:K:S:b/t", "hdfs:nn/t",
                           "HTTPS:h/t", "file:x", "cache:x"}) {
    EXPECT_FALSE(parse_location(name).colon_first_part) << name;
    EXPECT_EQ(static_cast<int>(parse_location(name).kind), static_cast<int>(unparsed)) << name;
  }
}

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
