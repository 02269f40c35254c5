// rowcaster on a table behind a web server that wants its query on every
// file: the table's files are joined to the path, and the query follows
// them; a fragment names no file.
#include "rowcaster/rowcaster_harness.hpp"

#include <fstream>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <fileio/sanitize_url.hpp>

#include "cloudvat/local_server.hpp"

namespace {

using namespace orv_test;
namespace fs = boost::filesystem;

// Yields no lines when the file cannot be opened, so a log the server never wrote counts as no
// requests.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool any_ends_with(const std::vector<std::string>& lines, const std::string& ending) {
  for (const auto& line : lines) {
    if (boost::algorithm::ends_with(line, ending)) return true;
  }
  return false;
}

// Each test gets a fresh table of every column kind (30 rows), served by a web server that insists
// on the query token=abc and logs each request path to `log`.
class rowcaster_web_query : public ::testing::Test {
 protected:
  void SetUp() override {
    layout = table_fixtures::every_kind_table(30, 2);
    local = table_fixtures::fresh_directory("_web_query");
    table_fixtures::write_table_archive(local, layout);
    table = fs::path(local).filename().string();
    log = local + ".requests";
    // The log lies beside the table directory, not inside it, so a log from an earlier run is
    // removed to keep only this test's requests.
    fs::remove(log);
    const std::string script = std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/web_server.py";
    // The server's root is the table's parent directory, so request paths begin with "/<table>/".
    server.reset(new local_server({ORV_PYTHON3_EXE, script, "--root",
                                   fs::path(local).parent_path().string(), "--require-query",
                                   "token=abc", "--log", log}));
    // `base` carries no query; each test appends its own query or fragment.
    base = "http://127.0.0.1:" + std::to_string(server->port()) + "/" + table;
  }

  table_fixtures::table_layout layout;
  std::string local, table, log, base;
  std::unique_ptr<local_server> server;
};

TEST_F(rowcaster_web_query, table_named_with_a_query_exports_like_the_local_copy) {
  auto from_disk = run_rowcaster(local, "0:-1\n");
  ASSERT_TRUE(from_disk.exited && from_disk.exit_status == 0) << from_disk.err;
  auto remote = run_rowcaster(base + "?token=abc", "0:-1\n");
  ASSERT_TRUE(remote.exited) << remote.err;
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_TRUE(remote.out == from_disk.out);
  EXPECT_EQ(split_lines(remote.out).size(), 30u);

  // Every file was asked for at the end of the path, the query behind it.
  const std::vector<std::string> requests = lines_of(log);
  ASSERT_FALSE(requests.empty());
  const std::string dir = "/" + table + "/";
  // The archive's descriptor file is the first thing asked for, before any index or column file.
  EXPECT_EQ(requests.front(), dir + "dir_archive.ini?token=abc");
  EXPECT_TRUE(holds(requests, dir + "objects.bin?token=abc"));
  for (const std::string ending : {".frame_idx?token=abc", ".vidx?token=abc", ".0000?token=abc",
                                   ".0001?token=abc"}) {
    EXPECT_TRUE(any_ends_with(requests, ending)) << ending;
  }
  for (const auto& request : requests) {
    EXPECT_TRUE(boost::algorithm::starts_with(request, dir)) << request;
    EXPECT_TRUE(boost::algorithm::ends_with(request, "?token=abc")) << request;
    // The first and last '?' are at the same place, so each path has exactly one query and none is
    // doubled when file names are joined.
    EXPECT_EQ(request.find('?'), request.rfind('?')) << request;
  }
}

TEST_F(rowcaster_web_query, a_fragment_names_no_file_and_nothing_is_requested) {
  // A fragment is refused whether or not a query comes before it.
  for (const std::string name : {base + "#frag", base + "?token=abc#frag"}) {
    auto r = run_rowcaster(name, "0:-1\n");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_TRUE(boost::algorithm::ends_with(
        r.err, "rowcaster: Cannot open " + orvane::sanitize_url(name) +
                   ": a fragment (#...) names no file\n"))
        << r.err;
  }
  // The refusal comes before any request: the log is empty or was never written.
  EXPECT_TRUE(lines_of(log).empty());
}

}  // namespace
