// A table opens only from an index that agrees with itself, with its column
// files and with the storage it lies on. Each damage below is made by
// editing the files of a small table the writer wrote; each is refused with
// a message naming the index file (and the column file where one is
// involved), before any column is opened.
#include <gridel/tables/gridel.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using namespace table_tests;

namespace {

struct damage {
  const char* what;
  bool in_column_index;  // edits the group index file, else the table index
  std::string from;      // replaced once
  std::string to;
  std::string message;   // "<P>": the table index, "<G>": the group index
};

std::string replaced(std::string text, const std::string& pattern, const std::string& value) {
  while (true) {
    const size_t at = text.find(pattern);
    if (at == std::string::npos) return text;
    text.replace(at, pattern.size(), value);
  }
}

// Writes a table of two integer columns c0 and c1 of five rows into `dir`
// and returns its index path.
std::string fresh_table(const std::string& dir) {
  table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(5, 2));
  return dir + "/t.frame_idx";
}

}  // namespace

TEST(TableIndexAgreement, DamagedIndexesAreRefusedNamingTheirFiles) {
  const std::string no_column = " names no column of its group index file, which holds 2 columns";
  const std::string outside = " lies outside the storage of its index";
  const std::vector<damage> cases = {
      {"rows lowered", false, "nrows=5", "nrows=4",
       "Row count 4 of frame index file <P> differs from the 5 rows of column file <G>:0"},
      {"rows zero", false, "nrows=5", "nrows=0",
       "Row count 0 of frame index file <P> differs from the 5 rows of column file <G>:0"},
      {"rows raised", false, "nrows=5", "nrows=3000000",
       "Row count 3000000 of frame index file <P> differs from the 5 rows of column file <G>:0"},
      {"no columns but names", false, "num_columns=2", "num_columns=0",
       "Invalid ID in column_names section of frame index file <P>: key \"0000\" is not a "
       "decimal number below 0"},
      {"one name twice", false, "0001=c1", "0001=c0",
       "Column name \"c0\" appears twice in frame index file <P>"},
      {"empty name", false, "0001=c1", "0001=", "Column 1 has an empty name in frame index file <P>"},
      {"negative column", false, "t.vidx:1", "t.vidx:-1",
       "Column file <G>:-1 named by frame index file <P>" + no_column},
      {"signed column", false, "t.vidx:1", "t.vidx:+1",
       "Column file <G>:+1 named by frame index file <P>" + no_column},
      {"blank before the column", false, "t.vidx:1", "t.vidx: 1",
       "Column file <G>: 1 named by frame index file <P>" + no_column},
      {"no column number", false, "t.vidx:1", "t.vidx",
       "Column file <G> named by frame index file <P>" + no_column},
      {"empty column number", false, "t.vidx:1", "t.vidx:",
       "Column file <G>: named by frame index file <P>" + no_column},
      {"column past the group", false, "t.vidx:1", "t.vidx:2",
       "Column file <G>:2 named by frame index file <P>" + no_column},
      {"version not a number", false, "version=0", "version=x",
       "Unable to parse gridel index file <P>"},
      {"signed row count", false, "nrows=5", "nrows=+5", "Unable to parse gridel index file <P>"},
      {"column type not a number", true, "\"__type__\": \"0\"", "\"__type__\": \"x\"",
       "Invalid column type \"x\" stored under __type__ in vellis index file <G>"},
      {"column type past the kinds", true, "\"__type__\": \"0\"", "\"__type__\": \"9\"",
       "Invalid column type \"9\" stored under __type__ in vellis index file <G>"},
      {"old column format", true, "\"version\": \"2\"", "\"version\": \"0\"",
       "Invalid version number. got 0 in vellis index file <G>"},
      {"column format not a number", true, "\"version\": \"2\"", "\"version\": \"2x\"",
       "Unable to parse vellis index file <G>"},
      {"column claims the most rows a block holds", true, "\"0000\": \"5\"",
       "\"0000\": \"2147483647\"",
       "Row count 5 of frame index file <P> differs from the 2147483647 rows of column file <G>:0"},
      {"no segments but segment files", true, "\"num_segments\": \"1\"",
       "\"num_segments\": \"0\"",
       "Invalid ID in segment_files section of vellis index file <G>: key \"0000\" is not a "
       "decimal number below 0"},
      {"column file on the web", false, "0000=t.vidx:0", "0000=http://127.0.0.1:1/t.vidx:0",
       "Column file http://127.0.0.1:1/t.vidx:0 named by frame index file <P>" + outside},
      {"column file in memory", false, "0000=t.vidx:0", "0000=cache://tmp/t.vidx:0",
       "Column file cache://tmp/t.vidx:0 named by frame index file <P>" + outside},
      {"column file in a store", false, "0000=t.vidx:0", "0000=s3://KEY:SECRET:b/t.vidx:0",
       "Column file s3://b/t.vidx:0 named by frame index file <P>" + outside},
      {"segment file on the web", true, "\"0000\": \"t.0000\"",
       "\"0000\": \"http://127.0.0.1:1/t.0000\"",
       "Segment file http://127.0.0.1:1/t.0000 named by vellis index file <G>" + outside},
      {"segment file in memory", true, "\"0000\": \"t.0000\"", "\"0000\": \"cache://tmp/t.0000\"",
       "Segment file cache://tmp/t.0000 named by vellis index file <G>" + outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = table_fixtures::fresh_directory("");
    const std::string index = fresh_table(dir);
    const std::string group = dir + "/t.vidx";
    const std::string edited = c.in_column_index ? group : index;
    const std::string text = read_file(edited);
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << text;
    write_file(edited, std::string(text).replace(at, c.from.size(), c.to));
    const std::string message = replaced(replaced(c.message, "<P>", index), "<G>", group);
    EXPECT_EQ(thrown_text([&] { orvane::gridel t(index); }), message);
  }
}

// What the writers make stays readable: a table beside its index, a table
// whose name holds a colon, a table of other local paths, and a table in
// memory.
TEST(TableIndexAgreement, WrittenTablesStillOpen) {
  const std::string dir = table_fixtures::fresh_directory("");
  const auto layout = table_fixtures::integer_table(5, 2);
  for (const std::string index : {dir + "/t.frame_idx", dir + "/C:t.frame_idx"}) {
    SCOPED_TRACE(index);
    table_fixtures::write_table(index, layout);
    orvane::gridel t(index);
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"c0", "c1"}));
  }
  // Another table's column by absolute path: local paths are the local
  // index's storage.
  const std::string other = dir + "/other.frame_idx";
  write_file(other, replaced(read_file(dir + "/t.frame_idx"), "=t.vidx", "=" + dir + "/t.vidx"));
  EXPECT_EQ(orvane::gridel(other).size(), 5u);

  orvane::gridel in_memory = table_fixtures::write_table("cache://agreement/t.frame_idx", layout);
  orvane::gridel again("cache://agreement/t.frame_idx");
  EXPECT_EQ(again.size(), 5u);
}
