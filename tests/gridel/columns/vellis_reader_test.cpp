// The column reader: segmentations, segment iterators and their refills.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using column_test::same_values;

// Tags the kind thrown, "C:" for a C string and "S:" for a std::string, so a test can tell the two
// apart; anything else, or no throw at all, comes back as a fixed marker.
template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const char* s) {
    return std::string("C:") + s;
  } catch (const std::string& s) {
    return "S:" + s;
  } catch (...) {
    return "<other exception>";
  }
  return "<no exception>";
}

// Writes consecutive integers across the segments in order, so each value equals its row number in
// the whole column; for sizes {100, 0, 50}, segment 2 holds 100 to 149 and segment 1 is empty.
std::shared_ptr<vellis<flexible_type>> int_column(const std::vector<size_t>& sizes) {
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

std::vector<flexible_type> walk(vellis_reader<flexible_type>& reader, uint64_t s) {
  std::vector<flexible_type> out;
  // Takes begin and end of segment s once; since a segment's start can be taken only once until
  // reset_iterators, a second walk of the same segment on one reader throws.
  for (auto it = reader.begin(s), end = reader.end(s); it != end; ++it) out.push_back(*it);
  return out;
}

std::vector<flexible_type> ints(int64_t first, int64_t end) {
  std::vector<flexible_type> v;
  for (int64_t i = first; i < end; ++i) v.emplace_back(i);
  return v;
}

TEST(VellisReader, OwnSegments) {
  auto column = int_column({100, 0, 50});
  auto reader = column->get_reader();
  ASSERT_EQ(reader->num_segments(), 3u);
  EXPECT_EQ(reader->segment_length(0), 100u);
  EXPECT_EQ(reader->segment_length(1), 0u);
  EXPECT_EQ(reader->segment_length(2), 50u);
  EXPECT_TRUE(reader->begin(1) == reader->end(1));
  EXPECT_TRUE(same_values(ints(0, 100), walk(*reader, 0)));
  EXPECT_TRUE(same_values(ints(100, 150), walk(*reader, 2)));
  EXPECT_EQ(reader->get_index_info().nsegments, 3u);
}

TEST(VellisReader, EqualShares) {
  auto column = int_column({100, 0, 50});
  // Four shares of 150 rows over the three uneven stored segments: the expected bounds are 150*s/4
  // rounded down, so 0, 37, 75, 112, 150, giving lengths 37, 38, 37, 38.
  auto reader = column->get_reader(4);
  ASSERT_EQ(reader->num_segments(), 4u);
  const std::vector<std::pair<int64_t, int64_t>> ranges = {{0, 37}, {37, 75}, {75, 112}, {112, 150}};
  for (size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(reader->segment_length(s), uint64_t(ranges[s].second - ranges[s].first));
    EXPECT_TRUE(same_values(ints(ranges[s].first, ranges[s].second), walk(*reader, s)));
  }
  // A request for zero segments fails a check rather than yielding an empty reader.
  EXPECT_THAT(thrown_text([&] { column->get_reader(0); }), HasSubstr("num_segments>0"));
}

TEST(VellisReader, GivenLengths) {
  auto column = int_column({8});
  // Lengths 3, 0 and 5 cut the 8 rows anew, whatever the stored segments are, and the middle
  // reader segment is empty.
  auto reader = column->get_reader(std::vector<uint64_t>{3, 0, 5});
  ASSERT_EQ(reader->num_segments(), 3u);
  EXPECT_TRUE(same_values(ints(0, 3), walk(*reader, 0)));
  EXPECT_TRUE(reader->begin(1) == reader->end(1));
  EXPECT_TRUE(same_values(ints(3, 8), walk(*reader, 2)));
  // Readers of every form keep the column's files.
  EXPECT_EQ(column->get_file_handles().size(), 2u);
  // Lengths must sum to the row count exactly: 3+4 is 7 and 100+40 is 140, neither of them 8.
  EXPECT_THAT(thrown_text([&] { column->get_reader(std::vector<uint64_t>{3, 4}); }),
              HasSubstr("sum==size()"));
  EXPECT_THAT(thrown_text([&] { column->get_reader(std::vector<uint64_t>{100, 40}); }),
              HasSubstr("sum==size()"));
  // Lengths whose sum wraps around 64 bits to the row count.
  for (const auto& lengths : std::vector<std::vector<uint64_t>>{
           {UINT64_MAX, 9}, {UINT64_MAX / 2 + 1, UINT64_MAX / 2 + 1, 8}}) {
    // Both lists add up to 8 under 64-bit wrap-around (UINT64_MAX+9, and 2^63+2^63+8), yet each is
    // still refused.
    EXPECT_THAT(thrown_text([&] { column->get_reader(lengths); }), HasSubstr("sum==size()"));
  }
}

TEST(VellisReader, EndRowsBeyondTheColumnAreClamped) {
  auto column = int_column({8});
  vellis_reader<flexible_type> reader;
  reader.open_format_reader(*column);
  // Segment 1 asks for rows 5 to 20 of an 8-row column: its reported length stays 15, end minus
  // start, while the walk yields only rows 5 to 7.
  reader.create_segment_read_buffers({{0, 5}, {5, 20}});
  EXPECT_EQ(reader.segment_length(1), 15u);
  EXPECT_TRUE(same_values(ints(5, 8), walk(reader, 1)));
}

TEST(VellisReader, SegmentStartsAreTakenOnceUntilReset) {
  auto column = int_column({100, 0, 50});
  auto reader = column->get_reader();
  auto first = reader->begin(0);
  ++first;
  ++first;
  EXPECT_EQ(thrown_text([&] { reader->begin(0); }), "S:Must reset vellis iterators!");
  // Segment 7 of 3 first fails the ID check, yet a second begin(7) gives the reset error, so even
  // the failed call marked that start as taken.
  EXPECT_EQ(thrown_text([&] { reader->begin(7); }), "S:Invalid segment ID");
  EXPECT_EQ(thrown_text([&] { reader->begin(7); }), "S:Must reset vellis iterators!");
  // end checks the segment bound itself, with a check message instead of the begin strings.
  EXPECT_THAT(thrown_text([&] { reader->end(7); }), HasSubstr("segmentid<num_segments()"));
  reader->reset_iterators();
  // After the reset, segment 0 walks again from row 0.
  EXPECT_TRUE(same_values(ints(0, 100), walk(*reader, 0)));
}

TEST(VellisReader, ReadRowsIgnoresTheSegmentation) {
  auto column = int_column({100, 0, 50});
  auto reader = column->get_reader(3);
  // A segment start is held open to show that row reads go on regardless of it.
  auto it = reader->begin(1);
  std::vector<flexible_type> out;
  // Rows 90 to 120 cross the stored boundary at 100 and come back whole.
  EXPECT_EQ(reader->read_rows(90, 120, out), 30u);
  EXPECT_TRUE(same_values(ints(90, 120), out));
  // An end past the 150 rows is cut down: 140 to 1000 gives 10 rows.
  EXPECT_EQ(reader->read_rows(140, 1000, out), 10u);
  EXPECT_EQ(reader->read_rows(150, 160, out), 0u);
  // out held 10 rows before the call, so an empty result shows that read_rows clears out rather
  // than appending to it.
  EXPECT_TRUE(out.empty());
  gridel_rows rows;
  // The gridel_rows overload fills a decoded column rather than another form.
  EXPECT_EQ(reader->read_rows(10, 14, rows), 4u);
  EXPECT_EQ(rows.contents(), gridel_rows::DECODED_COLUMN);
  EXPECT_TRUE(same_values(ints(10, 14), rows.get_decoded_column()));
}

/// Counts the refills an iterator asks for.
class counting_reader : public vellis_reader<flexible_type> {
 public:
  using vellis_reader<flexible_type>::read_rows;
  // Records the row count of each refill before delegating; the using declaration keeps the other
  // read_rows overloads visible, since this override would otherwise hide them.
  uint64_t read_rows(uint64_t first, uint64_t end, std::vector<flexible_type>& out) override {
    calls.push_back(end - first);
    return vellis_reader<flexible_type>::read_rows(first, end, out);
  }
  std::vector<uint64_t> calls;
};

TEST(VellisReader, IteratorRefillsInBlocksOf1024) {
  auto column = int_column({2500});
  counting_reader reader;
  reader.init(*column);
  EXPECT_TRUE(same_values(ints(0, 2500), walk(reader, 0)));
  // 2500 rows come in blocks of 1024: two full blocks, then 2500-2048 = 452.
  EXPECT_EQ(reader.calls, (std::vector<uint64_t>{1024, 1024, 452}));
}

/// A reader whose refills come back short: the iterator must report it.
class short_reader : public vellis_reader<flexible_type> {
 public:
  using vellis_reader<flexible_type>::read_rows;
  uint64_t read_rows(uint64_t first, uint64_t end, std::vector<flexible_type>& out) override {
    uint64_t n = vellis_reader<flexible_type>::read_rows(first, end, out);
    // When armed, drops the last row of any refill longer than one row and reports one fewer.
    if (fail_short && n > 1) {
      out.pop_back();
      return n - 1;
    }
    return n;
  }
  bool fail_short = false;
};

TEST(VellisReader, ShortRefillIsAnError) {
  auto column = int_column({2000});
  short_reader reader;
  reader.init(*column);
  auto it = reader.begin(0);
  // 1023 steps from row 0 land on row 1023, the last row of the first 1024-row block, so the next
  // step needs a refill.
  for (int i = 0; i < 1023; ++i) ++it;
  EXPECT_EQ(it->get<flex_int>(), 1023);
  reader.fail_short = true;
  // That refill asks for rows 1024 to 2000, 976 rows, receives 975, and the step throws naming the
  // count and the starting row.
  EXPECT_THAT(thrown_text([&] { ++it; }), HasSubstr("Column read returned 975 rows at row 1024"));
  // The buffer stays consistent: once the refills are whole again, the
  // iterator goes on from the row it could not get.
  reader.fail_short = false;
  // The refill is asked for again from row 1024, and this time it comes back whole.
  ++it;
  EXPECT_EQ(it->get<flex_int>(), 1024);
}

TEST(VellisReader, FormatVersions) {
  auto column = int_column({3});
  for (auto [version, message] : std::vector<std::pair<int, std::string>>{
           {0, "C:Format version 0 deprecated"},
           {3, "C:Invalid file format version"},
           {-1, "C:Invalid file format version"}}) {
    // A real record with only the version changed; versions 0, 3 and -1 open without complaint and
    // are refused only when a reader is made.
    index_file_information info = column->get_index_info();
    info.version = version;
    vellis<flexible_type> other;
    other.open_for_read(info);
    EXPECT_EQ(thrown_text([&] { other.get_reader(); }), message) << version;
  }
  vellis<flexible_type> default_record;
  // A default record opens as an empty column, yet a reader is still refused on its version.
  default_record.open_for_read(index_file_information());
  EXPECT_EQ(default_record.size(), 0u);
  EXPECT_EQ(thrown_text([&] { default_record.get_reader(); }), "C:Invalid file format version");
}

TEST(VellisReader, InitTwiceFails) {
  auto column = int_column({3});
  vellis_reader<flexible_type> reader;
  reader.init(*column);
  // A second init on the same reader fails an assertion.
  EXPECT_EQ(thrown_text([&] { reader.init(*column); }), "C:assertion failure");
  vellis_reader<flexible_type> empty;
  // A reader never initialised fails a check in size; its begin(0) throws "Invalid vellis" once
  // and then the reset error, as begin(7) does above.
  EXPECT_THAT(thrown_text([&] { empty.size(); }), HasSubstr("reader!=__null"));
  EXPECT_EQ(thrown_text([&] { empty.begin(0); }), "S:Invalid vellis");
  EXPECT_EQ(thrown_text([&] { empty.begin(0); }), "S:Must reset vellis iterators!");
}

TEST(VellisReader, SegmentsIteratedFromSeveralThreads) {
  auto column = int_column({5000, 3000, 7000, 1});
  auto reader = column->get_reader();
  std::vector<std::vector<flexible_type>> got(reader->num_segments());
  std::vector<std::thread> threads;
  for (uint64_t s = 0; s < reader->num_segments(); ++s) {
    // Each thread walks a different segment of the one shared reader, so no start is taken twice;
    // got is shared, but each thread writes only its own slot.
    threads.emplace_back([&, s] { got[s] = walk(*reader, s); });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(same_values(ints(0, 5000), got[0]));
  EXPECT_TRUE(same_values(ints(5000, 8000), got[1]));
  EXPECT_TRUE(same_values(ints(8000, 15000), got[2]));
  EXPECT_TRUE(same_values(ints(15000, 15001), got[3]));
}

}  // namespace
}  // namespace orvane
