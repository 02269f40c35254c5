// rowcaster on tables stored in an object store and behind a web server:
// the rows decoded by the real python2.7 equal those of the local copy, and
// the credentials of an "s3://" location never reach standard error.
#include "rowcaster/rowcaster_harness.hpp"

#include <algorithm>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "cloudvat/local_server.hpp"

namespace {

using namespace orv_test;
namespace fs = boost::filesystem;
using table_fixtures::table_layout;

const std::string credentials = std::string(s3_peer::access_key) + ":" + s3_peer::secret_key;

std::string read_whole(const std::string& name) {
  orvane::general_ifstream in(name, false);
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, size_t(in.gcount()));
  return text;
}

// Through the file layer, as any component writes to the store.
void copy_file(const std::string& from, const std::string& to) {
  const std::string content = read_whole(from);
  orvane::general_ofstream out(to, false);
  out.write(content.data(), content.size());
  out.close();
  ASSERT_FALSE(out.fail()) << to;
}

// Every regular file under an object-store directory, recursively.
std::vector<std::string> all_files(const std::string& dir) {
  std::vector<std::string> files;
  for (auto& entry : orvane::fileio::get_directory_listing(dir)) {
    if (entry.second == orvane::fileio::file_status::DIRECTORY) {
      for (auto& f : all_files(entry.first)) files.push_back(f);
    } else {
      files.push_back(entry.first);
    }
  }
  return files;
}

void expect_clean_exit(const child_result& r) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

class rowcaster_remote : public s3_peer_test {
 protected:
  void SetUp() override {
    s3_peer_test::SetUp();
    if (IsSkipped()) return;
    peer().use_as_default_store();
    // A bucket of its own per test: tests of one process share the server.
    bucket = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(bucket.begin(), bucket.end(), '_', '-');
    cloudvat::CvConfig config;
    config.accKey = s3_peer::access_key;
    config.secKey = s3_peer::secret_key;
    cloudvat::CvConnection(config).createBucket(bucket.c_str());
  }
  std::string s3_name(const std::string& path) const {
    return "s3://" + credentials + ":" + bucket + "/" + path;
  }
  // rowcaster's environment: the S3 peer as default store, verified by its CA.
  child_options store_options() {
    child_options opt;
    opt.set_env["CLOUDVAT_S3_HOST"] = peer().host();
    opt.set_env["CLOUDVAT_CA_FILE"] = peer().ca_file();
    return opt;
  }
  std::string bucket;
};

TEST_F(rowcaster_remote, table_copied_to_the_store_exports_like_the_local_copy) {
  const table_layout layout = table_fixtures::every_kind_table(40, 3);
  const std::string local = table_fixtures::fresh_directory("_local");
  table_fixtures::write_table_archive(local, layout);
  for (fs::recursive_directory_iterator it(local), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path())) continue;
    std::string relative = it->path().string().substr(local.size() + 1);
    copy_file(it->path().string(), s3_name("tables/copied/" + relative));
  }
  auto from_disk = run_rowcaster(local, "0:-1\n");
  expect_clean_exit(from_disk);
  auto remote = run_rowcaster(s3_name("tables/copied"), "0:-1\n", store_options());
  expect_clean_exit(remote);
  EXPECT_TRUE(remote.out == from_disk.out);
  EXPECT_EQ(check_output(remote.out, expected_rows(layout.names, layout.rows, 0, 40),
                         decoder::cpickle),
            "40 rows ok\n");
  EXPECT_EQ(remote.err.find(s3_peer::secret_key), std::string::npos) << remote.err;

  // A range and a failure name the table without its credentials.
  auto part = run_rowcaster(s3_name("tables/copied"), "5:12\n", store_options());
  expect_clean_exit(part);
  EXPECT_EQ(check_output(part.out, expected_rows(layout.names, layout.rows, 5, 12),
                         decoder::cpickle),
            "7 rows ok\n");
  auto missing = run_rowcaster(s3_name("tables/missing"), "0:-1\n", store_options());
  ASSERT_TRUE(missing.exited);
  EXPECT_NE(missing.exit_status, 0);
  EXPECT_NE(missing.err.find("s3://" + bucket + "/tables/missing"), std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.err.find(s3_peer::secret_key), std::string::npos) << missing.err;
}

// The last line of a run that cannot open its table names the file and says
// why, as only the error lines before it did.
TEST_F(rowcaster_remote, a_missing_object_or_bucket_is_named_with_the_reason) {
  const std::string other_bucket = bucket + "-never-made";
  struct missing_case {
    std::string location;
    std::string last_line;
  } cases[] = {
      {s3_name("tables/missing"),
       "rowcaster: Cannot open s3://" + bucket + "/tables/missing/dir_archive.ini: S3 location: bucket=" +
           bucket + " key=tables/missing/dir_archive.ini not found\n"},
      {"s3://" + credentials + ":" + other_bucket + "/t",
       "rowcaster: Cannot open s3://" + other_bucket + "/t/dir_archive.ini: NoSuchBucket\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    auto r = run_rowcaster(c.location, "0:-1\n", store_options());
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(boost::algorithm::ends_with(r.err, c.last_line)) << r.err;
    EXPECT_EQ(r.err.find(s3_peer::secret_key), std::string::npos) << r.err;
  }
}

// In an object name '?' and '#' are ordinary characters: a table stored
// under such a name exports, and neither it nor a missing one shows what
// follows a secret's name or a '#', in any line of the run.
TEST_F(rowcaster_remote, a_query_in_an_object_name_shows_no_secret) {
  const std::string MARK = "SECRETMARK";
  const table_layout layout = table_fixtures::integer_table(5, 2);
  const std::string stored = "tables/q?X-Amz-Signature=" + MARK;
  table_fixtures::write_table_archive(s3_name(stored), layout);
  auto remote = run_rowcaster(s3_name(stored), "0:-1\n", store_options());
  expect_clean_exit(remote);
  EXPECT_EQ(check_output(remote.out, expected_rows(layout.names, layout.rows, 0, 5),
                         decoder::cpickle),
            "5 rows ok\n");
  EXPECT_EQ(remote.err.find(MARK), std::string::npos) << remote.err;
  for (const std::string& missing :
       {"tables/m?X-Amz-Signature=" + MARK, "tables/m?X-Amz-Security-Token=" + MARK,
        "tables/m?token=" + MARK, "tables/m#token=" + MARK}) {
    SCOPED_TRACE(missing);
    auto r = run_rowcaster(s3_name(missing), "0:-1\n", store_options());
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("Cannot open s3://" + bucket + "/tables/m"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(MARK), std::string::npos) << r.err;
  }
}

TEST_F(rowcaster_remote, table_saved_into_the_store_holds_only_relative_names) {
  const table_layout layout = table_fixtures::every_kind_table(25, 2);
  table_fixtures::write_table_archive(s3_name("saved"), layout);
  std::vector<std::string> files = all_files(s3_name("saved"));
  size_t index_files = 0;
  for (const std::string& file : files) {
    if (!boost::algorithm::ends_with(file, ".ini") &&
        !boost::algorithm::ends_with(file, ".frame_idx") &&
        !boost::algorithm::ends_with(file, ".vidx")) {
      continue;
    }
    ++index_files;
    std::string text = read_whole(file);
    EXPECT_EQ(text.find("s3://"), std::string::npos) << file << "\n" << text;
    EXPECT_EQ(text.find(s3_peer::secret_key), std::string::npos) << file << "\n" << text;
    EXPECT_EQ(text.find(bucket), std::string::npos) << file << "\n" << text;
  }
  EXPECT_GE(index_files, 3u);
  auto remote = run_rowcaster(s3_name("saved"), "0:-1\n", store_options());
  expect_clean_exit(remote);
  EXPECT_EQ(check_output(remote.out, expected_rows(layout.names, layout.rows, 0, 25),
                         decoder::cpickle),
            "25 rows ok\n");
}

// A table saved over one in the store replaces it: the store has no rename,
// so the new index goes up whole in one upload, and only then do the old
// table's objects go; the new object stream keeps the name objects.bin.
TEST_F(rowcaster_remote, table_saved_again_into_the_store_replaces_the_old_one) {
  table_fixtures::write_table_archive(s3_name("saved"), table_fixtures::every_kind_table(25, 2));
  const table_layout layout = table_fixtures::integer_table(7, 3, 2);
  const std::string index = table_fixtures::write_table_archive(s3_name("saved"), layout);
  const std::string member = index.substr(0, index.size() - std::string(".frame_idx").size());
  std::vector<std::string> files = all_files(s3_name("saved"));
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {s3_name("saved/dir_archive.ini"), member + ".0000",
                                       member + ".0001", member + ".frame_idx", member + ".vidx",
                                       s3_name("saved/objects.bin")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  auto remote = run_rowcaster(s3_name("saved"), "0:-1\n", store_options());
  expect_clean_exit(remote);
  EXPECT_EQ(check_output(remote.out, expected_rows(layout.names, layout.rows, 0, 7), decoder::cpickle),
            "7 rows ok\n");
}

// The sample table tool writes into the store and names the location it
// wrote without the credentials; rowcaster exports what it wrote.
TEST_F(rowcaster_remote, sample_table_tool_shows_the_sanitised_location) {
  child_options tool = store_options();
  tool.set_env["ASAN_OPTIONS"] = "detect_leaks=0";  // as `make demo` runs it
  auto written = run_child({ORV_SAMPLE_TABLE, s3_name("sample"), "6"}, tool);
  expect_clean_exit(written);
  EXPECT_EQ(written.out, "wrote a table of 6 rows and " +
                             std::to_string(table_fixtures::every_kind_table(6, 2).names.size()) +
                             " columns to s3://" + bucket + "/sample\n");
  EXPECT_EQ(written.err.find(s3_peer::secret_key), std::string::npos) << written.err;
  auto remote = run_rowcaster(s3_name("sample"), "0:-1\n", store_options());
  expect_clean_exit(remote);
  EXPECT_EQ(split_lines(remote.out).size(), 6u);
}

TEST(rowcaster_web, table_served_over_http_exports_like_the_local_copy) {
  const table_layout layout = table_fixtures::every_kind_table(30, 2);
  const std::string local = table_fixtures::fresh_directory("_web");
  table_fixtures::write_table_archive(local, layout);
  fs::path root = fs::path(local).parent_path();
  local_server web({ORV_PYTHON3_EXE, std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/web_server.py",
                    "--root", root.string()});
  const std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/" +
                          fs::path(local).filename().string();
  auto from_disk = run_rowcaster(local, "0:-1\n");
  expect_clean_exit(from_disk);
  auto remote = run_rowcaster(url, "0:-1\n");
  expect_clean_exit(remote);
  EXPECT_TRUE(remote.out == from_disk.out);
  EXPECT_EQ(check_output(remote.out, expected_rows(layout.names, layout.rows, 0, 30),
                         decoder::cpickle),
            "30 rows ok\n");

  // A location the server does not hold: the last line carries the HTTP status.
  auto missing = run_rowcaster(url + "_missing", "0:-1\n");
  ASSERT_TRUE(missing.exited) << missing.err;
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_TRUE(boost::algorithm::ends_with(
      missing.err, "rowcaster: Cannot open " + url + "_missing/dir_archive.ini: HTTP 404\n"))
      << missing.err;
}

// The remote stack (object store, web downloads: libcurl, TLS, XML) is a
// module that only a remote name loads; the loader's own trace shows every
// library a run maps.
TEST(rowcaster_libraries, only_a_remote_name_loads_the_remote_stack) {
  const std::string local = table_fixtures::fresh_directory("_local_libraries");
  table_fixtures::write_table_archive(local, table_fixtures::every_kind_table(4, 1));
  child_options opt;
  opt.set_env["LD_DEBUG"] = "files";
  const char* remote_libraries[] = {"librowcaster_remote.so", "libcurl", "libssl", "libcrypto",
                                    "libxml2"};

  auto from_disk = run_rowcaster(local, "0:-1\n", opt);
  expect_clean_exit(from_disk);
  EXPECT_EQ(split_lines(from_disk.out).size(), 4u);
  for (const char* library : remote_libraries) {
    EXPECT_EQ(from_disk.err.find(library), std::string::npos) << library << "\n" << from_disk.err;
  }

  // Nothing listens on port 1: the download fails, after the module is loaded.
  auto web = run_rowcaster("http://127.0.0.1:1/table", "0:-1\n", opt);
  ASSERT_TRUE(web.exited);
  EXPECT_NE(web.exit_status, 0);
  EXPECT_NE(web.err.find("Fail to download from http://127.0.0.1:1/table"), std::string::npos)
      << web.err;
  for (const char* library : {"librowcaster_remote.so", "libcurl"}) {
    EXPECT_NE(web.err.find(library), std::string::npos) << library;
  }
}

}  // namespace
