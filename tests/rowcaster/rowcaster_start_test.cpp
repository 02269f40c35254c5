// rowcaster opens its table while the interpreter starts: what a run reports
// and reads must not depend on which of the two finishes first.
#include "rowcaster/rowcaster_harness.hpp"

#include <algorithm>
#include <fstream>

#include <gridel/tables/gridel.hpp>
#include <gridel/columns/vellis.hpp>

#include "common/damaged_blocks.hpp"

namespace {

using namespace orv_test;
using orvane::flex_type_enum;
using orvane::flexible_type;

// A directory whose cPickle module fails to import, put before the real one.
std::string broken_cpickle_path() {
  const std::string dir = table_fixtures::fresh_directory("_broken_cpickle");
  std::ofstream(dir + "/cPickle.py") << "raise ImportError('cPickle is broken here')\n";
  return dir + ":" + python_tree;
}

// A small table whose first stored block of column 0 is damaged, so that the
// first block read fails.
std::string table_with_a_damaged_first_block() {
  table_fixtures::table_layout layout;
  layout.names = {"text"};
  layout.types = {flex_type_enum::STRING};
  for (size_t r = 0; r < 50; ++r) layout.rows.push_back({flexible_type("row " + std::to_string(r))});
  const std::string location = table_fixtures::fresh_directory("_damaged_first");
  const std::string index = table_fixtures::write_table_archive(location, layout);
  {
    orvane::gridel table(index);
    const auto& files = table.select_column(0)->get_index_info().segment_files;
    damaged_blocks::damage_block(files.at(0), 0, 0, 16);
  }
  return location;
}

TEST(rowcaster_start, the_error_reported_is_the_one_the_road_meets_first) {
  const std::string good = table_fixtures::fresh_directory("_start_good");
  table_fixtures::write_table_archive(good, table_fixtures::integer_table(10, 2));
  const std::string missing = good + "/no_such_table";
  const std::string damaged = table_with_a_damaged_first_block();
  const std::string broken = broken_cpickle_path();
  const char* const python_failure = "ImportError: cPickle is broken here";
  const char* const missing_table = "Cannot open ";
  const char* const bad_block = "rowcaster: Unexpected block read failure. Bad file?";
  struct start_case {
    const char* name;
    std::string location;
    bool broken_interpreter;
    const char* reported;
    const char* not_reported;
  };
  // The table is read before the interpreter starts, the rows after it.
  const start_case cases[] = {
      {"no table, broken interpreter", missing, true, missing_table, python_failure},
      {"no table", missing, false, missing_table, python_failure},
      {"damaged first block, broken interpreter", damaged, true, python_failure, bad_block},
      {"damaged first block", damaged, false, bad_block, python_failure},
      {"good table, broken interpreter", good, true, python_failure, missing_table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_options opt;
    if (c.broken_interpreter) opt.set_env["PYTHONPATH"] = broken;
    auto r = run_rowcaster(c.location, "0:-1\n", opt);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reported), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.not_reported), std::string::npos) << r.err;
  }
}

TEST(rowcaster_start, a_relative_location_is_read_from_where_the_run_started) {
  // The sitecustomize moves the working directory while the table is being
  // opened: a table of many columns takes longer to open than the
  // interpreter takes to reach it. Where it moves, the same relative name
  // holds another table.
  const std::string base = table_fixtures::fresh_directory("_start_cwd");
  const std::string elsewhere = table_fixtures::fresh_directory("_start_cwd_elsewhere");
  table_fixtures::write_table_archive(base + "/t", table_fixtures::integer_table(3, 1500));
  table_fixtures::write_table_archive(elsewhere + "/t", table_fixtures::integer_table(3, 2));
  const std::string site = table_fixtures::fresh_directory("_start_cwd_site");
  std::ofstream(site + "/sitecustomize.py")
      << "import os\nos.chdir(" << py_bytes_literal(elsewhere) << ".decode('latin-1'))\n";

  child_options from_base;
  from_base.working_dir = base;
  const auto reference = run_rowcaster("t", "0:-1\n", from_base);
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'), 3);

  child_options moving = from_base;
  moving.set_env["PYTHONPATH"] = site + ":" + python_tree;
  const auto r = run_rowcaster("t", "0:-1\n", moving);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, reference.out);
}

TEST(rowcaster_start, a_closed_standard_stream_lends_its_number_to_no_file) {
  // Files the run opens would take the lowest free numbers; a stream the run
  // was started without must still read nothing and take no writes.
  const std::string location = table_fixtures::fresh_directory("_closed_streams");
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(300, 3, 2));
  const std::string run = std::string("\"") + ORV_ROWCASTER + "\" \"" + location + "\"";
  struct stream_case {
    const char* name;
    std::string script;
    const char* on_stderr;
    size_t lines;
  };
  const stream_case cases[] = {
      {"standard input closed", "(" + run + " <&-; echo status=$? >&2)",
       "Range format is wrong", 0},
      {"standard error closed", "(echo 0:-1 | " + run + " 2>&-; echo status=$? >&2)", "status=0", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_options opt;
    opt.set_env["PYTHONPATH"] = python_tree;
    auto r = run_child({"/bin/sh", "-c", c.script}, opt);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << r.err;
    EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.lines);
    if (c.lines > 0) {
      const auto reference = run_rowcaster(location, "0:-1\n");
      EXPECT_EQ(r.out, reference.out);
    }
  }
}

}  // namespace
