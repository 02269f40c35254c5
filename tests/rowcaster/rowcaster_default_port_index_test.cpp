// rowcaster on a web table named without a port, as most web tables are,
// whose column index names a segment file on another port of the same host
// ("http://127.0.0.1:<port>"): the name checked against the index's storage
// is the very name that would be opened, so the run is refused naming the
// index and that port sees no connection, for the version-2 and the
// version-1 column index alike. The servers and the program run in a network
// namespace of the test's own, where port 80 is free.
#include "rowcaster/rowcaster_harness.hpp"

#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v1_block_impl.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <serialization/oarchive.hpp>

#include "cloudvat/local_server.hpp"
#include "common/private_network.hpp"
#include "common/server_process.hpp"
#include "gridel/tables/table_test_util.hpp"

namespace {

using namespace orv_test;
namespace fs = boost::filesystem;

const size_t ROWS = 5;

// A loopback server on a free port that logs every connection made to it.
struct connection_log {
  std::string log = table_fixtures::fresh_directory("_connections") + "/log.txt";
  local_server server{{ORV_PYTHON3_EXE,
                       std::string(ORV_SOURCE_DIR) + "/tests/rowcaster/connection_log_server.py",
                       "--log", log}};
  std::string seen() const { return read_text_file(log); }
};

void edit(const std::string& file, const std::string& from, const std::string& to) {
  std::string text = table_tests::read_file(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << text;
  table_tests::write_file(file, text.replace(at, from.size(), to));
}

// A table archive of one integer column whose column index is version 2, as
// the writer makes it. Returns the member's base name ("<dir>/m_<hex>").
std::string version_2_table(const std::string& location) {
  const std::string index =
      table_fixtures::write_table_archive(location, table_fixtures::integer_table(ROWS, 1));
  return index.substr(0, index.size() - std::string(".frame_idx").size());
}

// The same table with its column replaced by a version-1 column index
// "<base>.v1.vidx" of one segment file "<base>.v1.0000".
std::string version_1_table(const std::string& location) {
  const std::string base = version_2_table(location);
  const std::string segment = base + ".v1.0000";
  std::vector<char> bytes;
  orvane::oarchive values(bytes);
  for (size_t r = 0; r < ROWS; ++r) orvane::flexible_type(int64_t(r)).save(values);
  orvane::v1_block_impl::block_writer writer;
  writer.set_num_segments(1);
  writer.open_segment(0, segment);
  writer.write_block(0, values.get_buffer(), values.get_buffer_len(), ROWS, 0);
  writer.close_segment(0);

  orvane::index_file_information column;
  column.version = 1;
  column.nsegments = 1;
  column.block_size = values.get_buffer_len();
  column.segment_sizes = {ROWS};
  column.segment_files = {segment};
  column.metadata[orvane::COLUMN_TYPE_KEY] =
      std::to_string(int(orvane::flex_type_enum::INTEGER));
  orvane::write_index_file(base + ".v1.vidx", column);

  orvane::gridel_index_file_information table =
      orvane::read_gridel_index_file(base + ".frame_idx");
  table.column_files = {base + ".v1.vidx"};
  orvane::write_gridel_index_file(base + ".frame_idx", table);
  return base + ".v1";
}

TEST(rowcaster_default_port_index, a_segment_on_another_port_of_the_host_is_refused_unopened) {
  private_network net;
  if (!net.entered()) GTEST_SKIP() << net.why_not();

  const std::string root = table_fixtures::fresh_directory("_root");
  local_server web({ORV_PYTHON3_EXE,
                    std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/web_server.py", "--root",
                    root, "--port", "80"});
  ASSERT_EQ(web.port(), 80);

  struct column_index {
    const char* version;
    const char* directory;
    // Writes the table at the location; returns its column index file less
    // ".vidx".
    std::string (*write)(const std::string& location);
    // The entry by which the column index names the segment file `name`.
    std::string (*entry)(const std::string& name);
  };
  const column_index cases[] = {
      {"version 2 (JSON)", "t2", version_2_table,
       [](const std::string& name) { return "\"" + name + "\""; }},
      {"version 1 (ini)", "t1", version_1_table,
       [](const std::string& name) { return "0000=" + name; }},
  };
  for (const column_index& c : cases) {
    SCOPED_TRACE(c.version);
    connection_log other;
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.server.port());
    const std::string column = c.write(root + "/" + c.directory);
    const std::string leaf = fs::path(column).filename().string();
    const std::string url = std::string("http://127.0.0.1/") + c.directory;

    // Unedited, the table exports from the web server on port 80.
    const child_result good = run_rowcaster(url, "0:-1\n");
    ASSERT_TRUE(good.exited && good.exit_status == 0) << good.err;
    EXPECT_EQ(split_lines(good.out).size(), ROWS);

    edit(column + ".vidx", c.entry(leaf + ".0000"), c.entry(elsewhere));
    const child_result r = run_rowcaster(url, "0:-1\n");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    const std::string message = "Segment file " + elsewhere + " named by vellis index file " +
                                url + "/" + leaf + ".vidx lies outside the storage of its index";
    EXPECT_TRUE(boost::algorithm::ends_with(r.err, "rowcaster: " + message + "\n")) << r.err;
    EXPECT_EQ(other.seen(), "");
  }
}

}  // namespace
