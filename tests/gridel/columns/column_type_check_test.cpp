// A column whose index names another kind of value than its blocks hold, or
// whose group index lists another number of columns than its segment files
// hold, is refused by its reader naming the index, whichever way the blocks
// are decoded.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_format_reader_v2.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>
#include <gridel/columns/vellis_index_file.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using column_test::same_values;
using column_test::thrown_text;
using reader_v2 = vellis_format_reader_v2<flexible_type>;

/// Writes a group of columns at `index`, column c getting segments[c][s] in
/// segment s, with types[c] stored under __type__ (nothing when empty), and
/// returns the group's record.
group_index_file_information write_group(
    const std::string& index, const std::vector<std::vector<std::vector<flexible_type>>>& segments,
    const std::vector<std::string>& types) {
  vellis_group_format_writer_v2<flexible_type> writer;
  const size_t nsegments = segments.empty() ? 0 : segments[0].size();
  writer.open(index, nsegments, segments.size());
  for (size_t c = 0; c < segments.size(); ++c) {
    for (size_t s = 0; s < nsegments; ++s) {
      for (const auto& v : segments[c][s]) writer.write_segment(c, s, v);
    }
  }
  writer.close();
  for (size_t c = 0; c < types.size(); ++c) {
    if (!types[c].empty()) writer.get_index_info().columns[c].metadata["__type__"] = types[c];
  }
  writer.write_index_file();
  return writer.get_index_info();
}

std::vector<flexible_type> images(size_t n) {
  std::vector<flexible_type> v;
  for (size_t i = 0; i < n; ++i) {
    if (i % 7 == 3) {
      v.push_back(FLEX_UNDEFINED);
      continue;
    }
    const char bytes[4] = {char(i), char(i + 1), char(i + 2), char(i + 3)};
    v.emplace_back(image_type(bytes, 2, 2, 1, 4, 0, 2));
  }
  return v;
}

std::vector<flexible_type> ints(size_t n) {
  std::vector<flexible_type> v;
  for (size_t i = 0; i < n; ++i) v.emplace_back(int64_t(i));
  return v;
}

// The three ways a reader decodes a block: whole, only the rows of a read
// window inside it, and window by window for a walk in order.
enum class road { whole, rows_of_a_block, windows };

std::vector<flexible_type> read_all(const index_file_information& column, road how) {
  reader_v2 reader(v2_block_impl::block_manager::get_instance());
  reader.open(column);
  std::vector<flexible_type> out;
  if (how == road::rows_of_a_block) {
    reader.set_read_window(2, 5);
    reader.read_rows(2, 5, out);
    return out;
  }
  if (how == road::windows) reader.set_in_order_window(4);
  reader.read_rows(0, reader.block_first_rows().back(), out);
  return out;
}

TEST(ColumnTypeCheck, ABlockOfAnotherKindThanTheIndexNamesIsRefusedNamingTheIndex) {
  struct type_case {
    const char* stored;  // under __type__; empty for none
    std::vector<flexible_type> values;
    const char* refusal;  // empty when the column reads
  };
  const type_case cases[] = {
      {"1", images(40), "float (1) in the index, image (8)"},
      {"2", images(40), "string (2) in the index, image (8)"},
      {"3", images(40), "array (3) in the index, image (8)"},
      {"6", images(40), "datetime (6) in the index, image (8)"},
      {"1", ints(40), "float (1) in the index, integer (0)"},
      {"8", images(40), ""},
      // A column written without a kind takes values of every kind.
      {"7", images(40), ""},
      {"", images(40), ""},
      // Missing values fit every column.
      {"0", std::vector<flexible_type>(40, FLEX_UNDEFINED), ""},
  };
  column_test::scratch_dir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("__type__ ") + c.stored + ", " + (c.refusal[0] ? c.refusal : "fits"));
    const std::string index = dir.path("c" + std::to_string(n++) + ".vidx");
    const index_file_information column =
        write_group(index, {{c.values}}, {c.stored}).columns[0];
    // As read back from the file, and as the writer's record.
    for (const index_file_information& record : {read_index_file(index + ":0"), column}) {
      for (road how : {road::whole, road::rows_of_a_block, road::windows}) {
        SCOPED_TRACE(int(how));
        std::vector<flexible_type> read;
        const std::string thrown = thrown_text([&] { read = read_all(record, how); });
        if (c.refusal[0] == '\0') {
          EXPECT_EQ(thrown, "<no exception>");
          if (how != road::rows_of_a_block) EXPECT_TRUE(same_values(c.values, read));
        } else {
          EXPECT_EQ(thrown, std::string("S:Column type of the column index differs from its "
                                        "blocks: ") +
                                c.refusal + " in the blocks. Bad file? (" + index + ":0)");
        }
      }
    }
  }
}

// Only the block that contradicts the index is refused: a column whose later
// segment holds another kind reads up to it, and reads whole when its index
// names no kind.
TEST(ColumnTypeCheck, EachBlockIsHeldAgainstTheIndexAsItIsDecoded) {
  column_test::scratch_dir dir;
  std::vector<flexible_type> strings;
  for (int i = 0; i < 30; ++i) strings.emplace_back("s" + std::to_string(i));
  const std::string typed = dir.path("typed.vidx");
  const index_file_information column = write_group(typed, {{ints(20), strings}}, {"0"}).columns[0];
  reader_v2 reader(v2_block_impl::block_manager::get_instance());
  reader.open(column);
  std::vector<flexible_type> out;
  EXPECT_EQ(reader.read_rows(0, 20, out), 20u);
  EXPECT_TRUE(same_values(ints(20), out));
  EXPECT_EQ(thrown_text([&] { reader.read_rows(20, 50, out); }),
            "S:Column type of the column index differs from its blocks: integer (0) in the index, "
            "string (2) in the blocks. Bad file? (" + typed + ":0)");

  const std::string untyped = dir.path("untyped.vidx");
  const index_file_information any = write_group(untyped, {{ints(20), strings}}, {"7"}).columns[0];
  reader_v2 any_reader(v2_block_impl::block_manager::get_instance());
  any_reader.open(any);
  std::vector<flexible_type> expected = ints(20);
  expected.insert(expected.end(), strings.begin(), strings.end());
  EXPECT_EQ(any_reader.read_rows(0, 50, out), 50u);
  EXPECT_TRUE(same_values(expected, out));
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

/// The group index's text with its column objects (the "columns" array's
/// members) rebuilt by `edit` from the original ones.
void edit_columns(const std::string& index,
                  std::vector<std::string> (*edit)(const std::vector<std::string>&)) {
  std::string text = read_file(index);
  const size_t array = text.find('[', text.find("\"columns\""));
  ASSERT_NE(array, std::string::npos) << text;
  std::vector<std::string> objects;
  size_t at = array + 1, depth = 0, start = 0;
  for (; at < text.size(); ++at) {
    if (text[at] == '{' && depth++ == 0) start = at;
    if (text[at] == '}' && --depth == 0) objects.push_back(text.substr(start, at + 1 - start));
    if (text[at] == ']' && depth == 0) break;
  }
  std::string joined;
  for (const auto& o : edit(objects)) joined += (joined.empty() ? "" : ",\n") + o;
  write_file(index, text.substr(0, array + 1) + joined + text.substr(at));
}

TEST(ColumnTypeCheck, AGroupIndexListingAnotherNumberOfColumnsThanItsSegmentsIsRefused) {
  struct count_case {
    const char* what;
    std::vector<std::string> (*edit)(const std::vector<std::string>&);
    size_t listed;
  };
  const count_case cases[] = {
      {"the first column repeated",
       [](const std::vector<std::string>& c) {
         return std::vector<std::string>{c[0], c[0], c[1], c[2]};
       },
       4},
      {"the last column repeated",
       [](const std::vector<std::string>& c) {
         return std::vector<std::string>{c[0], c[1], c[2], c[2]};
       },
       4},
      {"a column left out",
       [](const std::vector<std::string>& c) { return std::vector<std::string>{c[0], c[2]}; }, 2},
  };
  column_test::scratch_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string index = dir.path("g.vidx");
    // Two segments, so that the count is checked against each.
    write_group(index, {{ints(5), ints(3)}, {ints(5), ints(3)}, {images(5), images(3)}},
                {"0", "0", "8"});
    // Unedited, every column reads.
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(thrown_text([&] { read_all(read_index_file(index + ":" + std::to_string(j)),
                                           road::whole); }),
                "<no exception>");
    }
    edit_columns(index, c.edit);
    for (size_t j = 0; j < 2; ++j) {
      const index_file_information column = read_index_file(index + ":" + std::to_string(j));
      EXPECT_EQ(thrown_text([&] { read_all(column, road::whole); }),
                "S:Column count of the column index differs from its segment files: the index "
                "lists " + std::to_string(c.listed) + ", the segment files hold 3. Bad file? (" +
                    index + ")");
    }
    // A refused open leaves no segment file open.
    EXPECT_EQ(v2_block_impl::block_manager::get_instance().num_open_segments(), 0u);
  }
}

// A column joined from columns of groups of different widths reads whole:
// each segment file holds the columns of its own group.
TEST(ColumnTypeCheck, AColumnAppendedFromGroupsOfOtherWidthsReads) {
  column_test::scratch_dir dir;
  const std::string narrow = dir.path("narrow.vidx");
  const std::string wide = dir.path("wide.vidx");
  write_group(narrow, {{ints(5)}}, {"0"});
  write_group(wide, {{ints(3)}, {images(3)}}, {"0", "8"});
  vellis<flexible_type> first, second;
  first.open_for_read(narrow + ":0");
  second.open_for_read(wide + ":0");
  for (const vellis<flexible_type>& joined : {first.append(second), second.append(first)}) {
    std::vector<flexible_type> out;
    EXPECT_EQ(joined.get_reader()->read_rows(0, 8, out), 8u);
    EXPECT_EQ(out.size(), 8u);
  }
}

}  // namespace
}  // namespace orvane
