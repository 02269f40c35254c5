// An "s3://" name's key id is sent as written in the Authorization header.
// A name whose key id or secret holds a blank or a control byte, or whose
// key id begins with '/', is refused with "Malformed URL" by every road
// before any request; a key id handed to the client itself is refused
// before any connection. The default host is a port that counts the
// connections made to it.

#include <gtest/gtest.h>

#include <chrono>
#include <ios>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/s3_api.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "cloudvat/connection_counter.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

using orv_test::connection_counter;
using orv_test::scoped_env;

const std::string SECRET = "SECRETTEXTMARK";
const std::string REFUSED_KEY_ID = "The access key id holds a blank or a control byte.";

std::vector<std::string> malformed_names() {
  static const char nul_in_key[] = "s3://AK\0ID:SECRETTEXTMARK:bucket/t";
  return {"s3://AKID\r\nX-Injected=yes:" + SECRET + ":bucket/t",
          "s3://AKID\n:" + SECRET + ":bucket/t",
          "s3://AK ID:" + SECRET + ":bucket/t",
          "s3://AKID\t:" + SECRET + ":bucket/t",
          std::string(nul_in_key, sizeof(nul_in_key) - 1),
          "s3://AKID\x7f:" + SECRET + ":bucket/t",
          "s3://AKID:" + SECRET + "\r\n:bucket/t",
          "s3://AKID:SEC RET" + SECRET + ":bucket/t",
          "s3:///KEY:" + SECRET + ":bucket/t"};
}

template <typename Stream>
std::string failure_of_open(const std::string& name) {
  try {
    Stream stream(name);
    stream.close();
  } catch (const std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

void expect_no_connection(const connection_counter& store) {
  // Connections are accepted as they come: give a late one its chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(store.count(), 0);
}

TEST(CredentialText, AMalformedNameIsRefusedBeforeAnyRequest) {
  connection_counter store;
  scoped_env host{"CLOUDVAT_S3_HOST", store.host()};
  orvane_test::scratch_dir dir;
  const std::string local = dir / "local.csv";
  orvane_test::write_file(local, "a,b\n");
  for (const std::string& name : malformed_names()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string read = failure_of_open<orvane::general_ifstream>(name);
    EXPECT_NE(read.find("Malformed URL"), std::string::npos) << read;
    EXPECT_EQ(read.find(SECRET), std::string::npos) << read;
    const std::string written = failure_of_open<orvane::general_ofstream>(name);
    EXPECT_NE(written.find("Malformed URL"), std::string::npos) << written;
    EXPECT_EQ(written.find(SECRET), std::string::npos) << written;
    EXPECT_EQ(orvane::fileio::get_file_status(name), orvane::fileio::file_status::MISSING);
    EXPECT_EQ(cloudvat::list_objects(name, "").error, "Malformed URL");
    EXPECT_EQ(cloudvat::delete_object(name, ""), "Malformed URL");
    EXPECT_EQ(cloudvat::delete_prefix(name, ""), "Malformed URL");
    EXPECT_EQ(cloudvat::download_from_s3(name, dir / "copy").get(), "Malformed URL");
    EXPECT_EQ(cloudvat::upload_to_s3(local, name).get(), "Malformed URL");
  }
  expect_no_connection(store);
}

// The roads that take a key id apart from any name: the long forms of the
// transfer functions and the client itself.
TEST(CredentialText, AKeyIdGivenApartIsRefusedBeforeAnyConnection) {
  connection_counter store;
  orvane_test::scratch_dir dir;
  const std::string local = dir / "local.csv";
  orvane_test::write_file(local, "a,b\n");
  for (const std::string& key_id :
       {"AKID\r\nX-Injected: yes", "AKID\n", "AK ID", "AKID\t", "AKID\x7f", "\x01"}) {
    SCOPED_TRACE(::testing::PrintToString(key_id));
    const std::string download = cloudvat::download_from_s3("bucket", "t", dir / "copy", key_id,
                                                            SECRET, "", store.host())
                                     .get();
    EXPECT_NE(download.find(REFUSED_KEY_ID), std::string::npos) << download;
    const std::string upload =
        cloudvat::upload_to_s3(local, "bucket", "t", key_id, SECRET, "", store.host()).get();
    EXPECT_NE(upload.find(REFUSED_KEY_ID), std::string::npos) << upload;

    cloudvat::CvConfig config;
    config.accKey = key_id.c_str();
    config.secKey = SECRET.c_str();
    const std::string host = store.host();
    config.host = host.c_str();
    cloudvat::CvConnection connection(config);
    std::string thrown;
    try {
      connection.del("bucket", "t");
    } catch (const cloudvat::CvException& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, "The 'del' operation for 't' failed. " + REFUSED_KEY_ID);
  }
  expect_no_connection(store);
}

}  // namespace
