// Which files an index may name: those on its own storage, decided by the
// parse of both names; and which stored names are relative to the index.
#include <gridel/columns/index_file_references.hpp>

#include <gtest/gtest.h>

namespace {

TEST(IndexFileReferences, AnIndexNamesOnlyFilesOfItsOwnStorage) {
  struct Case {
    const char* index;
    const char* referenced;
    bool allowed;
  } cases[] = {
      {"/d/t.frame_idx", "/e/x.vidx:0", true},
      {"/d/t.frame_idx", "/d/../../etc/passwd", true},
      {"/d/t.frame_idx", "rel/x.vidx", true},
      {"/d/t.frame_idx", "file:///e/x.vidx", true},
      {"/d/t.frame_idx", "cache://tmp/x.vidx:0", false},
      {"/d/t.frame_idx", "http://127.0.0.1:1/x.vidx:0", false},
      {"/d/t.frame_idx", "ftp://h/x.vidx", false},
      {"/d/t.frame_idx", "s3://KEY:SECRET:b/x.vidx:0", false},
      {"/d/t.frame_idx", "hdfs://nn:8020/x.vidx:0", false},
      {"cache://a/t.frame_idx", "cache://b/x.vidx:0", true},
      {"cache://a/t.frame_idx", "/d/x.vidx:0", false},
      {"s3://K:S:b/d/t.frame_idx", "s3://K:S:b/d/x.vidx:0", true},
      {"s3://K:S:b/d/t.frame_idx", "s3://K2:S2:b/e/x.vidx:0", true},
      {"s3://K:S:b/d/t.frame_idx", "s3://K:S:c/d/x.vidx:0", false},
      {"s3://K:S:b/d/t.frame_idx", "s3://K:S:s3.example.com/b/d/x.vidx:0", false},
      {"s3://K:S:b/d/t.frame_idx", "/d/x.vidx:0", false},
      {"s3://K:S:b/d/t.frame_idx", "http://b/d/x.vidx:0", false},
      {"hdfs://nn:8020/d/t.frame_idx", "hdfs://nn:8020/e/x.vidx:0", true},
      {"hdfs://nn:8020/d/t.frame_idx", "hdfs://nn:8021/d/x.vidx:0", false},
      {"hdfs://nn:8020/d/t.frame_idx", "hdfs://other:8020/d/x.vidx:0", false},
      {"http://h:8080/d/t.frame_idx", "http://h:8080/e/x.vidx:0", true},
      {"http://h:8080/d/t.frame_idx", "http://H:8080/e/x.vidx:0", true},
      {"http://h:8080/d/t.frame_idx", "http://h:8081/d/x.vidx:0", false},
      {"http://h:8080/d/t.frame_idx", "http://g:8080/d/x.vidx:0", false},
      {"http://h:8080/d/t.frame_idx", "/etc/passwd", false},
      {"http://h:8080/d/t.frame_idx", "cache://tmp/x.vidx", false},
      {"http://h:8080/d/t.frame_idx", "s3://K:S:h/x.vidx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " naming " + c.referenced);
    EXPECT_EQ(orvane::may_open_from_index(c.index, c.referenced), c.allowed);
  }
}

TEST(IndexFileReferences, RelativeStoredNames) {
  struct Case {
    const char* name;
    bool relative;
  } cases[] = {
      {"m_1.vidx:0", true},          {"t.vidx:0", true},
      {"sub/t.0000", true},          {"C:t.vidx:1", true},
      {"/abs/t.vidx:0", false},      {"file:///abs/t.vidx", false},
      {"cache://tmp/t.vidx:0", false}, {"s3://K:S:b/t.vidx:0", false},
      {"http://h/t.vidx:0", false},  {"hdfs://nn:8020/t.vidx:0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvane::is_relative_stored_name(c.name), c.relative);
  }
}

}  // namespace
