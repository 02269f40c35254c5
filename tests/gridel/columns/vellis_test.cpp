// The column object: states, checks, type conversion, segments, append.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fileio/file_handle_pool.hpp>
#include <fileio/fs_utils.hpp>
#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>
#include <util/bad_cast.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using column_test::same_values;

/// Runs f and returns the C string it throws ("" when it throws nothing else).
template <typename F>
std::string thrown_c_string(F&& f) {
  try {
    f();
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "<other exception>";
  }
  return "<no exception>";
}

// The std::string counterpart: a thrown C string comes back as "<other exception>" here, so the
// two helpers tell the throw kinds apart.
template <typename F>
std::string thrown_string(F&& f) {
  try {
    f();
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "<other exception>";
  }
  return "<no exception>";
}

/// A closed column with the given segment sizes, value i being integer i.
std::shared_ptr<vellis<flexible_type>> int_column(const std::vector<size_t>& sizes) {
  // Segment s starts at the sum of the earlier sizes, so {2, 3} holds 0 and 1, then 2, 3 and 4.
  auto column = std::make_shared<vellis<flexible_type>>();
  column->open_for_write(sizes.size());
  column->set_type(flex_type_enum::INTEGER);
  int64_t v = 0;
  for (size_t s = 0; s < sizes.size(); ++s) {
    auto out = column->get_output_iterator(s);
    for (size_t i = 0; i < sizes[s]; ++i) *out = flexible_type(v++);
  }
  column->close();
  return column;
}

std::vector<flexible_type> ints(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

TEST(Vellis, NewColumnIsEmptyAndRefusesReads) {
  vellis<flexible_type> column;
  // A default column reports size 0, yet every call that needs an open column fails: these three
  // with a C-string assertion, get_index_file with a string check message.
  EXPECT_EQ(column.size(), 0u);
  EXPECT_FALSE(column.is_opened_for_read());
  EXPECT_FALSE(column.is_opened_for_write());
  EXPECT_EQ(thrown_c_string([&] { column.get_type(); }), "assertion failure");
  EXPECT_EQ(thrown_c_string([&] { column.num_segments(); }), "assertion failure");
  EXPECT_EQ(thrown_c_string([&] { column.get_reader(); }), "assertion failure");
  EXPECT_THAT(thrown_string([&] { column.get_index_file(); }),
              HasSubstr("): inited\n"));
}

TEST(Vellis, OpensOnlyOnce) {
  auto reading = int_column({3});
  vellis<flexible_type> writing;
  writing.open_for_write(2);
  // A column read from storage and one being written both refuse every further open, whether by
  // record, by name or for writing.
  for (auto* column : {reading.get(), &writing}) {
    EXPECT_EQ(thrown_c_string([&] { column->open_for_read(column->get_index_info()); }),
              "assertion failure");
    EXPECT_EQ(thrown_c_string([&] { column->open_for_read(std::string("x.vidx")); }),
              "assertion failure");
    EXPECT_EQ(thrown_c_string([&] { column->open_for_write(1); }), "assertion failure");
  }
}

TEST(Vellis, OpenForWriteMakesVersionTwoColumnZeroRecord) {
  vellis<flexible_type> column;
  column.open_for_write(4);
  const index_file_information& info = column.get_index_info();
  EXPECT_EQ(info.version, 2);
  EXPECT_EQ(info.nsegments, 4u);
  EXPECT_THAT(column.get_index_file(), StartsWith("cache://"));
  // The record's index name is the column's index file with ":0" appended.
  EXPECT_EQ(info.index_file, column.get_index_file() + ":0");
  ASSERT_EQ(info.segment_files.size(), 4u);
  // The base is the index name less its last five characters; segment s is then expected as base +
  // ".000" + s + ":0", a pattern that fits only the single-digit counts used here.
  const std::string base = column.get_index_file().substr(0, column.get_index_file().size() - 5);
  for (size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(info.segment_files[s], base + ".000" + std::to_string(s) + ":0");
  }
  // Nothing has been written yet, so every recorded size is 0, and a reader is refused while the
  // column is writing.
  EXPECT_EQ(info.segment_sizes, std::vector<size_t>(4, 0));
  EXPECT_EQ(thrown_c_string([&] { column.get_reader(); }), "assertion failure");
}

TEST(Vellis, TypeComesFromMetadata) {
  vellis<flexible_type> column;
  column.open_for_write(1);
  // Without "__type__" metadata the type reads back as UNDEFINED.
  EXPECT_EQ(column.get_type(), flex_type_enum::UNDEFINED);
  column.set_metadata("__type__", "1");
  EXPECT_EQ(column.get_type(), flex_type_enum::FLOAT);
  column.set_metadata("__type__", "12");
  // An unknown code is refused with the stored text in the message.
  EXPECT_THAT(thrown_string([&] { column.get_type(); }), HasSubstr("12"));
  // Read by the one reader of stored numbers: refused with the file named.
  for (const char* text : {"x", "+1", " 1", ""}) {
    column.set_metadata("__type__", text);
    EXPECT_THAT(thrown_string([&] { column.get_type(); }),
                HasSubstr(std::string("Invalid column type \"") + text +
                          "\" stored under __type__ in vellis index file cache://"));
  }
}

TEST(Vellis, UntypedColumnTakesEveryValueUnchanged) {
  vellis<flexible_type> column;
  column.open_for_write(1);
  auto out = column.get_output_iterator(0);
  // One kind per column block; undefined mixes with anything.
  std::vector<flexible_type> values = {flexible_type("a"), FLEX_UNDEFINED, flexible_type("b")};
  // With no type set, each value is stored as it comes: two strings and an undefined read back
  // with the same kinds.
  for (const auto& v : values) *out = v;
  column.close();
  std::vector<flexible_type> back;
  orvane::copy(column, std::back_inserter(back));
  EXPECT_TRUE(same_values(values, back));
}

TEST(Vellis, ValuesAreConvertedToTheColumnType) {
  vellis<flexible_type> column;
  column.open_for_write(1);
  column.set_type(flex_type_enum::FLOAT);
  auto out = column.get_output_iterator(0);
  *out = flexible_type(int64_t(3));
  *out = FLEX_UNDEFINED;
  // The int becomes a float and undefined passes through; "abc" throws bad_cast and is not stored,
  // so only three values come back.
  try {
    *out = flexible_type("abc");
    FAIL() << "no conversion error";
  } catch (const quillnet::bad_cast& e) {
    EXPECT_STREQ(e.what(), "Cannot convert abc to float");
  }
  *out = flexible_type(2.5);  // the iterator stays usable
  column.close();
  std::vector<flexible_type> back;
  orvane::copy(column, std::back_inserter(back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].get_type(), flex_type_enum::FLOAT);
  EXPECT_EQ(back[0].get<flex_float>(), 3.0);
  EXPECT_EQ(back[1].get_type(), flex_type_enum::UNDEFINED);
  EXPECT_EQ(back[2].get<flex_float>(), 2.5);
}

TEST(Vellis, ConversionErrorNamesTheValueTextAndKind) {
  vellis<flexible_type> column;
  column.open_for_write(1);
  column.set_type(flex_type_enum::INTEGER);
  auto out = column.get_output_iterator(0);
  flexible_type list(flex_list{flexible_type(int64_t(1)), flexible_type("x")});
  std::ostringstream text;
  // The message uses the value's stream form, so the expected text is built the same way instead
  // of being written out.
  text << list;
  try {
    *out = list;
    FAIL() << "no conversion error";
  } catch (const quillnet::bad_cast& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot convert " + text.str() + " to integer");
  }
}

TEST(Vellis, SetNumSegments) {
  vellis<flexible_type> column;
  column.open_for_write(4);
  column.set_type(flex_type_enum::STRING);
  column.set_metadata("owner", "me");
  // A count of 0, or the current count, changes nothing and returns false; 2 returns true and
  // rebuilds the segment file list but keeps the type and metadata.
  EXPECT_FALSE(column.set_num_segments(0));
  EXPECT_FALSE(column.set_num_segments(4));
  EXPECT_EQ(column.num_segments(), 4u);
  EXPECT_TRUE(column.set_num_segments(2));
  EXPECT_EQ(column.num_segments(), 2u);
  EXPECT_EQ(column.get_index_info().segment_files.size(), 2u);
  EXPECT_EQ(column.get_type(), flex_type_enum::STRING);
  EXPECT_EQ(column.get_index_info().metadata.at("owner"), "me");
  *column.get_output_iterator(1) = flexible_type("v");
  // Once values were written, a new segment count would drop them.
  EXPECT_EQ(thrown_c_string([&] { column.set_num_segments(3); }), "assertion failure");
  // The one value written to segment 1 survives the refused resize, so the size after close is 1.
  column.close();
  EXPECT_EQ(column.size(), 1u);
}

TEST(Vellis, OldOutputIteratorFailsAfterFewerSegments) {
  vellis<flexible_type> column;
  column.open_for_write(4);
  // Taken while there were 4 segments; once there are 2, its segment 3 is out of range, so the
  // write fails a check and stores nothing.
  auto old = column.get_output_iterator(3);
  ASSERT_TRUE(column.set_num_segments(2));
  EXPECT_THAT(thrown_string([&] { *old = flexible_type(int64_t(1)); }),
              HasSubstr("segmentid<m_nsegments"));
  column.close();
  EXPECT_EQ(column.size(), 0u);
}

TEST(Vellis, AfterCloseTheColumnReadsAndRefusesWrites) {
  vellis<flexible_type> column;
  column.open_for_write(2);
  const std::string index = column.get_index_file();
  *column.get_output_iterator(0) = flexible_type(int64_t(5));
  column.close();
  // Closing keeps the index name and turns the column into a readable one holding the single value
  // written.
  EXPECT_EQ(column.get_index_file(), index);
  EXPECT_TRUE(column.is_opened_for_read());
  EXPECT_EQ(column.get_reader()->size(), 1u);
  // After close there is no writer left, so asking for an output iterator fails the writer check.
  EXPECT_THAT(thrown_string([&] { column.get_output_iterator(0); }), HasSubstr("writer!=__null"));
  // A second close, or a close of a column never written, fails the same check.
  EXPECT_THAT(thrown_string([&] { column.close(); }), HasSubstr("writer!=__null"));
  vellis<flexible_type> fresh;
  EXPECT_THAT(thrown_string([&] { fresh.close(); }), HasSubstr("writer!=__null"));
  // set_type after close fails an assertion instead of the writer check.
  EXPECT_EQ(thrown_c_string([&] { column.set_type(flex_type_enum::FLOAT); }), "assertion failure");
}

TEST(Vellis, ColumnFromRecordRegistersOnlyItsSegmentFiles) {
  auto source = int_column({2, 3});
  vellis<flexible_type> column;
  // Opened from a record: no index file name and one handle per segment, the first named by the
  // first part that parse_v2_segment_filename returns for segment 0's name.
  column.open_for_read(source->get_index_info());
  EXPECT_EQ(column.get_index_file(), "");
  ASSERT_EQ(column.get_file_handles().size(), 2u);
  EXPECT_EQ(column.get_file_handles()[0]->file_name,
            parse_v2_segment_filename(source->get_index_info().segment_files[0]).first);
  // Its own name is registered too when opened by name.
  vellis<flexible_type> by_name;
  by_name.open_for_read(source->get_index_file());
  ASSERT_EQ(by_name.get_file_handles().size(), 3u);
  // The index file's handle comes after the two segment handles.
  EXPECT_EQ(by_name.get_file_handles()[2]->file_name, source->get_index_file());
}

TEST(Vellis, AppendJoinsSegmentLists) {
  auto a = int_column({10, 20});
  auto b = int_column({5, 5, 5});
  // The joined column is readable, has no index file, and lists a's segments and then b's: sizes
  // 10 and 20, then three of 5, for 45 rows.
  vellis<flexible_type> joined = a->append(*b);
  EXPECT_TRUE(joined.is_opened_for_read());
  EXPECT_EQ(joined.get_index_file(), "");
  EXPECT_EQ(joined.num_segments(), 5u);
  EXPECT_EQ(joined.get_index_info().segment_sizes, (std::vector<size_t>{10, 20, 5, 5, 5}));
  EXPECT_EQ(joined.size(), 45u);
  EXPECT_EQ(joined.get_file_handles().size(),
            a->get_file_handles().size() + b->get_file_handles().size());
  std::vector<flexible_type> back;
  orvane::copy(joined, std::back_inserter(back));
  // Each source was numbered from 0, so the joined values are 0 to 29 followed by 0 to 14.
  std::vector<flexible_type> want = ints(0, 30);
  std::vector<flexible_type> tail = ints(0, 15);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_TRUE(same_values(want, back));

  vellis<flexible_type> empty;
  // An empty default column adds nothing on either side of append.
  EXPECT_EQ(a->append(empty).size(), 30u);
  EXPECT_EQ(empty.append(*b).size(), 15u);

  vellis<flexible_type> writing;
  writing.open_for_write(1);
  // A writing column on either side fails a check, and so do records of different versions, here
  // a's record relabelled as version 1.
  EXPECT_THAT(thrown_string([&] { a->append(writing); }), HasSubstr("other.writing==false"));
  EXPECT_THAT(thrown_string([&] { writing.append(*a); }), HasSubstr("writing==false"));
  vellis<flexible_type> other_version;
  index_file_information v1 = a->get_index_info();
  v1.version = 1;
  other_version.open_for_read(v1);
  EXPECT_THAT(thrown_string([&] { a->append(other_version); }),
              HasSubstr("index_info.version==other.index_info.version"));
}

TEST(Vellis, CopyingAWritingColumnThrows) {
  vellis<flexible_type> writing;
  writing.open_for_write(1);
  // Copying a writing column throws a C string; copying a read column gives a readable column with
  // an equal handle list and the same size.
  EXPECT_EQ(thrown_c_string([&] { vellis<flexible_type> copy(writing); }),
            "Cannot copy an array which is writing");
  auto reading = int_column({4});
  vellis<flexible_type> copy(*reading);
  EXPECT_TRUE(copy.is_opened_for_read());
  EXPECT_EQ(copy.get_file_handles(), reading->get_file_handles());
  EXPECT_EQ(copy.size(), 4u);
}

TEST(Vellis, CopyToOutputHonoursTheLimit) {
  auto column = int_column({3, 0, 4});
  std::vector<flexible_type> none;
  // The limit counts rows across segments, the empty one included: 0 gives none, 5 stops two rows
  // into the third segment, and 100, past the 7 rows, gives all of them.
  orvane::copy(*column, std::back_inserter(none), 0);
  EXPECT_TRUE(none.empty());
  std::vector<flexible_type> some;
  orvane::copy(*column, std::back_inserter(some), 5);
  EXPECT_TRUE(same_values(ints(0, 5), some));
  std::vector<flexible_type> all;
  orvane::copy(*column, std::back_inserter(all), 100);
  EXPECT_TRUE(same_values(ints(0, 7), all));
  vellis<flexible_type> writing;
  writing.open_for_write(1);
  // Copying out of a column that is still writing fails its read check.
  EXPECT_THAT(thrown_string([&] { orvane::copy(writing, std::back_inserter(all)); }),
              HasSubstr("array.is_opened_for_read()"));
}

TEST(Vellis, RangeCopySpreadsOverSegments) {
  vellis<flexible_type> column;
  column.open_for_write(16);
  column.set_type(flex_type_enum::INTEGER);
  std::vector<flexible_type> values = ints(0, 10);
  // Ten values over 16 segments; the expected sizes match giving segment s rows floor(10*s/16) up
  // to floor(10*(s+1)/16), so segment 0 gets none and segment 1 gets row 0 alone.
  orvane::copy(values.begin(), values.end(), column);
  column.close();
  EXPECT_EQ(column.get_index_info().segment_sizes,
            (std::vector<size_t>{0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1}));
  std::vector<flexible_type> back;
  orvane::copy(column, std::back_inserter(back));
  EXPECT_TRUE(same_values(values, back));

  // A copy of a closed column is for reading only, so a range copy into it fails the writer check.
  vellis<flexible_type> reading(column);
  EXPECT_THAT(thrown_string([&] { orvane::copy(values.begin(), values.end(), reading); }),
              HasSubstr("writer.is_opened_for_write()"));
}

TEST(Vellis, RangeCopyOfManyValues) {
  vellis<flexible_type> column;
  column.open_for_write(7);
  std::vector<flexible_type> values = ints(0, 10007);
  // 10007 untyped values spread over 7 segments, a count that does not divide evenly, come back in
  // order from one read_rows call over every row.
  orvane::copy(values.begin(), values.end(), column);
  column.close();
  std::vector<flexible_type> back;
  column.get_reader()->read_rows(0, values.size(), back);
  EXPECT_TRUE(same_values(values, back));
}

TEST(Vellis, DeleteFilesOnDestructionRemovesTheFilesWithTheLastHolder) {
  column_test::scratch_dir dir;
  const std::string index = dir.path("del.vidx");
  {
    vellis_group_format_writer_v2<flexible_type> writer;
    // Builds a two-segment column in the scratch directory with the v2 group writer, writing its
    // index file after close.
    writer.open(index, 2, 1);
    writer.write_segment(0, 0, flexible_type(int64_t(1)));
    writer.close();
    writer.write_index_file();
  }
  auto column = std::make_shared<vellis<flexible_type>>();
  column->open_for_read(index);
  // A reader made from segment lengths holds the files like any other.
  auto reader = column->get_reader(std::vector<uint64_t>{1});
  // The flag lands on every handle the column holds.
  column->delete_files_on_destruction();
  for (const auto& h : column->get_file_handles()) EXPECT_TRUE(h->delete_on_destruction);
  // Dropping the column leaves the files in place while the reader still holds them.
  column.reset();
  // The reader still holds the files.
  EXPECT_EQ(fileio::get_file_status(index), fileio::file_status::REGULAR_FILE);
  std::vector<flexible_type> back;
  EXPECT_EQ(reader->read_rows(0, 1, back), 1u);
  reader.reset();
  // Once the last holder is gone, the index file and both segment files are removed.
  EXPECT_EQ(fileio::get_file_status(index), fileio::file_status::MISSING);
  EXPECT_EQ(fileio::get_file_status(dir.path("del.0000")), fileio::file_status::MISSING);
  EXPECT_EQ(fileio::get_file_status(dir.path("del.0001")), fileio::file_status::MISSING);
}

}  // namespace
}  // namespace orvane
