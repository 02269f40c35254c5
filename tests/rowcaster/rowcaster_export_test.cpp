// rowcaster as a process: tables of every kind, decoded by real readers.
#include "rowcaster/rowcaster_harness.hpp"

#include <fstream>

#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>

namespace {

using namespace orv_test;
using table_fixtures::table_layout;

struct written_table {
  std::string location;
  table_layout layout;
};

written_table write_archive(const table_layout& layout, const std::string& tag = "_table") {
  written_table t{table_fixtures::fresh_directory(tag), layout};
  table_fixtures::write_table_archive(t.location, layout);
  return t;
}

std::string expected_for(const written_table& t, size_t first = 0, size_t end = size_t(-1)) {
  return expected_rows(t.layout.names, t.layout.rows, first, end);
}

void expect_clean_exit(const child_result& r) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST(rowcaster_export, every_kind_reads_back_in_python2_and_python3) {
  auto t = write_archive(table_fixtures::every_kind_table(12, 2));
  auto r = run_rowcaster(t.location, "0:-1\n");
  expect_clean_exit(r);
  const std::string expected = expected_for(t);
  EXPECT_EQ(check_output(r.out, expected, decoder::cpickle), "12 rows ok\n");
  EXPECT_EQ(check_output(r.out, expected, decoder::py3_bytes), "12 rows ok\n");
  EXPECT_EQ(check_output(r.out, expected, decoder::py3_latin1), "12 rows ok\n");
}

TEST(rowcaster_export, plain_python3_bytes_decoding_reads_tables_without_arrays) {
  // The standard unpickler with encoding="bytes" rebuilds everything but
  // array.array; drop the vector column and the dict column holding one.
  table_layout layout = table_fixtures::every_kind_table(5, 1);
  for (auto& row : layout.rows) row.erase(row.begin() + 3), row.erase(row.begin() + 4);
  layout.names.erase(layout.names.begin() + 3), layout.names.erase(layout.names.begin() + 4);
  layout.types.erase(layout.types.begin() + 3), layout.types.erase(layout.types.begin() + 4);
  auto t = write_archive(layout);
  auto r = run_rowcaster(t.location, "0:-1\n");
  expect_clean_exit(r);
  EXPECT_EQ(check_output(r.out, expected_for(t), decoder::py3_plain_bytes), "5 rows ok\n");
}

TEST(rowcaster_export, output_is_the_same_for_every_worker_count) {
  // 300 rows in blocks of 128: partitions and blocks begin at different rows
  // for each pool size.
  auto t = write_archive(table_fixtures::every_kind_table(300, 3));
  for (const char* range : {"0:-1\n", "7:290\n"}) {
    SCOPED_TRACE(range);
    std::string first_output;
    for (const char* threads : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(threads);
      child_options opt;
      opt.set_env["OMP_NUM_THREADS"] = threads;
      auto r = run_rowcaster(t.location, range, opt);
      expect_clean_exit(r);
      if (first_output.empty()) {
        first_output = r.out;
        const bool whole = range[0] == '0';
        EXPECT_EQ(check_output(r.out, whole ? expected_for(t) : expected_for(t, 7, 290),
                               decoder::cpickle),
                  whole ? "300 rows ok\n" : "283 rows ok\n");
      } else {
        EXPECT_TRUE(r.out == first_output);
      }
    }
  }
}

TEST(rowcaster_export, fewer_rows_than_workers_still_exports_each_row_once) {
  auto t = write_archive(table_fixtures::integer_table(3, 2));
  child_options opt;
  opt.set_env["OMP_NUM_THREADS"] = "8";
  auto r = run_rowcaster(t.location, "0:-1\n", opt);
  expect_clean_exit(r);
  EXPECT_EQ(check_output(r.out, expected_for(t), decoder::cpickle), "3 rows ok\n");
}

// Rows are dicts keyed by column name: a stored index whose names repeat
// would lose a column, so the run ends naming the index.
TEST(rowcaster_export, duplicate_column_names_end_the_run_naming_the_index) {
  auto t = write_archive(table_fixtures::duplicate_names_table(4));
  auto r = run_rowcaster(t.location, "0:-1\n");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("rowcaster: Column name \"x\" appears twice in frame index file " +
                       t.location + "/"),
            std::string::npos)
      << r.err;
}

// A name made for an empty name avoids the names given to later columns
// too, so every column keeps its own key in the row dicts.
TEST(rowcaster_export, generated_column_names_never_take_a_given_one) {
  struct names_case {
    std::vector<std::string> given;
    std::vector<std::string> stored;
  };
  const names_case cases[] = {
      {{"", "X1"}, {"X1.1", "X1"}},
      {{"X2", ""}, {"X2", "X2.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored[0]);
    table_layout layout = table_fixtures::integer_table(3, 2);
    layout.names = c.given;
    auto t = write_archive(layout);
    auto r = run_rowcaster(t.location, "0:-1\n");
    expect_clean_exit(r);
    EXPECT_EQ(check_output(r.out, expected_rows(c.stored, t.layout.rows, 0, 3), decoder::cpickle),
              "3 rows ok\n");
  }
}

// The CSV import stores "\0" as a NUL byte, and the export cuts every text
// of a row at its first NUL: a string value, a string inside a list or a
// dict, a dict key and a column name. Two column names that differ only
// after a NUL become one key holding the later column's value, and the run
// still ends with status 0.
TEST(rowcaster_export, a_nul_byte_ends_every_text_of_a_row) {
  const std::string location = table_fixtures::fresh_directory("_table");
  const std::string csv = location + ".csv";
  std::ofstream(csv, std::ios::binary) << "k\\0a,k\\0b,s,l,d\n"
                                          "first,second,x\\0y,[p\\0q],{k\\0x:v\\0w}\n";
  orvane::gridel table;
  orvane::csv_line_tokenizer tokenizer;
  tokenizer.init();
  table.init_from_csvs(csv, tokenizer, true, false, false,
                       {{"l", orvane::flex_type_enum::LIST}, {"d", orvane::flex_type_enum::DICT}},
                       0);
  ASSERT_EQ(table.column_names(),
            (std::vector<std::string>{std::string("k\0a", 3), std::string("k\0b", 3), "s", "l", "d"}));
  std::vector<std::vector<orvane::flexible_type>> stored;
  table.get_reader()->read_rows(0, 1, stored);
  ASSERT_EQ(stored.size(), 1u);
  const std::string x_y("x\0y", 3), p_q("p\0q", 3), k_x("k\0x", 3), v_w("v\0w", 3);
  ASSERT_EQ(stored[0], (std::vector<orvane::flexible_type>{
                           "first", "second", x_y, orvane::flex_list{p_q},
                           orvane::flex_dict{{k_x, v_w}}}));
  orvane::dir_archive archive;
  archive.open_directory_for_write(location, false);
  archive.set_metadata("contents", "gridel");
  table.save(archive.get_next_write_prefix() + ".frame_idx");
  archive.close();

  auto r = run_rowcaster(location, "0:-1\n");
  expect_clean_exit(r);
  EXPECT_EQ(check_output(r.out, "{'k': 'second', 's': 'x', 'l': ['p'], 'd': {'k': 'v'}}\n",
                         decoder::cpickle),
            "1 rows ok\n");
}

TEST(rowcaster_export, a_table_without_columns_gives_one_empty_dict_per_row) {
  auto t = write_archive(table_fixtures::no_columns_table(3));
  auto r = run_rowcaster(t.location, "0:-1\n");
  expect_clean_exit(r);
  EXPECT_EQ(check_output(r.out, "{}\n{}\n{}\n", decoder::cpickle), "3 rows ok\n");
  EXPECT_EQ(check_output(r.out, "{}\n{}\n{}\n", decoder::py3_plain_bytes), "3 rows ok\n");
}

TEST(rowcaster_export, an_empty_table_exports_nothing) {
  auto t = write_archive(table_fixtures::integer_table(0, 2));
  auto r = run_rowcaster(t.location, "0:-1\n");
  expect_clean_exit(r);
  EXPECT_EQ(r.out, "");
}

TEST(rowcaster_export, image_cells_need_the_image_module_on_the_path) {
  table_layout layout;
  layout.names = {"image"};
  layout.types = {orvane::flex_type_enum::IMAGE};
  for (int i = 0; i < 2; ++i) layout.rows.push_back({table_fixtures::every_kind_value(i, 7)});
  auto t = write_archive(layout);

  auto with_tree = run_rowcaster(t.location, "0:-1\n");
  expect_clean_exit(with_tree);
  EXPECT_EQ(check_output(with_tree.out, expected_for(t), decoder::py3_bytes), "2 rows ok\n");

  child_options opt;
  opt.set_env["PYTHONPATH"] = "/nonexistent";
  auto without = run_rowcaster(t.location, "0:-1\n", opt);
  ASSERT_TRUE(without.exited) << without.err;
  EXPECT_NE(without.exit_status, 0);
  EXPECT_EQ(without.out, "");
  EXPECT_NE(without.err.find("ImportError: No module named orvane.data_structures.image\n"),
            std::string::npos)
      << without.err;
}

}  // namespace
