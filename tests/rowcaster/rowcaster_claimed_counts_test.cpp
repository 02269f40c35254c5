// rowcaster on tables whose block records claim counts the writer never
// makes: a block of two bytes claiming the most rows a block holds is read
// only where the range goes, in memory that does not grow with the claim, and
// counts that the column index contradicts end the run naming the file.
#include "rowcaster/rowcaster_harness.hpp"

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/tables/gridel_index_file.hpp>

#include "common/hand_made_blocks.hpp"

namespace {

using namespace orv_test;
using orvane::flex_type_enum;
using orvane::flexible_type;

constexpr uint64_t MOST_ROWS = (uint64_t(1) << 31) - 1;

// A table of one column of missing values whose segment files are replaced by
// `segments` (one list of blocks per segment). The column index gives segment
// s index_rows[s] rows (what its blocks claim when index_rows is empty), the
// table index their sum.
struct stored_table {
  std::string location;
  std::string table_index;
};

stored_table table_of_blocks(const std::string& tag,
                            const std::vector<std::vector<hand_made_blocks::block>>& segments,
                            std::vector<uint64_t> index_rows = {}) {
  table_fixtures::table_layout layout;
  layout.names = {"x"};
  layout.types = {flex_type_enum::UNDEFINED};
  layout.rows.assign(segments.size(), {orvane::FLEX_UNDEFINED});
  layout.num_segments = segments.size();
  const std::string location = table_fixtures::fresh_directory(tag);
  const std::string table_index = table_fixtures::write_table_archive(location, layout);
  orvane::gridel_index_file_information table = orvane::read_gridel_index_file(table_index);
  const std::string group_index = orvane::parse_v2_segment_filename(table.column_files[0]).first;
  const orvane::group_index_file_information group = orvane::read_array_group_index_file(group_index);
  hand_made_blocks::write_column(group_index, group.segment_files, segments, group.columns[0].metadata);
  if (index_rows.empty()) {
    for (const auto& blocks : segments) {
      index_rows.push_back(0);
      for (const auto& b : blocks) index_rows.back() += b.num_elem;
    }
  }
  hand_made_blocks::set_index_rows(group_index, index_rows);
  table.nrows = std::accumulate(index_rows.begin(), index_rows.end(), uint64_t(0));
  orvane::write_gridel_index_file(table_index, table);
  return {location, table_index};
}

// Runs rowcaster under python3, which reports the run's peak resident memory
// (KiB) on the last line of standard error.
child_result run_measured(const std::string& location, const std::string& input,
                          const std::string& threads, uint64_t& peak_kib) {
  const char* const measure =
      "import resource, subprocess, sys\n"
      "code = subprocess.call(sys.argv[1:])\n"
      "sys.stderr.write('peak %d\\n' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
      "sys.exit(code)\n";
  child_options opt;
  opt.input = input;
  opt.set_env["PYTHONPATH"] = python_tree;
  opt.set_env["OMP_NUM_THREADS"] = threads;
  child_result r = run_child({ORV_PYTHON3_EXE, "-c", measure, ORV_ROWCASTER, location}, opt);
  const size_t at = r.err.rfind("peak ");
  peak_kib = at == std::string::npos ? UINT64_MAX : std::stoull(r.err.substr(at + 5));
  return r;
}

TEST(rowcaster_claimed_counts, two_bytes_claiming_the_most_rows_a_block_holds_export_in_bounded_memory) {
  const std::string location =
      table_of_blocks("_most_rows", {{hand_made_blocks::all_missing(MOST_ROWS)}}).location;
  // The rows' values take 32 GiB; the run, sanitisers and interpreter
  // included, stays far below.
  const uint64_t peak_limit_kib = uint64_t(512) << 10;
  struct ranged {
    const char* input;
    uint64_t rows;
  };
  const ranged ranges[] = {{"5:10\n", 5}, {"1000000000:1000000300\n", 300}, {"2147483640:-1\n", 7}};
  const std::vector<std::string> names = {"x"};
  for (const char* threads : {"1", "3"}) {
    for (const auto& range : ranges) {
      SCOPED_TRACE(std::string(threads) + " threads, " + range.input);
      uint64_t peak_kib = 0;
      auto r = run_measured(location, range.input, threads, peak_kib);
      ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;
      const std::vector<std::vector<flexible_type>> rows(range.rows, {orvane::FLEX_UNDEFINED});
      EXPECT_EQ(check_output(r.out, expected_rows(names, rows, 0, rows.size()), decoder::cpickle),
                std::to_string(range.rows) + " rows ok\n");
      EXPECT_LT(peak_kib, peak_limit_kib);
    }
  }
}

TEST(rowcaster_claimed_counts, counts_the_column_index_contradicts_end_the_run_naming_the_file) {
  using hand_made_blocks::all_missing;
  struct contradiction {
    const char* name;
    std::vector<std::vector<hand_made_blocks::block>> segments;
    std::vector<uint64_t> index_rows;
    const char* message;  // after "rowcaster: Row count of "
    int named_segment;    // -1: the message names the column index
  };
  const contradiction cases[] = {
      {"the block claims the most rows a block holds",
       {{all_missing(MOST_ROWS)}},
       {10},
       "the column index differs from its blocks: 10 rows in the index, 2147483647 in the blocks.",
       -1},
      {"segments trade rows that the totals hide",
       {{all_missing(10)}, {all_missing(15)}, {all_missing(5)}},
       {10, 10, 10},
       "segment 1 in the column index differs from its blocks: 10 rows in the index, 15 in the "
       "blocks.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stored_table stored = table_of_blocks("_contradicted", c.segments, c.index_rows);
    const orvane::gridel_index_file_information table =
        orvane::read_gridel_index_file(stored.table_index);
    const orvane::index_file_information column = orvane::read_index_file(table.column_files[0]);
    const std::string file =
        c.named_segment < 0 ? column.index_file : column.segment_files[c.named_segment];
    child_options opt;
    opt.set_env["OMP_NUM_THREADS"] = "1";
    auto r = run_rowcaster(stored.location, "0:-1\n", opt);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    const std::string last_line =
        std::string("rowcaster: Row count of ") + c.message + " Bad file? (" + file + ")\n";
    EXPECT_TRUE(boost::algorithm::ends_with(r.err, last_line)) << r.err;
  }
}

}  // namespace
