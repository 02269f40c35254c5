// rowcaster on tables whose column index was edited after the writer wrote
// it: a column whose stored type contradicts the kind its blocks hold, or a
// column entry listed twice, ends the run before any row is written, naming
// the column index file.
#include "rowcaster/rowcaster_harness.hpp"

#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

#include "gridel/tables/table_test_util.hpp"

namespace {

using namespace orv_test;

// The every-kind sample table of 8 rows in two segments; its member prefix
// is `base` ("<dir>/m_<hex>"), the column index base + ".vidx". The image
// column is column 7, the only one whose __type__ is "8".
struct stored_table {
  std::string location;
  std::string base;
};

stored_table every_kind(const std::string& tag) {
  const std::string location = table_fixtures::fresh_directory(tag);
  const std::string index =
      table_fixtures::write_table_archive(location, table_fixtures::every_kind_table(8));
  return {location, index.substr(0, index.size() - std::string(".frame_idx").size())};
}

// The column index with the image column's stored type replaced.
std::string stored_as(const std::string& text, const char* kind) {
  return boost::replace_first_copy(text, "\"__type__\": \"8\"",
                                   std::string("\"__type__\": \"") + kind + "\"");
}

// The column index with its first column object given twice.
std::string first_column_repeated(const std::string& text) {
  const size_t start = text.find('{', text.find('[', text.find("\"columns\"")));
  size_t end = start, depth = 0;
  for (; end < text.size(); ++end) {
    if (text[end] == '{') ++depth;
    if (text[end] == '}' && --depth == 0) break;
  }
  const std::string object = text.substr(start, end + 1 - start);
  return text.substr(0, end + 1) + ",\n" + object + text.substr(end + 1);
}

TEST(rowcaster_column_type, a_column_index_that_contradicts_its_blocks_ends_the_run) {
  struct damage {
    const char* what;
    std::string (*edit)(const std::string&);
    // The refusal, after "rowcaster: ", for the column index `vidx`.
    std::string (*refusal)(const std::string& vidx);
  };
  const damage cases[] = {
      {"image column stored as float",
       [](const std::string& t) { return stored_as(t, "1"); },
       [](const std::string& vidx) {
         return "Column type of the column index differs from its blocks: float (1) in the index, "
                "image (8) in the blocks. Bad file? (" + vidx + ":7)";
       }},
      {"image column stored as string",
       [](const std::string& t) { return stored_as(t, "2"); },
       [](const std::string& vidx) {
         return "Column type of the column index differs from its blocks: string (2) in the "
                "index, image (8) in the blocks. Bad file? (" + vidx + ":7)";
       }},
      {"image column stored as array",
       [](const std::string& t) { return stored_as(t, "3"); },
       [](const std::string& vidx) {
         return "Column type of the column index differs from its blocks: array (3) in the index, "
                "image (8) in the blocks. Bad file? (" + vidx + ":7)";
       }},
      {"image column stored as datetime",
       [](const std::string& t) { return stored_as(t, "6"); },
       [](const std::string& vidx) {
         return "Column type of the column index differs from its blocks: datetime (6) in the "
                "index, image (8) in the blocks. Bad file? (" + vidx + ":7)";
       }},
      {"first column entry repeated", first_column_repeated,
       [](const std::string& vidx) {
         return "Column count of the column index differs from its segment files: the index lists "
                "10, the segment files hold 9. Bad file? (" + vidx + ")";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const stored_table t = every_kind("_damaged");
    const std::string vidx = t.base + ".vidx";
    // Unedited, every row comes out.
    const child_result good = run_rowcaster(t.location, "0:-1\n");
    ASSERT_TRUE(good.exited && good.exit_status == 0) << good.err;
    ASSERT_EQ(split_lines(good.out).size(), 8u);

    const std::string text = table_tests::read_file(vidx);
    ASSERT_NE(text.find("\"__type__\": \"8\""), std::string::npos) << text;
    const std::string edited = c.edit(text);
    ASSERT_NE(edited, text);
    table_tests::write_file(vidx, edited);
    for (const char* range : {"0:-1\n", "5:8\n"}) {
      SCOPED_TRACE(range);
      const child_result r = run_rowcaster(t.location, range);
      ASSERT_TRUE(r.exited) << r.err;
      EXPECT_NE(r.exit_status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(boost::algorithm::ends_with(r.err, "rowcaster: " + c.refusal(vidx) + "\n"))
          << r.err;
      EXPECT_EQ(r.err.find("TypeError"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
