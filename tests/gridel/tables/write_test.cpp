// Writing tables: names, stored layout, the row sinks and their
// conversions, the segment count, and closing.
#include <gridel/tables/gridel.hpp>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>
#include <logger/logger.hpp>
#include <util/bad_cast.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace table_tests;

namespace {

// Reads every row of t through its reader, from row 0 up to size(), one vector of column values
// per row.
std::vector<std::vector<flexible_type>> all_rows(const gridel& t) {
  std::vector<std::vector<flexible_type>> rows;
  t.get_reader()->read_rows(0, t.size(), rows);
  return rows;
}

}  // namespace

TEST(TableWrite, ColumnNamesWhenOpening) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::vector<flex_type_enum> three(3, flex_type_enum::INTEGER);
  {
    gridel t;
    // With the flag false, the empty name becomes X2 from its position and the second "a" becomes
    // a.1.
    t.open_for_write({"a", "", "a"}, three, dir + "/n.frame_idx", 1, false);
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "X2", "a.1"}));
  }
  {
    gridel t;
    EXPECT_EQ(thrown_text([&] { t.open_for_write({"a", "", "a"}, three, dir + "/n.frame_idx", 1, true); }),
              "All column names must be unique!");
  }
  {
    gridel t;
    t.open_for_write({"x", "y"}, {flex_type_enum::INTEGER, flex_type_enum::STRING},
                     dir + "/n.frame_idx", 1, true);
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t.column_type(1), flex_type_enum::STRING);
  }
  {
    gridel t;
    // One name for three types throws on open, before anything is written.
    EXPECT_EQ(thrown_text([&] { t.open_for_write({"x"}, three, dir + "/n.frame_idx", 1); }),
              "Names and Types array length mismatch");
  }
}

TEST(TableWrite, StoredLayoutAfterClose) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t;
  // Three segments for two columns, with the trailing flag left at its default.
  t.open_for_write({"a", "b"}, {flex_type_enum::INTEGER, flex_type_enum::STRING},
                   dir + "/t.frame_idx", 3);
  EXPECT_TRUE(t.is_opened_for_write());
  EXPECT_EQ(t.num_segments(), 3u);
  t.set_metadata("origin", "test");
  for (size_t s = 0; s < 3; ++s) {
    auto out = t.get_output_iterator(s);
    for (int r = 0; r < 2; ++r) {
      // Segment s gets the values s*10 and s*10+1. Row 3, the second row of segment 1, therefore
      // holds 11.
      out = std::vector<flexible_type>{flexible_type(int64_t(s * 10 + r)), flexible_type("v")};
    }
  }
  t.close();
  EXPECT_TRUE(t.is_opened_for_read());
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.num_segments(), 3u);
  // After close, the table's index info holds an empty file_name.
  EXPECT_TRUE(t.get_index_info().file_name.empty());
  // close leaves one table index, one group column index t.vidx, and one data file for each
  // segment, numbered 0000 to 0002.
  for (const char* name : {"t.frame_idx", "t.vidx", "t.0000", "t.0001", "t.0002"}) {
    EXPECT_TRUE(boost::filesystem::exists(dir + "/" + name)) << name;
  }
  // The stored index is bracketed sections of key=value lines. It holds num_segments=0 although
  // the table has 3 segments. Names are keyed by four-digit column number, and column files are
  // records of t.vidx relative to the index.
  EXPECT_EQ(read_file(dir + "/t.frame_idx"),
            "[gridel]\nversion=0\nnum_segments=0\nnum_columns=2\nnrows=6\n"
            "[metadata]\norigin=test\n"
            "[column_names]\n0000=a\n0001=b\n"
            "[column_files]\n0000=t.vidx:0\n0001=t.vidx:1\n");
  auto rows = all_rows(t);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3][0].get<orvane::flex_int>(), 11);
  EXPECT_EQ(rows[3][1].get<orvane::flex_string>(), "v");

  gridel reopened(dir + "/t.frame_idx");
  EXPECT_EQ(reopened.size(), 6u);
  EXPECT_EQ(reopened.get_index_info().metadata.at("origin"), "test");
}

TEST(TableWrite, TemporaryTablesLiveInCacheNames) {
  std::string index;
  {
    gridel t;
    t.open_for_write({"a"}, {flex_type_enum::FLOAT}, "", 2);
    index = t.get_index_file_path();
    EXPECT_TRUE(starts_with(index, "cache://tmp/"));
    EXPECT_NE(index.find(".frame_idx"), std::string::npos);
    // Only segment 1 of 2 gets a row; segment 0 stays empty and the table still has one row.
    t.get_output_iterator(1) = std::vector<flexible_type>{flexible_type(1.5)};
    t.close();
    EXPECT_EQ(t.size(), 1u);
    gridel again(index);
    EXPECT_EQ(all_rows(again)[0][0].get<orvane::flex_float>(), 1.5);
  }
  // The temporary files went with the table.
  EXPECT_TRUE(starts_with(thrown_text([&] { gridel gone(index); }), "Cannot open "));
}

// Any path not ending in .frame_idx is refused on open.
TEST(TableWrite, BadIndexPath) {
  gridel t;
  EXPECT_EQ(thrown_text([&] { t.open_for_write({"a"}, {flex_type_enum::INTEGER}, "t.csv", 1); }),
            "Index file must end with .frame_idx");
}

// Values are converted to each column's declared type on write: int 3 becomes 3.0, 2.75 becomes 2,
// 7 becomes "7" and a vector becomes "[1 2]". An UNDEFINED column keeps strings as given, and
// undefined values stay undefined in the typed columns.
TEST(TableWrite, ConversionsOnTheWayIn) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t;
  t.open_for_write({"f", "i", "s", "u"},
                   {flex_type_enum::FLOAT, flex_type_enum::INTEGER, flex_type_enum::STRING,
                    flex_type_enum::UNDEFINED},
                   dir + "/c.frame_idx", 1);
  auto out = t.get_output_iterator(0);
  const std::vector<flexible_type> row{flexible_type(int64_t(3)), flexible_type(2.75),
                                       flexible_type(int64_t(7)), flexible_type("any")};
  out = row;  // by constant reference
  out = std::vector<flexible_type>{orvane::FLEX_UNDEFINED, orvane::FLEX_UNDEFINED,
                                   flexible_type(orvane::flex_vec{1, 2}),
                                   flexible_type("more")};  // by rvalue

  // "12" cannot be read as an integer, so the row fails on its second value. Both the reference
  // and the rvalue overload report it as a bad_cast.
  const std::vector<flexible_type> bad{flexible_type(1.0), flexible_type("12"),
                                       flexible_type("s"), flexible_type(1)};
  std::string text;
  try {
    out = bad;
  } catch (const quillnet::bad_cast& e) {
    text = e.what();
  }
  EXPECT_EQ(text, "Cannot convert 12 to integer");
  text.clear();
  try {
    out = std::vector<flexible_type>(bad);
  } catch (const quillnet::bad_cast& e) {
    text = e.what();
  }
  EXPECT_EQ(text, "Cannot convert 12 to integer");

  // The width check gives one message from both iterator overloads and from write, with expected 4
  // and actual 5.
  const std::string width_error = "Write to gridel with row size mismatch. Expected: 4 Actual: 5";
  std::vector<flexible_type> wide(5, flexible_type(1));
  EXPECT_EQ(thrown_text([&] { out = wide; }), width_error);
  EXPECT_EQ(thrown_text([&] { out = std::vector<flexible_type>(5); }), width_error);
  EXPECT_EQ(thrown_text([&] { t.write(0, wide); }), width_error);
  t.close();

  // Only the two good rows come back; none of the refused rows was stored.
  auto rows = all_rows(t);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].get_type(), flex_type_enum::FLOAT);
  EXPECT_EQ(rows[0][0].get<orvane::flex_float>(), 3.0);
  EXPECT_EQ(rows[0][1].get<orvane::flex_int>(), 2);
  EXPECT_EQ(rows[0][2].get<orvane::flex_string>(), "7");
  EXPECT_EQ(rows[0][3].get<orvane::flex_string>(), "any");
  EXPECT_EQ(rows[1][0].get_type(), flex_type_enum::UNDEFINED);
  EXPECT_EQ(rows[1][1].get_type(), flex_type_enum::UNDEFINED);
  EXPECT_EQ(rows[1][2].get<orvane::flex_string>(), "[1 2]");
  EXPECT_EQ(rows[1][3].get<orvane::flex_string>(), "more");
}

TEST(TableWrite, SegmentCountChanges) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t;
  t.open_for_write({"a"}, {flex_type_enum::STRING}, dir + "/s.frame_idx", 2);
  // Zero segments is refused with false, while the same count or a larger one is taken.
  EXPECT_FALSE(t.set_num_segments(0));
  EXPECT_TRUE(t.set_num_segments(2));
  EXPECT_TRUE(t.set_num_segments(4));
  EXPECT_EQ(t.num_segments(), 4u);
  EXPECT_EQ(t.column_type(0), flex_type_enum::STRING);
  // Segment ids run from 0 to num_segments minus 1, so id 4 fails the check.
  EXPECT_NE(logged_by_failure([&] { t.get_output_iterator(4); }).find("Invalid segment ID"),
            std::string::npos);
  t.get_output_iterator(3) = std::vector<flexible_type>{flexible_type("x")};
  // Rows already written would be lost by a new writer.
  EXPECT_EQ(thrown_text([&] { t.set_num_segments(1); }), "assertion failure");
  EXPECT_EQ(t.num_segments(), 4u);
  t.close();
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.num_segments(), 4u);
  // After close, neither the segment count nor the metadata can change.
  EXPECT_NE(logged_by_failure([&] { t.set_num_segments(2); }).find("Gridel not opened for writing"),
            std::string::npos);
  EXPECT_NE(logged_by_failure([&] { t.set_metadata("k", "v"); }).find("Gridel not opened for writing"),
            std::string::npos);
}

TEST(TableWrite, CloseRules) {
  const std::string dir = table_fixtures::fresh_directory("");
  {
    gridel empty;
    // close on an unopened table fails through a logged check.
    EXPECT_NE(logged_by_failure([&] { empty.close(); }).find("Invalid Gridel"), std::string::npos);
    gridel t = table_fixtures::write_table(dir + "/r.frame_idx", table_fixtures::integer_table(1, 1));
    const std::string before = read_file(dir + "/r.frame_idx");
    // On a table open for read, close fails and leaves its index file byte for byte as it was.
    EXPECT_NE(logged_by_failure([&] { t.close(); }).find("Gridel not opened for writing"),
              std::string::npos);
    EXPECT_EQ(read_file(dir + "/r.frame_idx"), before);
  }
  {
    gridel none;
    // With no columns, close writes an index holding only the [gridel] section.
    none.open_for_write({}, {}, dir + "/z.frame_idx", 1);
    none.close();
    EXPECT_EQ(none.num_columns(), 0u);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(read_file(dir + "/z.frame_idx"),
              "[gridel]\nversion=0\nnum_segments=0\nnum_columns=0\nnrows=0\n");
  }
  {
    // A close that fails (the index cannot be written) cannot be retried.
    boost::filesystem::create_directories(dir + "/ro");
    gridel t;
    t.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/ro/t.frame_idx", 1);
    t.get_output_iterator(0) = std::vector<flexible_type>{flexible_type(1)};
    // A directory at the index path makes writing the index in close fail.
    boost::filesystem::create_directories(dir + "/ro/t.frame_idx");  // a directory in the way
    EXPECT_NE(thrown_text([&] { t.close(); }), "<no throw>");
    // The failed close leaves the table marked as writing, yet a second close is refused with its
    // own message.
    EXPECT_TRUE(t.is_opened_for_write());
    EXPECT_NE(logged_by_failure([&] { t.close(); }).find("Cannot close a Gridel again"),
              std::string::npos);
  }
}

// A path carrying object store credentials before the bucket must show up in logs without them,
// both when writing a table and when reading its index.
TEST(TableWrite, MessagesNeverShowObjectStoreCredentials) {
  const std::string secret_path = "s3://AKID:SECRET:bucket/dir/t.frame_idx";
  const int saved_level = global_logger().get_log_level();
  // INFO level is set so that the "Opening Frame for writing" line is logged at all.
  global_logger().set_log_level(LOG_INFO);
  std::string err = logged_by_failure([&] {
    gridel t;
    t.open_for_write({"a"}, {flex_type_enum::INTEGER}, secret_path, 1);
    t.get_output_iterator(0) = std::vector<flexible_type>{flexible_type(1)};
    t.close();
  });
  std::string read_err =
      logged_by_failure([&] { orvane::read_gridel_index_file(secret_path); });
  // Restores the saved level, so the tests that follow run at the level they started with.
  global_logger().set_log_level(saved_level);
  // The logged path keeps scheme, bucket and key but drops the credential part in front of the
  // bucket.
  EXPECT_NE(err.find("Opening Frame for writing to s3://bucket/dir/t.frame_idx"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
  EXPECT_EQ(read_err.find("SECRET"), std::string::npos) << read_err;
}
