// rowcaster on tables whose index files were edited after the writer wrote
// them: an index that disagrees with its columns, or one that names files
// away from its own storage, ends the run before any row is written, naming
// the index file; a server that only an edited index names sees no request.
#include "rowcaster/rowcaster_harness.hpp"

#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include "cloudvat/local_server.hpp"
#include "gridel/tables/table_test_util.hpp"

namespace {

using namespace orv_test;
namespace fs = boost::filesystem;

// A stored table of two integer columns of five rows; `base` is its member
// prefix ("<dir>/m_<hex>"), so that its files are base + ".frame_idx",
// ".vidx" and ".0000".
struct stored_table {
  std::string location;
  std::string base;
};

stored_table five_rows(const std::string& tag) {
  const std::string location = table_fixtures::fresh_directory(tag);
  const std::string index =
      table_fixtures::write_table_archive(location, table_fixtures::integer_table(5, 2));
  return {location, index.substr(0, index.size() - std::string(".frame_idx").size())};
}

void edit(const std::string& file, const std::string& from, const std::string& to) {
  std::string text = table_tests::read_file(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << text;
  table_tests::write_file(file, text.replace(at, from.size(), to));
}

void expect_refused(const child_result& r, const std::string& message) {
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(boost::algorithm::ends_with(r.err, "rowcaster: " + message + "\n")) << r.err;
}

TEST(rowcaster_untrusted_index, a_row_count_the_columns_contradict_ends_the_run) {
  for (const char* rows : {"4", "0", "6"}) {
    SCOPED_TRACE(rows);
    const stored_table t = five_rows("_rows");
    edit(t.base + ".frame_idx", "nrows=5", std::string("nrows=") + rows);
    expect_refused(run_rowcaster(t.location, "0:-1\n"),
                   std::string("Row count ") + rows + " of frame index file " + t.base +
                       ".frame_idx differs from the 5 rows of column file " + t.base + ".vidx:0");
  }
}

// The number of GET requests a web_server.py has seen for `path`.
int requests_seen(const local_server& server, const std::string& path) {
  const char* const fetch =
      "import sys, urllib.request\n"
      "print(urllib.request.urlopen(sys.argv[1]).read().decode())\n";
  child_result r = run_child(
      {ORV_PYTHON3_EXE, "-c", fetch, "http://" + server.host() + "/__count__" + path}, {});
  return r.exited && r.exit_status == 0 ? std::stoi(r.out) : -1;
}

TEST(rowcaster_untrusted_index, a_table_on_the_web_opens_no_file_of_another_storage) {
  const std::string server_script =
      std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/web_server.py";
  const std::string root = table_fixtures::fresh_directory("_root");
  local_server web({ORV_PYTHON3_EXE, server_script, "--root", root});
  local_server other({ORV_PYTHON3_EXE, server_script, "--root", root});

  struct naming {
    const char* what;
    bool in_column_index;
    // The name the edited index gives, from the table's directory on the
    // other server and its own local path.
    std::string (*name)(const std::string& other_dir, const std::string& local_base);
  };
  const naming cases[] = {
      {"a local column file", false,
       [](const std::string&, const std::string& base) { return base + ".vidx:0"; }},
      {"a column file on another host", false,
       [](const std::string& dir, const std::string& base) {
         return "http://localhost:" + dir + "/" + fs::path(base).filename().string() + ".vidx:0";
       }},
      {"a column file on another port", false,
       [](const std::string& dir, const std::string& base) {
         return "http://127.0.0.1:" + dir + "/" + fs::path(base).filename().string() + ".vidx:0";
       }},
      {"a local segment file", true,
       [](const std::string&, const std::string& base) { return base + ".0000"; }},
      {"a segment file on another host", true,
       [](const std::string& dir, const std::string& base) {
         return "http://localhost:" + dir + "/" + fs::path(base).filename().string() + ".0000";
       }},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const naming& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string dir_name = "t" + std::to_string(i);
    const std::string location = root + "/" + dir_name;
    const std::string index =
        table_fixtures::write_table_archive(location, table_fixtures::integer_table(5, 2));
    const std::string base = index.substr(0, index.size() - std::string(".frame_idx").size());
    const std::string member = fs::path(base).filename().string();
    const std::string url = "http://" + web.host() + "/" + dir_name;

    // Unedited, the table exports from the web.
    auto good = run_rowcaster(url, "0:-1\n");
    ASSERT_TRUE(good.exited && good.exit_status == 0) << good.err;
    EXPECT_EQ(split_lines(good.out).size(), 5u);

    const std::string named = c.name(std::to_string(other.port()) + "/" + dir_name, base);
    std::string message;
    if (c.in_column_index) {
      edit(base + ".vidx", "\"" + member + ".0000\"", "\"" + named + "\"");
      message = "Segment file " + named + " named by vellis index file " + url + "/" + member +
                ".vidx lies outside the storage of its index";
    } else {
      edit(base + ".frame_idx", "0000=" + member + ".vidx:0", "0000=" + named);
      message = "Column file " + named + " named by frame index file " + url + "/" + member +
                ".frame_idx lies outside the storage of its index";
    }
    expect_refused(run_rowcaster(url, "0:-1\n"), message);
    EXPECT_EQ(requests_seen(other, "/" + dir_name + "/" + member + ".vidx"), 0);
    EXPECT_EQ(requests_seen(other, "/" + dir_name + "/" + member + ".0000"), 0);
  }
}

}  // namespace
