// Names an index stores relative to itself are taken against the path of the
// index's name: behind a web name's query they join its path, while '?' and
// '#' stay ordinary characters of every other name.
#include <gtest/gtest.h>

#include <string>

#include <gridel/columns/vellis_index_file.hpp>

using namespace orvane;

namespace {

TEST(IndexFileWebNames, SegmentNamesJoinThePathBeforeTheQuery) {
  const std::string index = "http://127.0.0.1:8000/t/m_1f.vidx?token=abc";
  const std::string dir = index_directory_of(index);
  EXPECT_EQ(dir, "http://127.0.0.1:8000/t?token=abc");
  EXPECT_EQ(resolve_against_directory(dir, "m_1f.0000"),
            "http://127.0.0.1:8000/t/m_1f.0000?token=abc");
  EXPECT_EQ(relative_to_directory(dir, "http://127.0.0.1:8000/t/m_1f.0000?token=abc"), "m_1f.0000");
  // Another query, another path: not beside the index.
  EXPECT_EQ(relative_to_directory(dir, "http://127.0.0.1:8000/t/m_1f.0000?token=x"),
            "http://127.0.0.1:8000/t/m_1f.0000?token=x");
  EXPECT_EQ(resolve_against_directory(dir, "/other/g"), "/other/g");
}

TEST(IndexFileWebNames, OtherNamesKeepTheirQuestionMarksInThePath) {
  for (const std::string dir : {"/data/t?x#y", "cache://tmp/t?x", "hdfs://nn:8020/t?x#y",
                                "s3://AK:SK:bkt/t?x#y", "file:///data/t?x"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(index_directory_of(dir + "/g.vidx"), dir);
    EXPECT_EQ(resolve_against_directory(dir, "g.0000"), dir + "/g.0000");
    EXPECT_EQ(relative_to_directory(dir, dir + "/g.0000"), "g.0000");
  }
}

}  // namespace
