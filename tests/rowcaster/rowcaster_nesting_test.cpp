// rowcaster exports values nested deeper than 256 levels, up to the deepest
// a table can store (512), with the ordinary rows that share their blocks,
// and python2.7 reads them back whole.
#include "rowcaster/rowcaster_harness.hpp"

#include "common/nested_values.hpp"

namespace {

using namespace orv_test;
using orvane::flex_type_enum;
using orvane::flexible_type;

// Prints "<id> <levels> <innermost>" for every row of the lines on standard
// input: the levels of lists and dicts around the innermost value.
const char* const DESCRIBE_ROWS = R"(
import sys, base64, cPickle
for line in sys.stdin:
    row = cPickle.loads(base64.b64decode(line))
    v, levels = row['deep'], 0
    while isinstance(v, (list, dict)):
        v = v[0] if isinstance(v, list) else v['k']
        levels += 1
    print row['id'], levels, v
)";

TEST(rowcaster_nesting, values_up_to_the_limit_export_whole) {
  for (flex_type_enum kind : {flex_type_enum::LIST, flex_type_enum::DICT}) {
    SCOPED_TRACE(int(kind));
    table_fixtures::table_layout layout;
    layout.names = {"id", "deep"};
    layout.types = {flex_type_enum::INTEGER, kind};
    std::string expected;
    int64_t id = 0;
    for (size_t levels : {1, 257, 258, 300, 512, 1}) {
      const flexible_type inner("in");
      layout.rows.push_back({flexible_type(id), kind == flex_type_enum::DICT
                                                    ? nested_values::nested_dict(levels, inner)
                                                    : nested_values::nested_list(levels, inner)});
      expected += std::to_string(id++) + " " + std::to_string(levels) + " in\n";
    }
    const std::string location = table_fixtures::fresh_directory("_table");
    table_fixtures::write_table_archive(location, layout);

    const child_result r = run_rowcaster(location, "0:-1\n");
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    child_options opt;
    opt.input = r.out;
    const child_result described = run_child({ORV_PYTHON27, "-c", DESCRIBE_ROWS}, opt);
    EXPECT_EQ(described.out, expected) << described.err;
  }
}

}  // namespace
