// A CSV field nested deeper than 256 levels (the parser takes up to 512)
// imports and reads back, with the rows that share its block.
#include <gridel/csv/csv_import.hpp>

#include <gtest/gtest.h>

#include "common/nested_values.hpp"
#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using namespace csv_import_tests;

TEST(CsvImportNesting, ADeeplyNestedFieldImportsAndReadsBack) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string csv = dir + "/deep.csv";
  table_tests::write_file(csv, "id,deep\n0,[1]\n1," + nested_values::nested_list_text(300, "a") +
                                   "\n2,[2]\n");
  import_options options;
  options.hints = {{"deep", flex_type_enum::LIST}};
  const import_result result = import_csv(csv, options);
  const row_list rows = all_rows(result.table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0][1] == nested_values::nested_list(1, flexible_type(1)));
  EXPECT_TRUE(rows[1][1] == nested_values::nested_list(300, flexible_type("a")));
  EXPECT_TRUE(rows[2][1] == nested_values::nested_list(1, flexible_type(2)));
}
