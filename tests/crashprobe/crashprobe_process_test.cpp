// crashprobe under the real python2.7: each script runs in a process of its
// own, since both functions end the process that calls them.
#include <gtest/gtest.h>

#include <csignal>

#include "rowcaster/child_process.hpp"

namespace {

orv_test::child_result run_python(const std::string& script) {
  orv_test::child_options opt;
  // PYTHONPATH points at the built Python tree so that the interpreter imports the crashprobe
  // module under test.
  opt.set_env["PYTHONPATH"] = ORV_PYTHON_TREE;
  return orv_test::run_child({ORV_PYTHON27, "-c", script}, opt);
}

TEST(crashprobe, module_holds_the_two_functions_and_its_attributes) {
  // Only names that do not start with "__" are listed, plus __test__ and __builtins__, so the
  // expected list shows exactly the two functions beyond those.
  auto r = run_python(
      "import orvane.natext.crashprobe as c\n"
      "print sorted(k for k in c.__dict__ if not k.startswith('__') or k in ('__test__', '__builtins__'))\n"
      "print c.__name__, c.bad_memory_access_fun.__module__, c.force_exit_fun.__module__\n"
      "print c.__test__, c.__builtins__ is __import__('__builtin__')\n"
      "print c.force_exit_fun.__doc__, c.bad_memory_access_fun.__doc__, c.__doc__\n");
  // ASSERT, because the exit status has meaning only when the process ended by exiting.
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "['__builtins__', '__test__', 'bad_memory_access_fun', 'force_exit_fun']\n"
            "orvane.natext.crashprobe orvane.natext.crashprobe orvane.natext.crashprobe\n"
            "{} True\n"
            "None None None\n");
  EXPECT_EQ(r.err, "");  // no version warning under the interpreter it was built for
}

TEST(crashprobe, force_exit_ends_with_status_zero_skipping_finally_and_flushing_stdio) {
  // Standard output is a pipe, so the C library holds both writes in its
  // buffer until exit flushes it.
  auto r = run_python(
      "import sys, atexit\n"
      "import orvane.natext.crashprobe as c\n"
      "atexit.register(lambda: sys.stdout.write('ATEXIT'))\n"
      "sys.stdout.write('before ')\n"
      "print 'exit'\n"
      "try:\n"
      "    c.force_exit_fun()\n"
      "finally:\n"
      "    print 'FINALLY'\n"
      "print 'AFTER'\n");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 0);
  // FINALLY, AFTER and ATEXIT never appear: the process ends inside the call, without running the
  // finally block or Python's exit handlers, yet the text already buffered still reaches the pipe.
  EXPECT_EQ(r.out, "before exit\n");
  EXPECT_EQ(r.err, "");
}

TEST(crashprobe, bad_memory_access_ends_the_process_by_sigsegv) {
  auto r = run_python(
      "import orvane.natext.crashprobe as c\n"
      "try:\n"
      "    c.bad_memory_access_fun()\n"
      "except BaseException as e:\n"
      "    print 'RAISED', e\n"
      "print 'AFTER'\n");
  // Killed by a signal, so the except block never runs, and neither RAISED nor AFTER is printed.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.term_signal, SIGSEGV);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(crashprobe, an_argument_gives_the_argument_count_error_and_ends_nothing) {
  struct named_case {
    const char* fn;
  } cases[] = {{"force_exit_fun"}, {"bad_memory_access_fun"}};
  // The same check runs for both functions, and the case name labels any failure.
  for (auto& c : cases) {
    SCOPED_TRACE(c.fn);
    auto r = run_python(std::string("import orvane.natext.crashprobe as c\n"
                                    "try:\n"
                                    "    c.") +
                        c.fn +
                        "(1)\n"
                        "except TypeError as e:\n"
                        "    print e\n"
                        "print 'still here'\n");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The TypeError is caught and "still here" is printed, so passing an argument ends neither the
    // process nor the script.
    EXPECT_EQ(r.out, std::string(c.fn) + "() takes no arguments (1 given)\nstill here\n");
  }
}

}  // namespace
