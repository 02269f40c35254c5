// Names of a table's files are joined to the path its parse reads: behind a
// web name's query, at the end of every other name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <fileio/fs_utils.hpp>
#include <fileio/location_join.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>

namespace {

using namespace orvane::fileio;

struct join_case {
  const char* base;
  const char* joined;    // join_file_name(base, "f.ini")
  const char* appended;  // append_to_file_name(base, ".frame_idx")
  const char* directory;
  const char* leaf;
};

std::ostream& operator<<(std::ostream& out, const join_case& c) { return out << c.base; }

class FileNameJoin : public ::testing::TestWithParam<join_case> {};

TEST_P(FileNameJoin, JoinsAtThePathEndAndTakesApartAgain) {
  const join_case& c = GetParam();
  EXPECT_EQ(join_file_name(c.base, "f.ini"), c.joined);
  EXPECT_EQ(append_to_file_name(c.base, ".frame_idx"), c.appended);
  EXPECT_EQ(directory_of_file_name(c.base), c.directory);
  EXPECT_EQ(leaf_of_file_name(c.base), c.leaf);
  // The inverses undo the join.
  EXPECT_EQ(directory_of_file_name(c.joined), c.base);
  EXPECT_EQ(leaf_of_file_name(c.joined), "f.ini");
  EXPECT_EQ(leaf_in_directory(c.base, c.joined), "f.ini");
  EXPECT_EQ(get_dirname(c.joined), c.base);
  EXPECT_EQ(get_filename(c.joined), "f.ini");
  // A member prefix stored relative to its index's directory reads back.
  const std::string prefix = join_file_name(c.base, "m_1f");
  EXPECT_EQ(make_relative_path(c.base, prefix), "m_1f");
  EXPECT_EQ(make_absolute_path(c.base, "m_1f"), prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileNameJoin,
    ::testing::Values(
        // '?' and '#' are ordinary characters of a local path, a "file://"
        // name, an in-memory name, an object name and an HDFS path.
        join_case{"/data/t", "/data/t/f.ini", "/data/t.frame_idx", "/data", "t"},
        join_case{"rel", "rel/f.ini", "rel.frame_idx", "rel", "rel"},
        join_case{"/data/t?a=1#b", "/data/t?a=1#b/f.ini", "/data/t?a=1#b.frame_idx", "/data",
                  "t?a=1#b"},
        join_case{"file:///data/t?a#b", "file:///data/t?a#b/f.ini", "file:///data/t?a#b.frame_idx",
                  "file:///data", "t?a#b"},
        join_case{"cache://tmp/t?a#b", "cache://tmp/t?a#b/f.ini", "cache://tmp/t?a#b.frame_idx",
                  "cache://tmp", "t?a#b"},
        join_case{"s3://AK:SK:bkt/d/t?a=1#b", "s3://AK:SK:bkt/d/t?a=1#b/f.ini",
                  "s3://AK:SK:bkt/d/t?a=1#b.frame_idx", "s3://AK:SK:bkt/d", "t?a=1#b"},
        join_case{"hdfs://nn:8020/t?a#b", "hdfs://nn:8020/t?a#b/f.ini",
                  "hdfs://nn:8020/t?a#b.frame_idx", "hdfs://nn:8020", "t?a#b"},
        join_case{"hdfs:///d/t?a", "hdfs:///d/t?a/f.ini", "hdfs:///d/t?a.frame_idx", "hdfs:///d",
                  "t?a"},
        join_case{"hdfs://nn/t#a", "hdfs://nn/t#a/f.ini", "hdfs://nn/t#a.frame_idx", "hdfs://nn",
                  "t#a"},
        // A web name's query follows its path.
        join_case{"http://h/t", "http://h/t/f.ini", "http://h/t.frame_idx", "http://h", "t"},
        join_case{"http://h/t?token=abc", "http://h/t/f.ini?token=abc",
                  "http://h/t.frame_idx?token=abc", "http://h?token=abc", "t"},
        join_case{"http://127.0.0.1:8000/d/t?token=abc&x=1",
                  "http://127.0.0.1:8000/d/t/f.ini?token=abc&x=1",
                  "http://127.0.0.1:8000/d/t.frame_idx?token=abc&x=1",
                  "http://127.0.0.1:8000/d?token=abc&x=1", "t"},
        join_case{"HTTPS://u:pw@h:443/t/m_1f?k=v/w:5", "HTTPS://u:pw@h:443/t/m_1f/f.ini?k=v/w:5",
                  "HTTPS://u:pw@h:443/t/m_1f.frame_idx?k=v/w:5", "HTTPS://u:pw@h:443/t?k=v/w:5",
                  "m_1f"},
        join_case{"http://[::1]:8080/t?", "http://[::1]:8080/t/f.ini?",
                  "http://[::1]:8080/t.frame_idx?", "http://[::1]:8080?", "t"}));

TEST(FileNameJoin, AWebNameWithAFragmentNamesNoFile) {
  for (const std::string base : {"http://h/t#frag", "http://h:8000/t?token=abc#frag",
                                 "https://h/t#", "ftp://h/t/#x"}) {
    for (int append = 0; append < 2; ++append) {
      try {
        if (append) {
          append_to_file_name(base, ".frame_idx");
        } else {
          join_file_name(base, "dir_archive.ini");
        }
        ADD_FAILURE() << base << " was joined";
      } catch (const open_failure& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open " + orvane::sanitize_url(base) + ": a fragment (#...) names no file")
            << base;
        EXPECT_EQ(e.reason(), "a fragment (#...) names no file");
      }
    }
  }
}

TEST(FileNameJoin, TrailingSlashesGoFromThePathEnd) {
  EXPECT_EQ(without_trailing_slashes("/d//"), "/d");
  EXPECT_EQ(without_trailing_slashes("hdfs://"), "hdfs://");
  EXPECT_EQ(without_trailing_slashes("hdfs:///"), "hdfs://");
  EXPECT_EQ(without_trailing_slashes("s3://A:S:b/t/"), "s3://A:S:b/t");
  EXPECT_EQ(without_trailing_slashes("/d/t?/"), "/d/t?");
  EXPECT_EQ(without_trailing_slashes("http://h/t//?k=v/"), "http://h/t?k=v/");
}

TEST(FileNameJoin, OnlyANameDirectlyInTheDirectoryHasALeafThere) {
  EXPECT_EQ(leaf_in_directory("/d/", "/d/x"), "x");
  EXPECT_EQ(leaf_in_directory("/d", "/d/x/y"), "");
  EXPECT_EQ(leaf_in_directory("/d", "/dx"), "");
  EXPECT_EQ(leaf_in_directory("http://h/t?k=v", "http://h/t/m_1?k=v"), "m_1");
  // Another query is another name.
  EXPECT_EQ(leaf_in_directory("http://h/t?k=v", "http://h/t/m_1?k=w"), "");
  EXPECT_EQ(leaf_in_directory("http://h/t?k=v", "http://h/t/m_1"), "");
}

TEST(FileNameJoin, NamesOutsideTheRootStayWhole) {
  EXPECT_EQ(make_relative_path("http://h/t?k=v", "http://h/t/m_1?k=w"), "http://h/t/m_1?k=w");
  EXPECT_EQ(make_relative_path("http://h/t?k=v", "http://h/u/m_1?k=v"), "http://h/u/m_1?k=v");
  EXPECT_EQ(make_absolute_path("http://h/t?k=v", "s3://A:S:b/m_1"), "s3://A:S:b/m_1");
  EXPECT_EQ(make_absolute_path("http://h/t/?k=v", "m_1"), "http://h/t/m_1?k=v");
}

}  // namespace
