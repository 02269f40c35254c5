// Web names are inputs only: nothing is written, created, deleted, listed or
// changed under one, and no local path stands for it, also where a local
// folder spelled like the name exists.

#include <gtest/gtest.h>

#include <string>

#include <fileio/file_handle_pool.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "fileio_test_util.hpp"
#include "fresh_cwd.hpp"

namespace {

using namespace orvane::fileio;
using orvane_test::error_text;
using orvane_test::fresh_cwd;
using orvane_test::write_file;

TEST(WebNames, AreNeverWrittenDeletedOrListedAsLocalPaths) {
  fresh_cwd cwd;
  // The local paths that the web names read as: "http:" then "example.com".
  ASSERT_TRUE(boost::filesystem::create_directories("http:/example.com/d"));
  write_file("http:/example.com/y.txt", "kept");
  write_file("http:/example.com/d/z.txt", "kept too");
  const auto before = cwd.contents();

  for (const std::string name : {"http://example.com/x.txt", "HTTPS://example.com/x.txt"}) {
    const std::string message = error_text([&] {
      orvane::general_ofstream out(name);
      out << "never written";
      out.close();
    });
    EXPECT_NE(message.find(": a web name is read-only"), std::string::npos) << message;
  }
  EXPECT_EQ(error_text([] { orvane::general_ofstream out("http://example.com/x.txt"); }),
            "Cannot open http://example.com/x.txt: a web name is read-only");
  const std::string local = cwd.path() + "/http:/example.com/y.txt";
  EXPECT_NE(error_text([&] { copy(local, "http://example.com/c.txt"); }), "");

  EXPECT_FALSE(delete_path("http://example.com/y.txt"));
  EXPECT_FALSE(delete_path_impl("http://example.com/y.txt"));
  EXPECT_FALSE(delete_path_recursive("http://example.com/d"));
  EXPECT_FALSE(create_directory("http://example.com/new"));
  EXPECT_FALSE(change_file_mode("http://example.com/y.txt", 0777));
  EXPECT_TRUE(get_directory_listing("http://example.com").empty());
  EXPECT_TRUE(get_directory_listing("http://example.com/d").empty());
  {
    // A live ownership handle does not turn the refusal into a deferral.
    auto handle = file_handle_pool::get_instance().register_file("http://example.com/y.txt");
    EXPECT_FALSE(delete_path("http://example.com/y.txt"));
  }
  EXPECT_EQ(cwd.contents(), before);
}

}  // namespace
