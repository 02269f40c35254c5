// rowcaster on locations whose meaning hangs on their one parse: a web or
// HDFS name whose authority is empty reaches no host, whatever its path
// holds, and a "file://" name opens the absolute path it names.
#include "rowcaster/rowcaster_harness.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include <gridel/tables/gridel_index_file.hpp>

#include "cloudvat/connection_counter.hpp"
#include "cloudvat/local_server.hpp"
#include "common/server_process.hpp"
#include "rowcaster/name_traces.hpp"

namespace {

using namespace orv_test;

const std::string USER_MARK = "USERMARK", SECRET = "SECRETKEY0123";

void expect_hidden(const std::string& what, const std::string& text) {
  for (const std::string& part : {USER_MARK, SECRET}) {
    EXPECT_EQ(text.find(part), std::string::npos) << what << ": " << text;
  }
}

// A loopback server that logs every connection made to it.
struct connection_log {
  std::string log = table_fixtures::fresh_directory("_connections") + "/log.txt";
  local_server server{{ORV_PYTHON3_EXE,
                       std::string(ORV_SOURCE_DIR) + "/tests/rowcaster/connection_log_server.py",
                       "--log", log}};
  std::string authority() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::string seen() const { return read_text_file(log); }
};

// An empty authority names no host: what follows the third '/' is a path,
// never user information and a host to connect to, and it is not shown.
TEST(rowcaster_names, an_empty_authority_reaches_no_host) {
  connection_log peer;
  const std::string user_and_host = USER_MARK + ":" + SECRET + "@" + peer.authority() + "/t";
  const std::vector<std::string> locations = {
      "http:///" + user_and_host,
      "https:///" + user_and_host,
      "https:////" + user_and_host,
      "HTTP:///" + user_and_host,
      "ftp:///" + user_and_host,
      "webdav:///" + user_and_host,
      "hdfs:///" + user_and_host,
      "http:///:" + SECRET + "@" + peer.authority() + "/t",
      "http:///" + SECRET + "@" + peer.authority() + "/t",
      // No user information: still no host.
      "http:///" + peer.authority() + "/t",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    auto r = run_rowcaster(location, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Malformed URL"), std::string::npos) << r.err;
    expect_hidden("standard error", r.err);
  }
  EXPECT_EQ(peer.seen(), "");
}

// The same name as a column file inside a table's index is refused before
// any connection.
TEST(rowcaster_names, an_empty_authority_in_a_table_index_reaches_no_host) {
  connection_log peer;
  const std::string location = table_fixtures::fresh_directory("_table");
  const std::string table_index =
      table_fixtures::write_table_archive(location, table_fixtures::integer_table(4, 1));
  orvane::gridel_index_file_information table = orvane::read_gridel_index_file(table_index);
  table.column_files[0] =
      "http:///" + USER_MARK + ":" + SECRET + "@" + peer.authority() + "/c.vidx:0";
  orvane::write_gridel_index_file(table_index, table);

  auto r = run_rowcaster(location, "0:-1\n");
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  expect_hidden("standard error", r.err);
  EXPECT_EQ(peer.seen(), "");
}

// An "s3://" name's key id goes into a request header as written: a key id
// or secret holding a line break, a blank or another control byte, or a key
// id begun with one '/' too many, is refused before the default store
// (CLOUDVAT_S3_HOST) sees any connection.
TEST(rowcaster_names, an_s3_key_id_of_more_than_visible_text_reaches_no_store) {
  orv_test::connection_counter store;
  child_options opt;
  opt.set_env["CLOUDVAT_S3_HOST"] = store.host();
  const std::vector<std::string> locations = {
      "s3://AKID\r\nX-Injected=yes:" + SECRET + ":bucket/t",
      "s3://AKID\n:" + SECRET + ":bucket/t",
      "s3://AK ID:" + SECRET + ":bucket/t",
      "s3://AKID:" + SECRET + "\t:bucket/t",
      "s3://AKID\x7f:" + SECRET + ":bucket/t",
      "s3:///KEY:" + SECRET + ":bucket/t",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(::testing::PrintToString(location));
    auto r = run_rowcaster(location, "0:-1\n", opt);
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Malformed URL"), std::string::npos) << r.err;
    expect_hidden("standard error", r.err);
  }
  // Connections are accepted as they come: give a late one its chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(store.count(), 0);
}

// "file:///p" and "file://localhost/p", the scheme and the host in any
// letter case, export the table at the absolute path /p; another host or
// user information is refused without showing the credentials.
TEST(rowcaster_names, file_names_open_the_absolute_path_they_name) {
  const std::string location = table_fixtures::fresh_directory("_table");
  ASSERT_EQ(location.front(), '/');
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(6, 2));
  auto from_disk = run_rowcaster(location, "0:-1\n");
  ASSERT_EQ(from_disk.exit_status, 0) << from_disk.err;
  ASSERT_EQ(split_lines(from_disk.out).size(), 6u);

  for (const std::string& prefix : {"file://", "file://localhost", "FILE://LocalHost"}) {
    SCOPED_TRACE(prefix);
    auto r = run_rowcaster(prefix + location, "0:-1\n");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out == from_disk.out) << r.out;
  }
  for (const std::string& prefix :
       {std::string("file://elsewhere"), std::string("file://localhost:1"),
        "file://" + USER_MARK + ":" + SECRET + "@localhost"}) {
    SCOPED_TRACE(prefix);
    auto r = run_rowcaster(prefix + location, "0:-1\n");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Malformed URL"), std::string::npos) << r.err;
    expect_hidden("standard error", r.err);
  }
}

// Careless names: a pasted scheme, credentials in a path, a query or a
// fragment behind a valid host, a password read as a port, encoded
// separators in the authority, a query in a "file://" or "cache://" name.
// Whatever the run does with them, the marker shows neither on standard
// error nor in the process list, nor in a file call unless the name is a
// local path that is really opened.
TEST(rowcaster_names, careless_names_show_no_secret) {
  const std::string MARK = "SECRETMARK";
  connection_log peer;
  const std::string table = table_fixtures::fresh_directory("_table");
  struct careless_name {
    std::string name;
    bool opened_locally;
  };
  const std::vector<careless_name> names = {
      {"https://https://u:" + MARK + "@files.example.com/t", false},
      {"http://https://u:" + MARK + "@files.example.com/t", false},
      {"hdfs://hdfs://u:" + MARK + "@h:8020/t", false},
      {"hdfs://s3://KEY:" + MARK + ":bucket/t", false},
      {"file://s3://KEY:" + MARK + ":bucket/t", false},
      {"https://[::1]:/u:" + MARK + "@h/t", false},
      {"http://" + peer.authority() + "/https://u:" + MARK + "@h/t", false},
      {"hdfs://127.0.0.1:1/u:" + MARK + "@h/t", false},
      {"http://localhost:1#" + MARK + "@files.example.com/t", false},
      {"http://localhost:1/" + MARK + "@files.example.com/t", false},
      {"http://localhost:1?" + MARK + "@files.example.com/t", false},
      {"https://bob:123456/" + MARK + "@host/t", false},
      {"https://" + MARK + "/RK@files.example.com/t", false},
      {"s3://KEY%3A" + MARK + "%3Abucket/t", false},
      {"https://u%3A" + MARK + "%40files.example.com/t", false},
      {"hdfs://u%3A" + MARK + "%40namenode/t", false},
      {"https://[" + MARK + "]/t", false},
      {"http://" + peer.authority() + "/t#token=" + MARK, false},
      {"cache://x/t?token=" + MARK, false},
      {"cache://x/t#token=" + MARK, false},
      {"https://localhost:/u:" + MARK + "@files.example.com/t", false},
      {"http://localhost:/u:" + MARK + "@files.example.com/t", false},
      // A "file://" name opens its path, '?' and what follows included.
      {"file://" + table + "/t?token=" + MARK, true},
      {"file://" + table + "/t#" + MARK, true},
  };
  for (const auto& careless : names) {
    SCOPED_TRACE(careless.name);
    auto r = run_rowcaster(careless.name, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.err.find(MARK), std::string::npos) << r.err;
    const std::string arguments = hidden_argument_list(careless.name);
    EXPECT_NE(arguments.find(ORV_ROWCASTER), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find(MARK), std::string::npos) << arguments;
    const std::string calls = traced_file_calls(careless.name);
    EXPECT_EQ(calls.find(MARK) != std::string::npos, careless.opened_locally) << calls;
  }
}

// A path that holds '@' behind a valid host is opened as it is written; only
// its shown form hides it.
TEST(rowcaster_names, a_path_holding_an_at_sign_still_opens) {
  const std::string MARK = "SECRETMARK";
  connection_log peer;
  auto r = run_rowcaster("http://" + peer.authority() + "/t@" + MARK, "0:-1\n");
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.err.find(MARK), std::string::npos) << r.err;
  EXPECT_NE(peer.seen().find("GET /t@" + MARK + "/"), std::string::npos) << peer.seen();
}

// A ':' after the host with no port, or a port no address can have: the
// name is refused as malformed before any lookup of a host or connection.
TEST(rowcaster_names, a_host_the_parse_is_unsure_of_is_never_reached) {
  connection_log peer;
  const std::string beyond = std::to_string(peer.server.port() + 65536);
  const std::vector<std::string> locations = {
      "https://https://u:pw@files.example.com/t",
      "http://https://u:pw@" + peer.authority() + "/t",
      "https://localhost:/u:pw@files.example.com/t",
      "http://localhost:/u:pw@" + peer.authority() + "/t",
      "http://127.0.0.1:" + beyond + "/t",
      "http://127.0.0.1:0" + beyond + "/t",
      "hdfs://127.0.0.1:/t",
      "hdfs://127.0.0.1:" + beyond + "/t",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    auto r = run_rowcaster(location, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Malformed URL"), std::string::npos) << r.err;
    // No socket of the internet families is connected: no name server is
    // asked, no host is reached.
    const std::string connects = traced_calls(location, "connect");
    EXPECT_EQ(connects.find("AF_INET"), std::string::npos) << connects;
  }
  EXPECT_EQ(peer.seen(), "");
}

}  // namespace
