// Columns of every kind written through the group writer and read back in
// every way a caller reads them.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_group_format_writer_v2.hpp>

#include "column_test_util.hpp"

namespace orvane {
namespace {

using column_test::all_kinds;
using column_test::sample_values;
using column_test::same_values;

// Segment lengths chosen so that one segment stays empty and blocks straddle
// segment ends.
const std::vector<size_t> SEGMENT_LENGTHS = {700, 0, 1333, 17};

// Reads [0, size) in a single read_rows call.
std::vector<flexible_type> read_all(vellis_reader<flexible_type>& reader) {
  std::vector<flexible_type> out;
  reader.read_rows(0, reader.size(), out);
  return out;
}

// Checks every read path against the expected values: one whole read, forward ranges of several
// lengths, a backwards tail, and the per-segment iterators.
void expect_readable(const vellis<flexible_type>& column, const std::vector<flexible_type>& values) {
  auto reader = column.get_reader();
  ASSERT_EQ(reader->size(), values.size());
  EXPECT_TRUE(same_values(values, read_all(*reader)));

  // Ranges of several lengths, forwards and backwards.
  for (size_t step : {1u, 37u, 128u, 1000u}) {
    std::vector<flexible_type> pieced;
    for (size_t first = 0; first < values.size(); first += step) {
      std::vector<flexible_type> part;
      // The last range may ask past the end: with 2050 values and step 1000, the range from 2000
      // asks for rows up to 3000 and gets 50, and the returned count must match what was appended.
      uint64_t n = reader->read_rows(first, first + step, part);
      ASSERT_EQ(n, part.size());
      pieced.insert(pieced.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(same_values(values, pieced)) << "step " << step;
  }
  std::vector<flexible_type> tail;
  // The tail covers the last 90 values, or all of them when there are fewer.
  const size_t first = values.size() > 90 ? values.size() - 90 : 0;
  for (size_t hi = values.size(); hi > first;) {
    // Steps down by 30 at most: with 2050 values, first is 1960 and the reads are [2020, 2050),
    // [1990, 2020), [1960, 1990); each part is prepended, so the tail ends in forward order.
    const size_t lo = hi - std::min<size_t>(30, hi - first);
    std::vector<flexible_type> part;
    reader->read_rows(lo, hi, part);
    tail.insert(tail.begin(), part.begin(), part.end());
    hi = lo;
  }
  EXPECT_TRUE(same_values(std::vector<flexible_type>(values.begin() + first, values.end()), tail));

  // Segment iterators, in the column's own segmentation.
  std::vector<flexible_type> iterated;
  // Walks the segments in order, including the empty second one, whose begin equals its end.
  for (uint64_t s = 0; s < reader->num_segments(); ++s) {
    for (auto it = reader->begin(s), end = reader->end(s); it != end; ++it) {
      iterated.push_back(*it);
    }
  }
  EXPECT_TRUE(same_values(values, iterated));
}

class RoundTrip : public ::testing::TestWithParam<flex_type_enum> {};

TEST_P(RoundTrip, WrittenThroughOutputIteratorsReadsBackEveryWay) {
  const flex_type_enum kind = GetParam();
  size_t total = 0;
  // 700 + 0 + 1333 + 17 = 2050 values in all.
  for (size_t n : SEGMENT_LENGTHS) total += n;
  const std::vector<flexible_type> values = sample_values(kind, total);

  vellis<flexible_type> column;
  // One segment per entry of SEGMENT_LENGTHS, each filled through its own output iterator.
  column.open_for_write(SEGMENT_LENGTHS.size());
  column.set_type(kind);
  size_t pos = 0;
  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    auto out = column.get_output_iterator(s);
    for (size_t i = 0; i < SEGMENT_LENGTHS[s]; ++i, ++pos) {
      // Alternate the copy and move sinks.
      if (i % 2) {
        *out = values[pos];
      } else {
        flexible_type v = values[pos];
        *out = std::move(v);
      }
      ++out;
    }
  }
  // Closing turns the written column into one open for read, which the checks below rely on.
  column.close();
  ASSERT_TRUE(column.is_opened_for_read());
  EXPECT_EQ(column.get_type(), kind);
  EXPECT_EQ(column.size(), total);
  for (size_t s = 0; s < SEGMENT_LENGTHS.size(); ++s) {
    // The recorded segment sizes must keep the written lengths, including the 0.
    EXPECT_EQ(column.get_index_info().segment_sizes[s], SEGMENT_LENGTHS[s]);
  }
  expect_readable(column, values);

  // Reopened by index file name and by record.
  vellis<flexible_type> by_name;
  by_name.open_for_read(column.get_index_file());
  EXPECT_EQ(by_name.get_type(), kind);
  expect_readable(by_name, values);
  vellis<flexible_type> by_record;
  // A column opened from the index record alone has no index file name.
  by_record.open_for_read(column.get_index_info());
  EXPECT_EQ(by_record.get_index_file(), "");
  expect_readable(by_record, values);

  // Whole-column copy.
  std::vector<flexible_type> copied;
  orvane::copy(column, std::back_inserter(copied));
  EXPECT_TRUE(same_values(values, copied));
}

// Names each instance after its type so failures show which kind broke.
INSTANTIATE_TEST_SUITE_P(AllKinds, RoundTrip, ::testing::ValuesIn(all_kinds()),
                         [](const ::testing::TestParamInfo<flex_type_enum>& info) {
                           return std::string(flex_type_enum_to_name(info.param));
                         });

TEST(RoundTrip, GroupOfAllKindsOnDiskReadFromSeveralThreads) {
  column_test::scratch_dir dir;
  // The segment files are written beside the index as group.0000, group.0001, and so on, as the
  // existence checks further down expect.
  const std::string index = dir.path("group.vidx");
  const size_t nsegments = 3;
  const size_t rows_per_segment = 2000;
  const size_t ncolumns = all_kinds().size();
  std::vector<std::vector<flexible_type>> columns;
  for (flex_type_enum kind : all_kinds()) {
    columns.push_back(sample_values(kind, nsegments * rows_per_segment));
  }
  {
    vellis_group_format_writer_v2<flexible_type> writer;
    writer.open(index, nsegments, ncolumns);
    // Segments written from threads of their own, rows by both row forms.
    std::vector<std::thread> threads;
    for (size_t s = 0; s < nsegments; ++s) {
      // Each thread writes only segment s, whose rows are [s * 2000, (s + 1) * 2000), so the
      // segments read back in order give the columns in their original order; s is captured by
      // value because the loop changes it.
      threads.emplace_back([&, s] {
        for (size_t r = s * rows_per_segment; r < (s + 1) * rows_per_segment; ++r) {
          std::vector<flexible_type> row;
          for (size_t c = 0; c < ncolumns; ++c) row.push_back(columns[c][r]);
          if (r % 2) {
            writer.write_segment(s, row);
          } else {
            writer.write_segment(s, std::move(row));
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    // The writer is closed before the index file is written, in that order.
    writer.close();
    writer.write_index_file();
  }
  EXPECT_TRUE(boost::filesystem::exists(dir.path("group.0000")));
  EXPECT_TRUE(boost::filesystem::exists(dir.path("group.0002")));

  for (size_t c = 0; c < ncolumns; ++c) {
    vellis<flexible_type> column;
    // The column address "group.vidx:c" selects column c of the group.
    column.open_for_read(index + ":" + std::to_string(c));
    auto reader = column.get_reader();
    ASSERT_EQ(reader->size(), columns[c].size());
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (size_t t = 0; t < 4; ++t) {
      // Four threads share one reader: thread t starts at t * 97 and strides by 389, reading up to
      // 150 rows each time, e.g. thread 1 reads [97, 247), then [486, 636).
      threads.emplace_back([&, t] {
        bool good = true;
        for (size_t first = t * 97; first < columns[c].size(); first += 389) {
          size_t last = std::min(first + 150, columns[c].size());
          std::vector<flexible_type> part;
          reader->read_rows(first, last, part);
          std::vector<flexible_type> want(columns[c].begin() + first, columns[c].begin() + last);
          good = good && same_values(want, part);
        }
        // ok holds ints rather than bools, because std::vector<bool> packs bits and threads
        // writing distinct elements would race.
        ok[t] = good;
      });
    }
    for (auto& t : threads) t.join();
    for (size_t t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << "column " << c << " thread " << t;
    // After the concurrent reads, a whole read must still match.
    EXPECT_TRUE(same_values(columns[c], read_all(*reader))) << "column " << c;
  }
}

}  // namespace
}  // namespace orvane
