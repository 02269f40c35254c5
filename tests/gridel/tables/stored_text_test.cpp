// Column names and metadata that a table index file could not give back
// unchanged are refused where they are given, before a row is written; what
// is taken reads back exactly once the table is reopened.
#include <gridel/tables/gridel.hpp>

#include <gtest/gtest.h>

#include <gridel/dataframe/dataframe.hpp>
#include <gridel/columns/vellis.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using table_tests::thrown_text;

namespace {

// A single integer row that fits the one INTEGER column made by open_one_column. Tests assign it
// through the output iterator so that close has a row to write.
const std::vector<flexible_type> ONE_ROW = {flexible_type(int64_t(1))};

// A one-column table open for writing at dir + "/t.frame_idx".
void open_one_column(gridel& table, const std::string& dir) {
  // The table has one segment. The final true makes repeated names throw rather than be renamed,
  // as the unique-name cases in the other tests show.
  table.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/t.frame_idx", 1, true);
}

// Pairs a column name that must be refused with the exact message every entry point is expected to
// throw for it.
struct refused_name {
  std::string name, message;
};

// Messages show control characters escaped, a tab as \t and a line break as \n, so the name quoted
// in a message stays on one line.
const std::vector<refused_name> REFUSED_NAMES = {
    {" x", "Column name ' x' cannot begin or end with white space"},
    {"x ", "Column name 'x ' cannot begin or end with white space"},
    {"\tx", "Column name '\\tx' cannot begin or end with white space"},
    {"a\nb", "Column name 'a\\nb' cannot hold a line break"},
    // The table index writer refuses a carriage return anywhere.
    {"a\rb", "Column name 'a\\rb' cannot hold a line break"},
};

}  // namespace

// Each refused pair must throw without disturbing the pairs already set. After close, the reopened
// index must hold exactly the taken map, so a refused call never leaves a stray key behind.
TEST(TableStoredText, MetadataIsCheckedWhenSet) {
  struct refused_case {
    std::string key, value, message;
  };
  const std::vector<refused_case> refused = {
      {"a=b", "v", "Metadata key 'a=b' cannot hold '='"},
      {"[s]", "v", "Metadata key '[s]' cannot begin with '['"},
      {"#k", "v", "Metadata key '#k' cannot begin with '#'"},
      {";k", "v", "Metadata key ';k' cannot begin with ';'"},
      {"a.b", "v", "Metadata key 'a.b' cannot hold '.'"},
      {"", "v", "Metadata key cannot be empty"},
      {" lead", "v", "Metadata key ' lead' cannot begin or end with white space"},
      {"k\r", "v", "Metadata key 'k\\r' cannot hold a line break"},
      {"k", "two\nlines", "Metadata value of key 'k' cannot hold a line break"},
      {"k", "a\rb", "Metadata value of key 'k' cannot hold a line break"},
      {"k", " lead", "Metadata value of key 'k' cannot begin or end with white space"},
      {"k", "trail\t", "Metadata value of key 'k' cannot begin or end with white space"},
  };
  // Keys and values hold inner spaces, brackets, '=', '#', ';' or '.' where the rules allow them,
  // plus an empty value. Each must come back byte for byte.
  const std::map<std::string, std::string> taken = {
      {"a b", "x y"}, {"k]", "[v]"},      {"e", ""},         {"eq", "a=b=c"},
      {"hash", "#no comment"}, {"semi", ";v"}, {"dot", "1.5"},
  };
  const std::string dir = table_fixtures::fresh_directory("");
  {
    gridel table;
    open_one_column(table, dir);
    // set_metadata returns true for each accepted pair, so a false here marks a pair wrongly
    // refused.
    for (const auto& entry : taken) EXPECT_TRUE(table.set_metadata(entry.first, entry.second));
    for (const refused_case& c : refused) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(thrown_text([&] { table.set_metadata(c.key, c.value); }), c.message);
    }
    // Assigning to the output iterator of segment 0 writes ONE_ROW, so the table closes with one
    // row.
    table.get_output_iterator(0) = ONE_ROW;
    // close must still succeed after all the refused calls, which shows they left the writer
    // usable.
    EXPECT_EQ(thrown_text([&] { table.close(); }), "<no throw>");
  }
  gridel reopened(dir + "/t.frame_idx");
  // Comparing the whole map catches both a lost accepted pair and a refused pair that was stored
  // anyway.
  EXPECT_EQ(reopened.get_index_info().metadata, taken);
  EXPECT_EQ(reopened.size(), 1u);
}

// A refused name must fail with the same message at each place a name enters a table: opening for
// writing, renaming, adding a column, building from columns and building from a dataframe.
TEST(TableStoredText, ColumnNamesAreCheckedWhereGiven) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel stored;
  open_one_column(stored, dir);
  stored.get_output_iterator(0) = ONE_ROW;
  stored.close();
  // One stored column, reused as the source for add_column and for the column-list constructor in
  // every case.
  const gridel::column_ptr column = stored.select_column(0);

  for (const refused_name& c : REFUSED_NAMES) {
    SCOPED_TRACE(c.message);
    gridel writing;
    EXPECT_EQ(thrown_text([&] {
                // "ok" comes first, so the refused name is the second of two, checking that names
                // after the first are checked too.
                writing.open_for_write({"ok", c.name}, {flex_type_enum::INTEGER, flex_type_enum::INTEGER},
                                       dir + "/w.frame_idx", 1, true);
              }),
              c.message);
    // Refused before the table changed: it can still be opened.
    EXPECT_FALSE(writing.is_opened_for_write());

    // A copy is renamed, so the shared stored table keeps its name "a" for the next case.
    gridel renamed(stored);
    EXPECT_EQ(thrown_text([&] { renamed.set_column_name(0, c.name); }), c.message);
    EXPECT_EQ(renamed.column_name(0), "a");

    // stored is open for read, and each refused add must leave it as it was for the next
    // iteration.
    EXPECT_EQ(thrown_text([&] { stored.add_column(column, c.name); }), c.message);
    EXPECT_EQ(thrown_text([&] { gridel built({column}, {c.name}, true); }), c.message);

    orvane::dataframe_t frame;
    frame.set_column(c.name, ONE_ROW, flex_type_enum::INTEGER);
    // The dataframe accepts the name itself; only turning it into a table refuses it.
    EXPECT_EQ(thrown_text([&] { gridel from_frame(frame); }), c.message);
  }
}

// Before, " a" and "a" were both taken and came back as two columns named a.
TEST(TableStoredText, NamesThatWouldReadBackEqualAreNotBothTaken) {
  // Either name alone would be taken, but the white space check refuses " a" before the two can
  // clash.
  const std::string dir = table_fixtures::fresh_directory("");
  gridel table;
  EXPECT_EQ(thrown_text([&] {
              table.open_for_write({"a", " a"}, {flex_type_enum::INTEGER, flex_type_enum::INTEGER},
                                   dir + "/t.frame_idx", 1, true);
            }),
            "Column name ' a' cannot begin or end with white space");
}

// Several of these would be refused as metadata keys, yet each is taken as a column name and comes
// back in its order after reopening.
TEST(TableStoredText, NamesTheIndexHoldsReadBackExactly) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::vector<std::string> names = {"a b", "x.y", "[z]", "#h", ";s", "=e", "k=v"};
  {
    gridel table;
    table.open_for_write(names, std::vector<flex_type_enum>(names.size(), flex_type_enum::INTEGER),
                         dir + "/t.frame_idx", 1, true);
    table.get_output_iterator(0) =
        std::vector<flexible_type>(names.size(), flexible_type(int64_t(7)));
    table.close();
  }
  // Comparing the whole vector checks both the exact text and the order of the names.
  EXPECT_EQ(gridel(dir + "/t.frame_idx").column_names(), names);
}
