// What a failed object-store request shows. A store, or a proxy before it,
// may repeat the request's headers in its reply: the signature and the key
// id must reach no message and no log line, whatever the reply's code. And a
// name whose endpoint field holds more than a host and a port is refused
// before any request.

#include <gtest/gtest.h>

#include <chrono>
#include <ios>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/s3_api.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/union_fstream.hpp>

#include "cloudvat/connection_counter.hpp"
#include "cloudvat/local_server.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"
#include "logger/log_capture.hpp"

namespace {

using orv_test::connection_counter;
using orv_test::local_server;
using orv_test::scoped_env;

const std::string KEY_ID = "AKIDLEAKCHECK";
const std::string SECRET = "SECRETLEAKCHECK";

std::string servers_dir() { return std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers"; }

std::string failure_of_read(const std::string& name) {
  try {
    orvane::general_ifstream in(name);
  } catch (const std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

class EchoingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new local_server({ORV_PYTHON3_EXE, servers_dir() + "/echo_store.py", "--cert",
                                   certs.cert(), "--key", certs.key(), "--log", log_name}));
    store.reset(new scoped_env("CLOUDVAT_S3_HOST", server->host()));
    ca_file.reset(new scoped_env("CLOUDVAT_CA_FILE", certs.ca_file()));
  }

  std::string name(const std::string& bucket) const {
    return "s3://" + KEY_ID + ":" + SECRET + ":" + bucket + "/t.csv";
  }

  // The signatures of the requests the store saw (the text after the key
  // id), which must appear nowhere.
  std::vector<std::string> signatures() const {
    std::vector<std::string> out;
    std::istringstream log(orvane_test::read_file(log_name));
    for (std::string line; std::getline(log, line);) {
      const size_t colon = line.rfind(':');
      if (colon != std::string::npos) out.push_back(line.substr(colon + 1));
    }
    return out;
  }

  orv_test::test_certs certs;
  orvane_test::scratch_dir dir;
  std::string log_name = dir / "authorization.log";
  std::unique_ptr<local_server> server;
  std::unique_ptr<scoped_env> store, ca_file;
};

TEST_F(EchoingStore, NoSignatureOrKeyIdReachesAMessageOrALogLine) {
  struct reply_case {
    std::string bucket;
    std::string reason;  // what "Cannot open <name>: " goes on with
  } cases[] = {
      {"xml-403-SignatureDoesNotMatch",
       "The 'get' operation for 't.csv' failed. HTTP 403 (Code='SignatureDoesNotMatch')."},
      {"xml-301-PermanentRedirect",
       "The 'get' operation for 't.csv' failed. HTTP 301 (Code='PermanentRedirect')."},
      {"xml-400-SomeFutureCode",
       "The 'get' operation for 't.csv' failed. HTTP 400 (Code='SomeFutureCode')."},
      {"xml-403-AccessDenied", "AccessDenied"},
      {"xml-403-echo", "The 'get' operation for 't.csv' failed. HTTP 403."},
      // A code that is not letters alone, or that repeats the key id or a
      // piece of the signature, is left out.
      {"xml-403-keyid", "The 'get' operation for 't.csv' failed. HTTP 403."},
      {"xml-403-sigrun", "The 'get' operation for 't.csv' failed. HTTP 403."},
      {"xml-403-sigletters", "The 'get' operation for 't.csv' failed. HTTP 403."},
      {"xml-400-AKIA2EXAMPLE7", "The 'get' operation for 't.csv' failed. HTTP 400."},
      {"xml-301-Redirect301", "The 'get' operation for 't.csv' failed. HTTP 301."},
      {"status-403", "The 'get' operation for 't.csv' failed. HTTP 403."},
      {"status-418", "The 'get' operation for 't.csv' failed. HTTP 418."},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.bucket);
    stderr_capture log;
    const std::string message = failure_of_read(name(c.bucket));
    const std::string logged = log.text();
    EXPECT_EQ(message, "Cannot open s3://" + c.bucket + "/t.csv: " + c.reason);
    EXPECT_NE(logged.find("Fail to download from s3://" + c.bucket + "/t.csv. " + c.reason),
              std::string::npos)
        << logged;
    for (const std::string& text : {message, logged}) {
      EXPECT_EQ(text.find(KEY_ID), std::string::npos) << text;
      EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
      EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
    }
    const std::vector<std::string> sent = signatures();
    ASSERT_FALSE(sent.empty());
    for (const std::string& signature : sent) {
      ASSERT_GE(signature.size(), 20u) << signature;
      EXPECT_EQ(message.find(signature), std::string::npos) << signature;
      EXPECT_EQ(logged.find(signature), std::string::npos) << signature;
    }
  }
}

// Listings and deletions report the same reduced text.
TEST_F(EchoingStore, ListingAndDeletionErrorsKeepOnlyStatusAndCode) {
  const std::string listing = cloudvat::list_objects(name("xml-403-echo"), "").error;
  EXPECT_EQ(listing, "The 'listObjects' operation for 'xml-403-echo' failed. HTTP 403.");
  const std::string deletion = cloudvat::delete_object(name("status-403"), "");
  EXPECT_EQ(deletion, "The 'del' operation for 't.csv' failed. HTTP 403.");
}

// Why each kind of storage failed to open a file, as the open failure
// carries it for the general streams' message.
TEST_F(EchoingStore, EveryStorageKindReportsItsReason) {
  orvane_test::scratch_dir root;
  local_server web({ORV_PYTHON3_EXE, servers_dir() + "/web_server.py", "--root", root.path()});
  struct reason_case {
    std::string name;
    std::string reason;
  } cases[] = {
      {root / "missing.csv", "No such file or directory"},
      {"http://127.0.0.1:" + std::to_string(web.port()) + "/missing.csv", "HTTP 404"},
      {name("xml-403-AccessDenied"), "AccessDenied"},
      {name("status-403"), "The 'get' operation for 't.csv' failed. HTTP 403."},
  };
  for (const reason_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason = "(no open failure)";
    try {
      orvane::union_fstream opened(c.name, std::ios_base::in, "");
    } catch (const orvane::fileio::open_failure& e) {
      reason = e.reason();
    } catch (...) {
    }
    EXPECT_EQ(reason, c.reason);
  }
}

// The endpoint field holds a host name and a port: a user part with a
// fragment or a query behind it would have the signed request sent to the
// host it hides.
TEST(EndpointField, MoreThanAHostIsMalformedBeforeAnyRequest) {
  connection_counter listener;
  const std::string hidden = "127.0.0.1:" + std::to_string(listener.port());
  for (const std::string& endpoint :
       {"s3@" + hidden + "#amazonaws.com", "s3@" + hidden + "?amazonaws.com"}) {
    const std::string name = "s3://AK:" + SECRET + ":" + endpoint + "/bkt/t";
    SCOPED_TRACE(endpoint);
    stderr_capture log;
    const std::string message = failure_of_read(name);
    EXPECT_NE(message.find(": Malformed URL"), std::string::npos) << message;
    EXPECT_EQ(orvane::fileio::get_file_status(name), orvane::fileio::file_status::MISSING);
    EXPECT_EQ(cloudvat::delete_object(name, ""), "Malformed URL");
    std::string upload;
    try {
      orvane::general_ofstream out(name);
      out << "x";
      out.close();
    } catch (const std::ios_base::failure& e) {
      upload = e.what();
    }
    EXPECT_NE(upload.find("Malformed URL"), std::string::npos) << upload;
    const std::string logged = log.text();
    EXPECT_EQ(logged.find(SECRET), std::string::npos) << logged;
  }
  // Connections are accepted as they come: give a late one its chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.count(), 0);
}

}  // namespace
