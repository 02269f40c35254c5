// Importing CSV files named "s3://..." from a real S3-compatible server.
#include <gridel/csv/csv_import.hpp>

#include <string>

#include <gtest/gtest.h>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/cv_exception.hpp>
#include <common/s3_peer.hpp>

#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using namespace csv_import_tests;

namespace {

class CsvImportS3 : public orv_test::s3_peer_test {
 protected:
  void SetUp() override {
    orv_test::s3_peer_test::SetUp();
    if (IsSkipped()) return;
    peer().use_as_default_store();
    cloudvat::CvConfig config;
    config.accKey = orv_test::s3_peer::access_key;
    config.secKey = orv_test::s3_peer::secret_key;
    connection.reset(new cloudvat::CvConnection(config));
    // The peer is shared by the tests of one process: the bucket may stand.
    try {
      connection->createBucket(bucket);
    } catch (const cloudvat::CvException& e) {
      if (std::string(e.what()).find("BucketAlreadyExists") == std::string::npos) throw;
    }
  }
  void put(const std::string& key, const std::string& content) {
    connection->put(bucket, key.c_str(), content.data(), content.size());
  }
  // The name of a key with the peer's credentials in it.
  std::string name(const std::string& key) const {
    return std::string("s3://") + orv_test::s3_peer::access_key + ":" +
           orv_test::s3_peer::secret_key + ":" + bucket + "/" + key;
  }

  const char* bucket = "csvimport";
  std::unique_ptr<cloudvat::CvConnection> connection;
};

}  // namespace

TEST_F(CsvImportS3, ImportsOneObjectAndAGlob) {
  put("dir/a.csv", numbered_csv(0, 3));
  put("dir/b.csv", numbered_csv(3, 2));
  import_options o;
  o.hints = {{"i", flex_type_enum::INTEGER}, {"j", flex_type_enum::INTEGER}};

  import_result one = import_csv(name("dir/b.csv"), o);
  EXPECT_EQ(all_rows(one.table),
            (row_list{{flexible_type(3), flexible_type(30), flexible_type("s3")},
                      {flexible_type(4), flexible_type(40), flexible_type("s4")}}));

  import_result both = import_csv(name("dir/*.csv"), o);
  EXPECT_EQ(both.table.size(), 5u);

  // A name that denotes nothing is reported without its credentials.
  const std::string message = table_tests::thrown_text([&] { import_csv(name("dir/none.csv")); });
  EXPECT_NE(message.find(std::string(bucket) + "/dir/none.csv"), std::string::npos) << message;
  EXPECT_EQ(message.find(orv_test::s3_peer::secret_key), std::string::npos) << message;
}

// A store that refuses the listing is named with its own error, not as a
// name that denotes nothing; the credentials of the name never show.
TEST_F(CsvImportS3, StoreFailuresShowTheirCause) {
  put("dir/a.csv", numbered_csv(0, 1));
  const std::string peer_credentials =
      std::string(orv_test::s3_peer::access_key) + ":" + orv_test::s3_peer::secret_key + ":";
  struct store_case {
    const char* label;
    std::string url;
    std::string cause;  // a text of the store's error
  };
  const std::vector<store_case> cases = {
      {"wrong key id", "s3://WRONGKEYID:TOPSECRET:" + std::string(bucket) + "/dir/*.csv",
       "InvalidAccessKeyId"},
      {"missing bucket", "s3://" + peer_credentials + "nosuchbucket/dir/a.csv", "NoSuchBucket"},
      // A host and port where the bucket belongs is refused before any request.
      {"host as bucket", "s3://" + peer_credentials + "127.0.0.1:1/" + bucket + "/dir/a.csv",
       "Malformed URL"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const std::string message = table_tests::thrown_text([&] { import_csv(c.url); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.find("Cannot list s3://"), 0u) << c.label << ": " << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << c.label << ": " << message;
    for (const std::string& text : {message, log}) {
      EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << c.label << ": " << text;
      EXPECT_EQ(text.find("WRONGKEYID"), std::string::npos) << c.label << ": " << text;
    }
  }
}
