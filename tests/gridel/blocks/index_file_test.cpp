/*
 * Tests the vellis index file reader and writer. They cover how a name with a ":column" suffix is
 * split, and how segment paths are stored relative to the index's directory and resolved back.
 * They also cover the exact JSON bytes written for version 2 and the ini bytes written for version
 * 1, and how each reads back as one column or as a group. Malformed, oversized and non-regular
 * index files must be refused with exact messages, and so must inconsistent information handed to
 * the writer. error_text turns any thrown string, C string or standard exception into text, so
 * each refusal is compared whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ios>
#include <string>

#include <fileio/fileio_constants.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <gridel/columns/vellis_index_file.hpp>

#include "block_test_util.hpp"

using namespace orvane;
using blocks_test::read_file;
using blocks_test::scratch_dir;
using blocks_test::write_file;

namespace {

// Gives the thrown std::string or C string as is, a std::exception as "std::exception: " plus its
// what(), and "no error" when fn returns; any other thrown type passes through.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "no error";
}

// One segment file sits inside dir and one at an absolute path elsewhere, so a write shows both
// the relative and the kept form. Column 0 has metadata and an empty content type; column 1 has no
// metadata and sizes {0, 1}.
group_index_file_information two_column_group(const std::string& dir) {
  group_index_file_information g;
  g.group_index_file = dir + "/g.vidx";
  g.version = 2;
  g.nsegments = 2;
  g.segment_files = {dir + "/g.0000", "/other/g.0001"};
  g.columns.resize(2);
  g.columns[0].content_type = "";
  g.columns[0].metadata = {{"__type__", "0"}, {"a.b", "c"}};
  g.columns[0].segment_sizes = {3, 4};
  g.columns[1].content_type = "x";
  g.columns[1].segment_sizes = {0, 1};
  return g;
}

}  // namespace

TEST(IndexFile, ParseSegmentFilename) {
  // NONE, size_t(-1), is the column expected when no suffix is taken as a column.
  const size_t NONE = size_t(-1);
  struct Case {
    const char* name;
    const char* file;
    size_t column;
  } cases[] = {
      {"a.vidx:3", "a.vidx", 3},
      {"  a.vidx:2  ", "a.vidx", 2},
      {"a.vidx", "a.vidx", NONE},
      {"a.vidx:", "a.vidx", 0},
      {"a.vidx:x2", "a.vidx:x2", NONE},
      {"a.vidx:-1", "a.vidx", NONE},
      {"a.vidx: +7", "a.vidx", 7},
      {"a.vidx:99999999999999999999", "a.vidx:99999999999999999999", NONE},
      {"s3://bucket/a.vidx", "s3://bucket/a.vidx", NONE},
      {"hdfs://host:9000/dir/a.vidx", "hdfs://host:9000/dir/a.vidx", NONE},
      {"cache://tmp/5.0000:12", "cache://tmp/5.0000", 12},
  };
  // As the table expects: an empty suffix gives column 0, and blanks around the name and a "+"
  // sign are accepted. "x2" and a 20-digit number leave the whole name unsplit, while "-1" is
  // stripped yet gives NONE. Colons inside a scheme or a host:port are not split.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_v2_segment_filename(c.name);
    EXPECT_EQ(r.first, c.file);
    EXPECT_EQ(r.second, c.column);
  }
}

TEST(IndexFile, PathRules) {
  struct Case {
    const char* dir;
    const char* name;
    const char* stored;
  } cases[] = {
      {"/data/t", "/data/t/g.0000", "g.0000"},
      {"/data/t", "/other/g.0001", "/other/g.0001"},
      {"/data/t", "/data/tx/g.0000", "/data/tx/g.0000"},
      {"/data/t", "/data/t//g.0000", "g.0000"},
      {"cache://tmp", "cache://tmp/5.0000", "5.0000"},
      {"", "g.0000", "g.0000"},
  };
  // Only a name inside dir after a separator becomes relative: "/data/tx/g.0000" shares the text
  // "/data/t" but stays whole. A doubled slash still gives "g.0000", and an empty dir leaves the
  // name unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relative_to_directory(c.dir, c.name), c.stored);
  }
  // Relative names are joined with "/". Absolute paths and anything with "://" are kept, and
  // "C:g.0000" is joined as a relative name. An empty directory leaves the name alone.
  EXPECT_EQ(resolve_against_directory("/data/t", "g.0000"), "/data/t/g.0000");
  EXPECT_EQ(resolve_against_directory("/data/t", "/other/g"), "/other/g");
  EXPECT_EQ(resolve_against_directory("/data/t", "s3://b/g"), "s3://b/g");
  EXPECT_EQ(resolve_against_directory("/data/t", "x://y"), "x://y");
  EXPECT_EQ(resolve_against_directory("/data/t", "file:///g"), "file:///g");
  EXPECT_EQ(resolve_against_directory("/data/t", "C:g.0000"), "/data/t/C:g.0000");
  EXPECT_EQ(resolve_against_directory("", "g.0000"), "g.0000");
  EXPECT_EQ(resolve_against_directory("cache://tmp", "5.0000"), "cache://tmp/5.0000");
  // The directory is everything before the last slash, or "" when there is none.
  EXPECT_EQ(index_directory_of("cache://tmp/5.vidx"), "cache://tmp");
  EXPECT_EQ(index_directory_of("g.vidx"), "");
}

TEST(IndexFile, GroupJsonBytesAndReadBack) {
  scratch_dir dir("idx_json");
  group_index_file_information g = two_column_group(dir.path);
  write_array_group_index_file(g.group_index_file, g);
  // Four-space indentation, every number written as a quoted string, and "/" escaped as "\/".
  // Positions are four-digit keys, the file inside the directory is stored as "g.0000", and column
  // 1, having no metadata, writes no metadata member.
  const std::string expected =
      "{\n"
      "    \"vellis\": {\n"
      "        \"version\": \"2\",\n"
      "        \"num_segments\": \"2\"\n"
      "    },\n"
      "    \"segment_files\": {\n"
      "        \"0000\": \"g.0000\",\n"
      "        \"0001\": \"\\/other\\/g.0001\"\n"
      "    },\n"
      "    \"columns\": [\n"
      "        {\n"
      "            \"content_type\": \"\",\n"
      "            \"metadata\": {\n"
      "                \"__type__\": \"0\",\n"
      "                \"a.b\": \"c\"\n"
      "            },\n"
      "            \"segment_sizes\": {\n"
      "                \"0000\": \"3\",\n"
      "                \"0001\": \"4\"\n"
      "            }\n"
      "        },\n"
      "        {\n"
      "            \"content_type\": \"x\",\n"
      "            \"segment_sizes\": {\n"
      "                \"0000\": \"0\",\n"
      "                \"0001\": \"1\"\n"
      "            }\n"
      "        }\n"
      "    ]\n"
      "}\n";
  EXPECT_EQ(read_file(g.group_index_file), expected);

  // Reading back resolves "g.0000" against the index's directory and leaves "/other/g.0001" as
  // stored.
  group_index_file_information back = read_array_group_index_file(g.group_index_file);
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.nsegments, 2u);
  EXPECT_EQ(back.segment_files, (std::vector<std::string>{dir.path + "/g.0000", "/other/g.0001"}));
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_EQ(back.columns[0].metadata, g.columns[0].metadata);
  // Each column's segment files and index_file carry its ":column" suffix, e.g. column 1 gives
  // ".../g.0000:1".
  EXPECT_EQ(back.columns[1].segment_files,
            (std::vector<std::string>{dir.path + "/g.0000:1", "/other/g.0001:1"}));
  EXPECT_EQ(back.columns[1].index_file, g.group_index_file + ":1");
  EXPECT_EQ(back.columns[1].content_type, "x");
  EXPECT_EQ(back.columns[1].segment_sizes, (std::vector<size_t>{0, 1}));
  // Version 2 columns read back with block size 0.
  EXPECT_EQ(back.columns[1].block_size, 0u);

  // With no suffix, read_index_file reads column 0, and its index_file gains ":0".
  index_file_information c0 = read_index_file(g.group_index_file);
  EXPECT_EQ(c0.index_file, g.group_index_file + ":0");
  index_file_information c1 = read_index_file(g.group_index_file + ":1");
  EXPECT_EQ(c1.content_type, "x");
  // Column 2 of a two-column group is refused with the column-does-not-exist message.
  EXPECT_EQ(error_text([&] { read_index_file(g.group_index_file + ":2"); }),
            "column does not exist in vellis index file at " + g.group_index_file + ":2");
}

TEST(IndexFile, EmptyGroupWritesNoSegmentMembers) {
  scratch_dir dir("idx_empty");
  group_index_file_information g;
  g.group_index_file = dir.file("e.vidx");
  g.version = 2;
  // With no segments and no columns, the writer leaves out segment_files and writes columns as an
  // empty string, which reads back as an empty group.
  write_array_group_index_file(g.group_index_file, g);
  EXPECT_EQ(read_file(g.group_index_file),
            "{\n    \"vellis\": {\n        \"version\": \"2\",\n        \"num_segments\": \"0\"\n"
            "    },\n    \"columns\": \"\"\n}\n");
  group_index_file_information back = read_array_group_index_file(g.group_index_file);
  EXPECT_TRUE(back.columns.empty());
  EXPECT_TRUE(back.segment_files.empty());
  // A group with no columns has no column 0 to read.
  EXPECT_EQ(error_text([&] { read_index_file(g.group_index_file); }),
            "column does not exist in vellis index file at " + g.group_index_file);
}

TEST(IndexFile, Version1IniBytesAndReadBack) {
  scratch_dir dir("idx_ini");
  index_file_information info;
  info.version = 1;
  info.nsegments = 2;
  info.block_size = 65536;
  info.content_type = "";
  info.metadata = {{"__type__", "2"}};
  info.segment_sizes = {3, 4};
  info.segment_files = {dir.file("v.0000"), "/abs/v.0001"};
  const std::string name = dir.file("v.vidx");
  write_index_file(name, info);
  // The sections come in order vellis, metadata, segment_sizes, segment_files. The file inside the
  // directory is stored as "v.0000", and the absolute one is kept.
  EXPECT_EQ(read_file(name),
            "[vellis]\nversion=1\nnum_segments=2\ncontent_type=\nblock_size=65536\n"
            "[metadata]\n__type__=2\n"
            "[segment_sizes]\n0000=3\n0001=4\n"
            "[segment_files]\n0000=v.0000\n0001=/abs/v.0001\n");
  // The relative name resolves back, so segment_files equals what was written.
  index_file_information back = read_v1_index_file(name);
  EXPECT_EQ(back.index_file, name);
  EXPECT_EQ(back.segment_files, info.segment_files);
  EXPECT_EQ(back.metadata, info.metadata);
  EXPECT_EQ(back.block_size, 65536u);

  // Read as a group: one column without a column suffix.
  group_index_file_information g = read_array_group_index_file(name);
  // A version 1 file read as a group gives one column whose index_file has no suffix, while a ":0"
  // suffix still reads that column.
  EXPECT_EQ(g.version, 1);
  ASSERT_EQ(g.columns.size(), 1u);
  EXPECT_EQ(g.columns[0].index_file, name);
  EXPECT_EQ(read_index_file(name + ":0").segment_sizes, info.segment_sizes);
}

TEST(IndexFile, UnquotedJsonNumbersRead) {
  scratch_dir dir("idx_unquoted");
  const std::string name = dir.file("u.vidx");
  // Version, counts and sizes are bare JSON numbers here, not the quoted strings the writer emits.
  write_file(name,
             "{\"vellis\": {\"version\": 2, \"num_segments\": 1},"
             " \"segment_files\": {\"0000\": \"u.0000\"},"
             " \"columns\": [{\"content_type\": \"\", \"segment_sizes\": {\"0000\": 5}}]}");
  index_file_information c = read_index_file(name);
  EXPECT_EQ(c.segment_sizes, (std::vector<size_t>{5}));
  // The stored "u.0000" resolves against the directory and gains column 0's suffix.
  EXPECT_EQ(c.segment_files, (std::vector<std::string>{dir.file("u.0000") + ":0"}));
}

TEST(IndexFile, ReadErrors) {
  scratch_dir dir("idx_err");
  // Every case overwrites the same bad.vidx, so expected messages are built from that one name.
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // "" = the parse message
  } cases[] = {
      {"not an index", "\x01\x02 garbage [[[", ""},
      {"version 3", "{\"vellis\": {\"version\": \"3\", \"num_segments\": \"0\"}, \"columns\": \"\"}",
       "Invalid version number. got 3 in vellis index file <file>"},
      {"version not a whole number",
       "{\"vellis\": {\"version\": \"+2\", \"num_segments\": \"0\"}, \"columns\": \"\"}", ""},
      {"column type past the kinds",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"0\"},"
       " \"columns\": [{\"metadata\": {\"__type__\": \"9\"}}]}",
       "Invalid column type \"9\" stored under __type__ in vellis index file <file>"},
      {"segment file on another storage",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0000\": \"http://127.0.0.1:1/a\"},"
       " \"columns\": [{\"segment_sizes\": {\"0000\": \"1\"}}]}",
       "Segment file http://127.0.0.1:1/a named by vellis index file <file> lies outside the "
       "storage of its index"},
      {"version 0 ini", "[vellis]\nversion=0\nnum_segments=0\nblock_size=1\n", "Invalid version number. got 0 in vellis index file <file>"},
      {"missing num_segments", "{\"vellis\": {\"version\": \"2\"}, \"columns\": \"\"}", ""},
      {"huge segment count",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1000000000000\"},"
       " \"segment_files\": {\"0000\": \"a\"}, \"columns\": \"\"}",
       "Malformed index_file_information. nsegments mismatch in vellis index file "},
      {"column sizes short",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"2\"},"
       " \"segment_files\": {\"0000\": \"a\", \"0001\": \"b\"},"
       " \"columns\": [{\"segment_sizes\": {\"0000\": \"1\"}}]}",
       "Malformed index_file_information. nsegments mismatch in vellis index file "},
      {"sequence id out of range",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0007\": \"a\"}, \"columns\": \"\"}",
       "Invalid ID in segment_files section of vellis index file <file>: key \"0007\" is not a "
       "decimal number below 1"},
      {"damaged sequence key, v1",
       "[vellis]\nversion=1\nnum_segments=2\nblock_size=1\n[segment_sizes]\n0000=1\n000:=2\n"
       "[segment_files]\n0000=a\n0001=b\n",
       "Invalid ID in segment_sizes section of vellis index file <file>: key \"000:\" is not a "
       "decimal number below 2"},
      {"v1 without block_size", "[vellis]\nversion=1\nnum_segments=0\n", ""},
      {"nesting past the JSON reader's stack", std::string(100000, '['), ""},
      {"nesting inside a column's content_type",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"0\"},"
       " \"columns\": [{\"content_type\": " + std::string(100000, '[') + "\"x\"" +
           std::string(100000, ']') + "}]}",
       ""},
      {"duplicate key",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0000\": \"a\", \"0000\": \"a\"}, \"columns\": \"\"}",
       "Duplicate key \"0000\" in vellis index file "},
      {"duplicate top-level member",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"0\"}, \"columns\": \"\","
       " \"columns\": [{\"content_type\": \"\"}]}",
       "Duplicate key \"columns\" in vellis index file "},
      {"two keys for one position",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"2\"},"
       " \"segment_files\": {\"0000\": \"a\", \"0\": \"a\"}, \"columns\": \"\"}",
       "Position 0 appears twice in the segment_files section of vellis index file "},
      {"negative segment size",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0000\": \"a\"},"
       " \"columns\": [{\"segment_sizes\": {\"0000\": \"-1\"}}]}",
       "Invalid segment size \"-1\" in vellis index file "},
      {"negative segment size, v1",
       "[vellis]\nversion=1\nnum_segments=1\nblock_size=1\n[segment_sizes]\n0000=-1\n"
       "[segment_files]\n0000=a\n",
       "Invalid segment size \"-1\" in vellis index file "},
      {"segment size past 64 bits",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0000\": \"a\"},"
       " \"columns\": [{\"segment_sizes\": {\"0000\": \"18446744073709551616\"}}]}",
       "Invalid segment size \"18446744073709551616\" in vellis index file "},
      {"negative segment count",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"-1\"}, \"columns\": \"\"}",
       "Invalid segment count \"-1\" in vellis index file "},
      {"NUL inside a segment file name",
       "{\"vellis\": {\"version\": \"2\", \"num_segments\": \"1\"},"
       " \"segment_files\": {\"0000\": \"a\\u0000b\"},"
       " \"columns\": [{\"segment_sizes\": {\"0000\": \"1\"}}]}",
       "A segment file name holds a NUL character in vellis index file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("bad.vidx");
    write_file(name, c.content);
    // A message ending in a blank names the file next; "<file>" stands for it.
    std::string expected =
        c.message.empty() ? "Unable to parse vellis index file " + name : c.message;
    if (expected.back() == ' ') expected += name;
    const size_t file_at = expected.find("<file>");
    if (file_at != std::string::npos) expected.replace(file_at, 6, name);
    EXPECT_EQ(error_text([&] { read_index_file(name); }), expected);
  }
  // A file that does not exist is refused with the open message by both readers.
  EXPECT_EQ(error_text([&] { read_index_file(dir.file("missing.vidx")); }),
            "Unable to open vellis index file at " + dir.file("missing.vidx"));
  EXPECT_EQ(error_text([&] { read_v1_index_file(dir.file("missing.vidx")); }),
            "Unable to open vellis index file at " + dir.file("missing.vidx"));
  // A name cut at a NUL would open another file (or another column).
  const std::string good = dir.file("good.vidx");
  // This minimal ini reads without error, so the refusals below come only from the NUL in the
  // address.
  write_file(good, "[vellis]\nversion=1\nnum_segments=0\nblock_size=1\n");
  ASSERT_EQ(error_text([&] { read_index_file(good); }), "no error");
  // One address has the NUL before the ":1" suffix and one after it. The message names the address
  // only up to the NUL, e.g. the first gives good.vidx's path alone.
  for (const std::string& address : {good + std::string(1, '\0') + ":1",
                                     good + ":1" + std::string(1, '\0') + "x"}) {
    EXPECT_EQ(error_text([&] { read_index_file(address); }),
              "A column file name holds a NUL character: " + address.substr(0, address.find('\0')));
  }
}

// Index files are read whole: anything but a bounded regular file is refused
// before it is read.
TEST(IndexFile, OnlyBoundedRegularFilesAreRead) {
  // Neither a FIFO nor a symbolic link to /dev/zero counts as a regular file, and both get the
  // same refusal.
  scratch_dir dir("idx_bounded");
  const std::string fifo = dir.file("fifo.vidx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.file("zero.vidx");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& name : {fifo, zero}) {
    EXPECT_EQ(error_text([&] { read_index_file(name); }),
              "Index file " + name + " is not a regular file");
  }

  const std::string large = dir.file("large.vidx");
  write_file(large, "[vellis]\nversion=1\nnum_segments=0\nblock_size=1\n");
  ASSERT_EQ(error_text([&] { read_index_file(large); }), "no error");
  // The limit is a process-wide variable, so the ini above is first read at the normal limit and
  // then at 16 bytes, then restored for what follows.
  const int64_t saved = fileio::FILEIO_MAX_INDEX_FILE_SIZE;
  fileio::FILEIO_MAX_INDEX_FILE_SIZE = 16;
  EXPECT_EQ(error_text([&] { read_index_file(large); }),
            "Index file " + large + " is larger than 16 bytes (ORVANE_FILEIO_MAX_INDEX_FILE_SIZE)");
  // Storage without a size up front is cut off while it is read.
  const std::string cached = "cache://tmp/idx_bounded_large.vidx";
  {
    // The inner scope ends the writer before the cached file is read.
    general_ofstream out(cached);
    out << "[vellis]\nversion=1\nnum_segments=0\nblock_size=1\n";
  }
  EXPECT_EQ(error_text([&] { read_index_file(cached); }),
            "Index file " + cached + " is larger than 16 bytes (ORVANE_FILEIO_MAX_INDEX_FILE_SIZE)");
  fileio::FILEIO_MAX_INDEX_FILE_SIZE = saved;
  EXPECT_EQ(error_text([&] { read_index_file(cached); }), "no error");
  fileio::delete_path(cached);
}

TEST(IndexFile, WriteErrors) {
  scratch_dir dir("idx_werr");
  index_file_information info;
  info.version = 1;
  info.nsegments = 2;
  info.segment_sizes = {1};
  info.segment_files = {"a", "b"};
  // Two segments with one size is refused with the exact mismatch message.
  EXPECT_EQ(error_text([&] { write_index_file(dir.file("w.vidx"), info); }),
            "Malformed index_file_information. nsegments mismatch");
  group_index_file_information g = two_column_group(dir.path);
  g.version = 3;
  // Version 3 and a column whose sizes are shorter than nsegments are both refused by the writer.
  EXPECT_NE(error_text([&] { write_array_group_index_file(dir.file("w.vidx"), g); }), "no error");
  g = two_column_group(dir.path);
  g.columns[1].segment_sizes.pop_back();
  EXPECT_NE(error_text([&] { write_array_group_index_file(dir.file("w.vidx"), g); }), "no error");
  // A group of version 1 is one ini column.
  g = two_column_group(dir.path);
  g.version = 1;
  // A version 1 group with two columns is refused.
  EXPECT_NE(error_text([&] { write_array_group_index_file(dir.file("w.vidx"), g); }), "no error");
  // One column given its own version, segment count and files is written as ini and reads back as
  // version 1.
  g.columns.resize(1);
  g.columns[0].version = 1;
  g.columns[0].nsegments = 2;
  g.columns[0].segment_files = g.segment_files;
  write_array_group_index_file(dir.file("w1.vidx"), g);
  EXPECT_EQ(read_index_file(dir.file("w1.vidx")).version, 1);
}

TEST(IndexFile, CacheNamesAreResolved) {
  group_index_file_information g;
  g.group_index_file = "cache://tmp/blocks_idx_5.vidx";
  g.version = 2;
  g.nsegments = 1;
  g.segment_files = {"cache://tmp/blocks_idx_5.0000"};
  g.columns.resize(1);
  g.columns[0].segment_sizes = {2};
  write_array_group_index_file(g.group_index_file, g);
  index_file_information c = read_index_file(g.group_index_file + ":0");
  EXPECT_EQ(c.segment_files, (std::vector<std::string>{"cache://tmp/blocks_idx_5.0000:0"}));
}
