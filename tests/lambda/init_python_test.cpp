// init_python in a process of its own per case (it starts the interpreter).
#include <gtest/gtest.h>

#include "rowcaster/child_process.hpp"

namespace {

using orv_test::run_child;

// Directory holding the orvane package whose image module init_python loads.
const std::string tree = ORV_PYTHON_TREE;

// Runs the probe with the given variables set and removed and extra arguments after its own path.
// Returns its exit state and captured output.
orv_test::child_result run_probe(const std::map<std::string, std::string>& env,
                                 const std::vector<std::string>& unset,
                                 const std::vector<std::string>& extra_args = {}) {
  orv_test::child_options opt;
  opt.set_env = env;
  opt.unset_env = unset;
  std::vector<std::string> argv = {ORV_INIT_PROBE};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return run_child(argv, opt);
}

// The variable splits on ':' into sys.path exactly, keeping a directory that does not exist.
// PYTHONPATH is removed so nothing else is added, and the arguments reach sys.argv after the
// probe's path.
TEST(init_python, search_path_is_exactly_the_directories_of_the_variable) {
  auto r = run_probe({{"__OV_SYS_PATH__", tree + ":/nonexistent/second"}}, {"PYTHONPATH"},
                     {"one", "two"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "path=['" + tree + "', '/nonexistent/second']\n"
                   "argv=['" + std::string(ORV_INIT_PROBE) + "', 'one', 'two']\n"
                   "image_class=orvane.data_structures.image.Image\n");
  EXPECT_EQ(r.err, "");
}

// An empty variable gives the single entry '', so imports resolve from the working directory, here
// the tree.
TEST(init_python, an_empty_variable_gives_the_current_directory) {
  orv_test::child_options opt;
  opt.set_env = {{"__OV_SYS_PATH__", ""}};
  opt.unset_env = {"PYTHONPATH"};
  opt.working_dir = tree;  // the image module is found from the current directory
  auto r = run_child({ORV_INIT_PROBE}, opt);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "path=['']");
}

// Without the variable, a warning goes to standard error and PYTHONPATH's entry leads the
// interpreter's own path.
TEST(init_python, without_the_variable_it_warns_and_keeps_the_default_path) {
  auto r = run_probe({{"PYTHONPATH", tree}}, {"__OV_SYS_PATH__"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: user_sys_path is not set\n");
  EXPECT_NE(r.out.find("path=['" + tree + "', "), std::string::npos) << r.out;  // PYTHONPATH first
  EXPECT_NE(r.out.find("image_class=orvane.data_structures.image.Image\n"), std::string::npos);
}

// Exit 3 is the probe's code for a thrown string. The import error's last line is thrown and is
// also printed to standard error with an extra newline.
TEST(init_python, a_missing_image_module_is_reported_and_thrown_as_text) {
  auto r = run_probe({{"__OV_SYS_PATH__", "/nonexistent"}}, {"PYTHONPATH"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 3);
  const std::string text = "ImportError: No module named orvane.data_structures.image\n";
  EXPECT_EQ(r.out, "THROWN:" + text);
  EXPECT_EQ(r.err, text + "\n");
}

}  // namespace
