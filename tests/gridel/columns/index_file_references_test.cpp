// Which files an index may name: those on its own storage, decided by the
// parse of both names; and which stored names are relative to the index.
#include <gridel/columns/index_file_references.hpp>

#include <gtest/gtest.h>

#include <fileio/sanitize_url.hpp>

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

// The name checked is the name that is opened: a ":<digits>" ending is a
// column suffix only on a column address; a segment file's name is taken
// whole, so a port stays part of it.
TEST(IndexFileReferences, TheNameCheckedIsTheNameOpened) {
  using orvane::stored_reference;
  const stored_reference whole = stored_reference::whole_file;
  const stored_reference column = stored_reference::column_address;
  const stored_reference segment = stored_reference::group_segment;
  struct Case {
    const char* index;
    const char* stored;
    stored_reference how;
    bool allowed;
  } cases[] = {
      // A web index without a port: another port of its host is another
      // storage, for version-2 and version-1 segment files alike.
      {"http://127.0.0.1/t/g.vidx", "http://127.0.0.1:9000", segment, false},
      {"http://127.0.0.1/t/g.vidx", "http://127.0.0.1:9000", whole, false},
      {"http://127.0.0.1/t/g.vidx", "http://127.0.0.1:80", whole, false},
      {"http://127.0.0.1/t/g.vidx", "http://127.0.0.1/t/g.0000", segment, true},
      {"http://127.0.0.1/t/g.vidx", "http://127.0.0.1/t/g.0000", whole, true},
      {"http://127.0.0.1:9000/t/g.vidx", "http://127.0.0.1:9000", whole, true},
      {"http://127.0.0.1:9000/t/g.vidx", "http://127.0.0.1", segment, false},
      {"https://files.example.com/t/g.vidx", "https://files.example.com:8443", segment, false},
      // A table's column files: the group index file is opened without the
      // column number, and a port before a path stays.
      {"http://127.0.0.1/t/x.frame_idx", "http://127.0.0.1/t/g.vidx:3", column, true},
      {"http://127.0.0.1/t/x.frame_idx", "http://127.0.0.1:9000/t/g.vidx:0", column, false},
      {"http://127.0.0.1/t/x.frame_idx", "http://127.0.0.1:9000/t/g.vidx", column, false},
      // HDFS: the same, a port after the host is part of the name. An
      // authority followed by no path is a path on the default file system,
      // which the index without a port ("hdfs://nn/t": the path "nn/t") is on.
      {"hdfs://[::1]/t/g.vidx", "hdfs://[::1]:8020", segment, false},
      {"hdfs://[::1]/t/g.vidx", "hdfs://[::1]:8020", whole, false},
      {"hdfs://[::1]:8020/t/g.vidx", "hdfs://[::1]:8020/t/g.0000", whole, true},
      {"hdfs://nn/t/g.vidx", "hdfs://nn:8020", whole, true},
      {"hdfs://nn/t/g.vidx", "hdfs://nn:8020/t/g.0000", whole, false},
      {"hdfs://nn:8020/t/g.vidx", "hdfs://nn:8020/t/g.0000", segment, true},
      {"hdfs://nn:8020/t/x.frame_idx", "hdfs://nn:8020/t/g.vidx:1", column, true},
      {"hdfs://nn:8020/t/x.frame_idx", "hdfs://nn:8021/t/g.vidx:1", column, false},
      // Object stores: a name ending in ":<digits>" is an object of the bucket.
      {"s3://K:S:b/t/g.vidx", "s3://K:S:b/t/g.0000:5", whole, true},
      {"s3://K:S:b/t/g.vidx", "s3://K:S:b/t/g.0000", segment, true},
      {"s3://K:S:b/t/g.vidx", "s3://K:S:c/t/g.0000", whole, false},
      {"s3://K:S:b/t/g.vidx", "/t/g.0000", whole, false},
      {"s3://K:S:b/t/x.frame_idx", "s3://K:S:b/t/g.vidx:0", column, true},
      // Local and in-memory indexes: version-1 segment references to other
      // storages are refused as version-2 ones are.
      {"/d/g.vidx", "/e/g.0000:3", whole, true},
      {"/d/g.vidx", "/d/g.0000", segment, true},
      {"/d/g.vidx", "http://127.0.0.1:9000", whole, false},
      {"/d/g.vidx", "hdfs://nn:8020", whole, false},
      {"/d/g.vidx", "cache://tmp/g.0000", whole, false},
      {"/d/g.vidx", "s3://K:S:b/g.0000", whole, false},
      {"/d/g.vidx", " http://127.0.0.1:9000/g.0000", segment, false},
      {"cache://a/g.vidx", "cache://a/g.0000", segment, true},
      {"cache://a/g.vidx", "cache://a/g.0000", whole, true},
      {"cache://a/g.vidx", "/d/g.0000", whole, false},
      {"cache://a/x.frame_idx", "cache://a/g.vidx:0", column, true},
      {"cache://a/x.frame_idx", "http://127.0.0.1:9000/g.vidx:0", column, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " naming " + c.stored + " opened as " +
                 orvane::opened_file_name(c.stored, c.how));
    EXPECT_EQ(orvane::may_open_from_index(c.index, orvane::opened_file_name(c.stored, c.how)),
              c.allowed);
    bool refused = false;
    try {
      orvane::check_index_reference(c.index, c.stored, c.how, "Segment file", "the index");
    } catch (const std::string& message) {
      refused = true;
      EXPECT_EQ(message, "Segment file " + orvane::sanitize_url(c.stored) +
                             " named by the index lies outside the storage of its index");
    }
    EXPECT_EQ(refused, !c.allowed);
  }
}

TEST(IndexFileReferences, OnlyAColumnAddressLosesItsSuffix) {
  using orvane::stored_reference;
  struct Case {
    const char* stored;
    stored_reference how;
    const char* opened;
  } cases[] = {
      {"/d/g.vidx:3", stored_reference::column_address, "/d/g.vidx"},
      {"  /d/g.vidx:3  ", stored_reference::column_address, "/d/g.vidx"},
      {"/d/g.vidx", stored_reference::column_address, "/d/g.vidx"},
      {"http://h:9000", stored_reference::column_address, "http://h"},
      {"http://h:9000", stored_reference::whole_file, "http://h:9000"},
      {"http://h:9000", stored_reference::group_segment, "http://h:9000"},
      {"/d/g.0000:7", stored_reference::group_segment, "/d/g.0000:7"},
      // A version-2 segment name is read back through its column address,
      // which drops white space before it, as the block manager opens it.
      {" /d/g.0000", stored_reference::group_segment, "/d/g.0000"},
      {" /d/g.0000", stored_reference::whole_file, " /d/g.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(orvane::opened_file_name(c.stored, c.how), c.opened);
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
