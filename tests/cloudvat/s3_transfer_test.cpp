// The object-store transfer functions and the file layer's "s3://" routes
// against a real S3-compatible server over TLS.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/file_download_cache.hpp>
#include <cloudvat/s3_api.hpp>
#include <common/s3_peer.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/temp_files.hpp>
#include <util/cancel.hpp>

#include "fileio/fileio_test_util.hpp"

namespace {

using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;
using file_status = orvane::fileio::file_status;

// Builds on the shared peer: it routes the default store to the peer, creates one bucket per test,
// and keeps a direct connection that seeds and checks objects without going through the file
// layer.
class S3Transfer : public orv_test::s3_peer_test {
 protected:
  void SetUp() override {
    orv_test::s3_peer_test::SetUp();
    // A skipped base setup leaves no peer, so nothing else is prepared.
    if (IsSkipped()) return;
    peer().use_as_default_store();
    // A bucket of its own per test: tests of one process share the server.
    bucket = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // S3 bucket names may not contain capitals, so for example GeneralStreamsWriteAndReadBack
    // becomes generalstreamswriteandreadback.
    for (char& c : bucket) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cloudvat::CvConfig config;
    config.accKey = orv_test::s3_peer::access_key;
    config.secKey = orv_test::s3_peer::secret_key;
    connection.reset(new cloudvat::CvConnection(config));
    connection->createBucket(bucket.c_str());
  }
  // The "s3://" name of a key in the test bucket, with the peer's credentials.
  std::string name(const std::string& key) const {
    return std::string("s3://") + orv_test::s3_peer::access_key + ":" +
           orv_test::s3_peer::secret_key + ":" + bucket + (key.empty() ? "" : "/" + key);
  }
  void put(const std::string& key, const std::string& content) {
    connection->put(bucket.c_str(), key.c_str(), content.data(), content.size());
  }
  // The listing matches by prefix, so only an exact key counts: asking for "dir" would also return
  // "dir.csv".
  bool exists(const std::string& key) {
    std::vector<cloudvat::CvObject> objects;
    connection->listAllObjects(bucket.c_str(), key.c_str(), nullptr, objects);
    for (auto& o : objects) {
      if (o.key == key) return true;
    }
    return false;
  }

  std::string bucket;
  std::unique_ptr<cloudvat::CvConnection> connection;
};

// The fixed seed makes the content the same on every run; only whole 8-byte words are filled, so a
// size that is not a multiple of 8 keeps trailing zero bytes.
std::string pseudo_random_bytes(size_t size) {
  std::mt19937_64 generator(42);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = generator();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

TEST_F(S3Transfer, GeneralStreamsWriteAndReadBack) {
  // 48 << 20 is 50331648 bytes, so the data goes through the streams in many buffered writes.
  const std::string content = pseudo_random_bytes(48 << 20);
  {
    orvane::general_ofstream out(name("dir/big.bin"));
    out.write(content.data(), content.size());
    out.close();
    // close finishes the upload, so a failed upload shows as the fail state afterwards.
    EXPECT_FALSE(out.fail());
  }
  EXPECT_EQ(orvane::fileio::get_file_status(name("dir/big.bin")), file_status::REGULAR_FILE);
  orvane::general_ifstream in(name("dir/big.bin"));
  EXPECT_EQ(in.file_size(), content.size());
  std::string back(content.size(), '\0');
  in.read(&back[0], back.size());
  EXPECT_EQ(size_t(in.gcount()), content.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 48 MiB strings.
  EXPECT_TRUE(back == content);

  // A ".gz" name is compressed on the way up and decompressed on the way down.
  {
    orvane::general_ofstream out(name("t.csv.gz"));
    out << "a,b\n1,2\n";
  }
  orvane::general_ifstream gz(name("t.csv.gz"));
  std::string line;
  std::getline(gz, line);
  EXPECT_EQ(line, "a,b");
}

TEST_F(S3Transfer, DirectoriesAreFoundInCanonicalForm) {
  // The keys make "dir" a plain prefix of dir2, dir.csv and directory, which must not count as its
  // children.
  for (const char* key : {"dir/a.csv", "dir/sub/b.csv", "dir2/c.csv", "dir.csv", "directory/d.csv"}) {
    put(key, key);
  }
  struct {
    std::string name;
    std::pair<bool, bool> found;
  } cases[] = {{name("dir"), {true, true}},          {name("dir/"), {true, true}},
               {"s3://S3RVER:S3RVER:" + bucket + "//dir", {true, true}},
               {name("dir/sub"), {true, true}},      {name("dir.csv"), {true, false}},
               {name("dir/a.csv"), {true, false}},   {name("dir//a.csv/"), {true, false}},
               {name("di"), {false, false}},         {name("dir/missing"), {false, false}},
               {name(""), {true, true}},             {"s3://S3RVER:S3RVER:nobucket/x", {false, false}},
               {"s3://S3RVER:" + bucket + "/dir", {false, false}}};
  // As the cases show, the first flag says whether the name exists and the second whether it is a
  // directory; repeated or trailing slashes are folded, a bucket-only name is a directory, and a
  // name with only one credential field is not found.
  for (auto& c : cases) EXPECT_EQ(cloudvat::is_directory(c.name, ""), c.found) << c.name;

  auto listing = cloudvat::list_directory(name("dir/"), "");
  EXPECT_EQ(listing.error, "");
  // Only direct children are listed: dir/sub/b.csv appears as the directory dir/sub, with no
  // trailing slash.
  EXPECT_EQ(listing.directories, std::vector<std::string>{name("dir/sub")});
  EXPECT_EQ(listing.objects, std::vector<std::string>{name("dir/a.csv")});
  ASSERT_EQ(listing.objects_last_modified.size(), 1u);
  EXPECT_FALSE(listing.objects_last_modified[0].empty());

  auto top = cloudvat::list_directory(name(""), "");
  EXPECT_EQ(top.directories,
            (std::vector<std::string>{name("dir"), name("dir2"), name("directory")}));
  EXPECT_EQ(top.objects, std::vector<std::string>{name("dir.csv")});

  // A leading slash on the key is tolerated; an object's own name lists the object itself without
  // modification times.
  auto object = cloudvat::list_directory(name("/dir.csv"), "");
  EXPECT_EQ(object.objects, std::vector<std::string>{name("dir.csv")});
  EXPECT_TRUE(object.objects_last_modified.empty());

  // A prefix with nothing under it is an empty result, not an error.
  auto missing = cloudvat::list_directory(name("nothing"), "");
  EXPECT_EQ(missing.error, "");
  EXPECT_TRUE(missing.objects.empty() && missing.directories.empty());
  // A name without credentials is rejected as malformed.
  EXPECT_EQ(cloudvat::list_directory("s3://bkt/x", "").error, "Malformed URL");

  // The file layer's listing and glob go through the same functions.
  auto entries = orvane::fileio::get_directory_listing(name("dir"));
  ASSERT_EQ(entries.size(), 2u);
  // Directories come before objects in the file layer's listing.
  EXPECT_EQ(entries[0], std::make_pair(name("dir/sub"), file_status::DIRECTORY));
  EXPECT_EQ(entries[1], std::make_pair(name("dir/a.csv"), file_status::REGULAR_FILE));
}

TEST_F(S3Transfer, RecursiveDeletionKeepsTheNeighbours) {
  for (const char* key : {"dir/a.csv", "dir/sub/b.csv", "dir2/c.csv", "dir.csv", "directory/d.csv"}) {
    put(key, key);
  }
  // Deleting an absent object reports no error.
  EXPECT_EQ(cloudvat::delete_object(name("missing.csv"), ""), "");
  EXPECT_EQ(cloudvat::delete_object("s3://" + bucket + "/dir.csv", ""), "Malformed URL");
  // Removing "dir" must delete only keys under "dir/", which the three neighbours checked below
  // confirm.
  EXPECT_TRUE(orvane::fileio::delete_path_recursive(name("dir")));
  EXPECT_FALSE(exists("dir/a.csv"));
  EXPECT_FALSE(exists("dir/sub/b.csv"));
  for (const char* key : {"dir2/c.csv", "dir.csv", "directory/d.csv"}) EXPECT_TRUE(exists(key)) << key;

  EXPECT_TRUE(orvane::fileio::delete_path(name("dir.csv")));
  EXPECT_FALSE(exists("dir.csv"));
  // A bucket-only name clears the bucket.
  EXPECT_EQ(cloudvat::delete_prefix(name(""), ""), "");
  EXPECT_FALSE(exists("dir2/c.csv"));
  EXPECT_FALSE(exists("directory/d.csv"));
}

// Waits until the store's LastModified of a replaced object can differ.
void let_the_clock_move() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

TEST_F(S3Transfer, DownloadCacheRevalidatesByTheExactKey) {
  auto& cache = orvane::file_download_cache::get_instance();
  put("x.vidx", "one");
  put("x.vidx.bak", "backup");
  // get_file returns the path of a local copy.
  std::string first = cache.get_file(name("x.vidx"));
  EXPECT_EQ(read_file(first), "one");
  // Unchanged: the same copy, no new download.
  EXPECT_EQ(cache.get_file(name("x.vidx")), first);

  let_the_clock_move();
  put("x.vidx", "two");
  std::string second = cache.get_file(name("x.vidx"));
  // The replaced object gets a new local copy at a different path.
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file(second), "two");
  EXPECT_EQ(cache.get_file(name("x.vidx")), second);

  // Segment p.1000 beside p.10000: each is revalidated by its own key.
  put("p.1000", "a");
  put("p.10000", "b");
  std::string seg = cache.get_file(name("p.1000"));
  let_the_clock_move();
  put("p.1000", "c");
  // Revalidation compares the modification time of p.1000 itself, not that of p.10000, which
  // shares its prefix.
  EXPECT_EQ(read_file(cache.get_file(name("p.1000"))), "c");
  cache.release_cache(name("p.1000"));
  cache.release_cache(name("x.vidx"));
  // Releasing x.vidx removes its local copy from disk.
  EXPECT_FALSE(orvane_test::exists(second));
}

// A small object fits the local stream's buffer, so every write of the
// transfer succeeds and only the close meets the full device: that close
// fails the download too.
TEST_F(S3Transfer, SmallDownloadClosedIntoAFullDeviceFails) {
  put("small.csv", "a,b\n1,2\n");
  EXPECT_EQ(cloudvat::download_from_s3(name("small.csv"), "/dev/full").get(),
            "Unexpected failure encountered writing to /dev/full");
  const std::string local = orvane::get_temp_name();
  // The same download into a writable file succeeds, so the earlier failure came from the device.
  EXPECT_EQ(cloudvat::download_from_s3(name("small.csv"), local).get(), "");
  EXPECT_EQ(read_file(local), "a,b\n1,2\n");
}

TEST_F(S3Transfer, ProgressLinesCannotBeForgedByAKey) {
  // A line break in a key would otherwise end the progress line and start a
  // line of the key's own making.
  const std::string key = "a\n1797000000 : ERROR:    forged";
  put(key, "x");
  const std::string up = orvane::get_temp_name();
  ASSERT_TRUE(orvane::create_temp_file(up));
  testing::internal::CaptureStderr();
  const std::string down_error = cloudvat::download_from_s3(name(key), orvane::get_temp_name()).get();
  const std::string up_error = cloudvat::upload_to_s3(up, name(key)).get();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(down_error, "");
  EXPECT_EQ(up_error, "");
  // The key's line break is logged escaped as a backslash and an n.
  EXPECT_NE(log.find("Downloading from " + bucket + "/a\\n1797000000"), std::string::npos) << log;
  EXPECT_NE(log.find("Uploading to " + bucket + "/a\\n1797000000"), std::string::npos) << log;
  // No raw line break may start a log line with the key's text.
  EXPECT_EQ(log.find("\n1797000000 : ERROR"), std::string::npos) << log;
}

// Returns what() of any std::exception thrown by fn, or an empty string when nothing was thrown.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(S3Transfer, FailuresNameTheObjectWithoutCredentials) {
  const std::string key = "WRONGKEYID42", secret = "VERYSECRET123";
  // The store answers InvalidAccessKeyId to these credentials, and each call below must fail with
  // it.
  const std::string wrong = "s3://" + key + ":" + secret + ":" + bucket;
  const std::string local_upload = orvane::get_temp_name();
  ASSERT_TRUE(orvane::create_temp_file(local_upload));
  // stderr is captured so that the log is checked for the credentials too.
  testing::internal::CaptureStderr();
  std::vector<std::string> messages = {
      failure_of([&] { orvane::file_download_cache::get_instance().get_file(wrong + "/a.csv"); }),
      failure_of([&] {
        orvane::general_ofstream out(wrong + "/up.csv");
        out << "x\n";
        out.close();
      }),
      cloudvat::list_objects(wrong + "/dir", "").error,
      cloudvat::delete_object(wrong + "/a.csv", ""),
      cloudvat::delete_prefix(wrong + "/dir", ""),
      cloudvat::download_from_s3(wrong + "/a.csv", orvane::get_temp_name()).get(),
      cloudvat::upload_to_s3(local_upload, wrong + "/a.csv").get()};
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages[0], "Fail to download from s3://" + bucket + "/a.csv. InvalidAccessKeyId");
  EXPECT_EQ(messages[1], "Fail uploading to s3://" + bucket + "/up.csv. InvalidAccessKeyId");
  for (auto& m : messages) {
    EXPECT_NE(m.find("InvalidAccessKeyId"), std::string::npos) << m;
    EXPECT_EQ(m.find(secret), std::string::npos) << m;
    EXPECT_EQ(m.find(key), std::string::npos) << m;
  }
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << log;
}

TEST_F(S3Transfer, DownloadFailuresAreReported) {
  auto& cache = orvane::file_download_cache::get_instance();
  // A missing object names the bucket and key in the message.
  EXPECT_EQ(failure_of([&] { cache.get_file(name("missing.csv")); }),
            "Fail to download from s3://" + bucket + "/missing.csv. S3 location: bucket=" + bucket +
                " key=missing.csv not found");
  // A bucket-only name has no object to fetch and is malformed.
  EXPECT_EQ(failure_of([&] { cache.get_file(name("")); }),
            "Fail to download from s3://" + bucket + ". Malformed URL");
  EXPECT_EQ(failure_of([&] { cache.get_file("s3://S3RVER:S3RVER:nobucket/a.csv"); }),
            "Fail to download from s3://nobucket/a.csv. NoSuchBucket");

  // The last bytes of a download that cannot reach the disk fail the task
  // instead of leaving a short copy that passes for whole.
  put("big.bin", pseudo_random_bytes(1 << 20));
  EXPECT_EQ(cloudvat::download_from_s3(name("big.bin"), "/dev/full").get(),
            "Unexpected failure encountered writing to /dev/full");

  // A cancellation request stops the download.
  quillnet::get_srv_running_command() = ~uint64_t(0);
  std::string cancelled = cloudvat::download_from_s3(name("big.bin"), orvane::get_temp_name()).get();
  quillnet::get_srv_running_command() = 0;
  EXPECT_EQ(cancelled, "Download cancelled by user.");

  // Local copies never carry the credentials in their names.
  put("ok.csv", "1\n");
  std::string local = cache.get_file(name("ok.csv"));
  // The local copy's path must not contain the access key.
  EXPECT_EQ(local.find("S3RVER"), std::string::npos) << local;
}

TEST_F(S3Transfer, UploadFailureAtCloseIsReported) {
  orvane::general_ofstream out("s3://S3RVER:S3RVER:nobucket/x.csv");
  out << "a\n";
  // The write is only buffered; the NoSuchBucket failure surfaces at close, which throws.
  EXPECT_EQ(failure_of([&] { out.close(); }), "Fail uploading to s3://nobucket/x.csv. NoSuchBucket");
  // Both directions reject a bucket-only name.
  EXPECT_EQ(cloudvat::upload_to_s3(orvane::get_temp_name(), name("")).get(), "Malformed URL");
  EXPECT_EQ(cloudvat::download_from_s3(name(""), orvane::get_temp_name()).get(), "Malformed URL");
}

}  // namespace
