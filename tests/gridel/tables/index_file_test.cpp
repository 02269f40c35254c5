// The table index file: exact text, reading rules and refusals.
#include <gridel/tables/gridel_index_file.hpp>

#include <boost/filesystem.hpp>
#include <functional>

#include <gtest/gtest.h>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::gridel_index_file_information;
using orvane::read_gridel_index_file;
using orvane::write_gridel_index_file;
using namespace table_tests;

namespace {

// Builds a valid record for two columns x and y, held in columns 0 and 1 of one group file in
// `dir`, with five rows and no segments. Its two metadata entries are given with b before a, yet
// the expected text lists a first.
gridel_index_file_information two_column_record(const std::string& dir) {
  gridel_index_file_information info;
  info.version = 0;
  info.nsegments = 0;
  info.ncolumns = 2;
  info.nrows = 5;
  info.column_names = {"x", "y"};
  // Both files lie in the directory the tests write the index into, so the written text names them
  // only as "t.vidx:0" and "t.vidx:1", without the directory.
  info.column_files = {dir + "/t.vidx:0", dir + "/t.vidx:1"};
  info.metadata = {{"b", "x y"}, {"a", "1"}};
  return info;
}

}  // namespace

// Sections come out in a fixed order: gridel, metadata, column_names, column_files. Keys are
// four-digit zero-padded positions, and metadata lines are sorted by key.
TEST(TableIndexFile, WritesTheExactText) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_gridel_index_file(dir + "/t.frame_idx", two_column_record(dir));
  EXPECT_EQ(read_file(dir + "/t.frame_idx"),
            "[gridel]\nversion=0\nnum_segments=0\nnum_columns=2\nnrows=5\n"
            "[metadata]\na=1\nb=x y\n"
            "[column_names]\n0000=x\n0001=y\n"
            "[column_files]\n0000=t.vidx:0\n0001=t.vidx:1\n");
}

// A round trip brings back every field written except two. nsegments reads back as all ones even
// though num_segments=0 is in the text. file_name is set to the path that was read.
TEST(TableIndexFile, RoundTripsExceptSegmentsAndFileName) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto info = two_column_record(dir);
  // A column file on other storage is kept exactly as given, never made relative to the index
  // directory or joined to it.
  info.column_files[1] = "cache://tmp/g.vidx:1";
  write_gridel_index_file(dir + "/t.frame_idx", info);
  auto back = read_gridel_index_file(dir + "/t.frame_idx");
  EXPECT_EQ(back.version, 0u);
  EXPECT_EQ(back.nsegments, uint64_t(-1));
  EXPECT_EQ(back.ncolumns, 2u);
  EXPECT_EQ(back.nrows, 5u);
  EXPECT_EQ(back.column_names, info.column_names);
  EXPECT_EQ(back.column_files, info.column_files);
  EXPECT_EQ(back.metadata, info.metadata);
  EXPECT_EQ(back.file_name, dir + "/t.frame_idx");
}

// With no columns and no metadata, only the [gridel] section is written. Reading it back gives
// empty vectors and an empty map, not an error.
TEST(TableIndexFile, NoColumnsAndNoMetadataWriteNoSections) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel_index_file_information info;
  info.version = 2;
  info.nrows = 7;
  write_gridel_index_file(dir + "/e.frame_idx", info);
  EXPECT_EQ(read_file(dir + "/e.frame_idx"),
            "[gridel]\nversion=2\nnum_segments=0\nnum_columns=0\nnrows=7\n");
  auto back = read_gridel_index_file(dir + "/e.frame_idx");
  EXPECT_TRUE(back.column_names.empty());
  EXPECT_TRUE(back.column_files.empty());
  EXPECT_TRUE(back.metadata.empty());
  EXPECT_EQ(back.nrows, 7u);
}

// Each case gives the index path, the column file handed to the writer, the text expected in the
// file and the name read back. A file in the index's own directory is stored by bare name and
// joined to that directory on reading. A file elsewhere stays absolute, a URL passes through, and
// with a relative index path the names stay relative.
TEST(TableIndexFile, ColumnFileNamesRelativeOnlyInsideTheDirectory) {
  struct Case {
    std::string index_path;
    std::string column_file;
    std::string stored;
    std::string read_back;
  };
  const std::string dir = table_fixtures::fresh_directory("");
  const std::vector<Case> cases = {
      {dir + "/t/m_1.frame_idx", dir + "/t/m_1.vidx:0", "m_1.vidx:0", dir + "/t/m_1.vidx:0"},
      {dir + "/t/m_1.frame_idx", dir + "/t2/x.vidx:0", dir + "/t2/x.vidx:0", dir + "/t2/x.vidx:0"},
      // A doubled slash never makes the stored name absolute.
      {dir + "/t/m_1.frame_idx", dir + "/t//m_1.vidx:0", "m_1.vidx:0", dir + "/t/m_1.vidx:0"},
      {dir + "/t/m_1.frame_idx", "s3://b/x.vidx:0", "s3://b/x.vidx:0", "s3://b/x.vidx:0"},
      {"rel.frame_idx", "x.vidx:0", "x.vidx:0", "x.vidx:0"},
  };
  // Only the index's directory must exist; t2 is never created, because the writer stores the
  // column file's name and does not touch the file.
  boost::filesystem::create_directories(dir + "/t");
  for (const auto& c : cases) {
    gridel_index_file_information info;
    info.version = 0;
    info.ncolumns = 1;
    info.column_names = {"a"};
    info.column_files = {c.column_file};
    write_gridel_index_file(c.index_path, info);
    // The stored name is checked as a whole "0000=...\n" line, so a longer or prefixed name does
    // not pass.
    EXPECT_NE(read_file(c.index_path).find("0000=" + c.stored + "\n"), std::string::npos)
        << c.column_file;
    EXPECT_EQ(read_gridel_index_file(c.index_path).column_files[0], c.read_back) << c.column_file;
  }
  // The relative index path was written into the current working directory, so it is removed
  // there.
  boost::filesystem::remove("rel.frame_idx");
}

TEST(TableIndexFile, ReadingRules) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string path = dir + "/r.frame_idx";
  // Keys in another order and with more or fewer leading zeros, blanks
  // around "=", comments and no num_segments.
  write_file(path,
             "; comment\n[column_files]\n0002 = c.vidx:2\n1=b.vidx:1\n00000=a.vidx:0\n"
             "[gridel]\n# another comment\nnrows = 3\nversion=1\nnum_columns=3\n"
             "[column_names]\n1=b\n0002=c\n0=a\n");
  // Each key's numeric value, not its text or place, fixes the position. "00000", "1" and "0002"
  // give columns a, b, c in that order, and each file is joined to the index's directory.
  auto info = read_gridel_index_file(path);
  EXPECT_EQ(info.version, 1u);
  EXPECT_EQ(info.nrows, 3u);
  // version=-1 is accepted and comes back as all ones, while nrows takes no sign at all (the
  // refusals below show nrows=-1 and nrows=+12 failing).
  write_file(path, "[gridel]\nversion=-1\nnum_columns=0\nnrows=12\n");
  EXPECT_EQ(read_gridel_index_file(path).nrows, 12u);
  EXPECT_EQ(read_gridel_index_file(path).version, uint64_t(-1));
  // These checks use the record read before the file was overwritten, so they still see the
  // three-column file.
  EXPECT_EQ(info.column_names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(info.column_files,
            (std::vector<std::string>{dir + "/a.vidx:0", dir + "/b.vidx:1", dir + "/c.vidx:2"}));
}

// A damaged sequence key or a position named twice or never would give a
// column another column's name or file, or none: refused, naming the file
// and the section.
TEST(TableIndexFile, DamagedSequenceSectionsAreRefusedNamingTheFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string path = dir + "/k.frame_idx";
  const std::string in_names = " column_names section of frame index file " + path;
  const std::string in_files = " column_files section of frame index file " + path;
  // A valid three-column files section, so each case below can fail only in column_names.
  const std::string files = "[column_files]\n0000=a\n0001=b\n0002=c\n";
  struct Case {
    std::string names_section;
    std::string error;
  };
  // Each key must be plain decimal digits whose value is below num_columns (here 3). A colon, a
  // non-ASCII byte (shown escaped in the message), a position equal to the count, a sign, trailing
  // letters and a number past 64 bits all get the same message. The string is split after \x80 so
  // the hex escape does not swallow the digits 003. Keys "2" and "0002" name one position, so the
  // duplicate is caught, and a gap is reported by its first missing position.
  const std::vector<Case> cases = {
      {"0000=x\n000:=y\n0002=z\n",
       "Invalid ID in" + in_names + ": key \"000:\" is not a decimal number below 3"},
      {"0000=x\n0\x80" "003=y\n0002=z\n",
       "Invalid ID in" + in_names + ": key \"0\\x80003\" is not a decimal number below 3"},
      {"0000=x\n0001=y\n0003=z\n",
       "Invalid ID in" + in_names + ": key \"0003\" is not a decimal number below 3"},
      {"0000=x\n0001=y\n0002=z\n0003=w\n",
       "Invalid ID in" + in_names + ": key \"0003\" is not a decimal number below 3"},
      {"0000=x\n-1=y\n0002=z\n",
       "Invalid ID in" + in_names + ": key \"-1\" is not a decimal number below 3"},
      {"0000=x\n1x=y\n0002=z\n",
       "Invalid ID in" + in_names + ": key \"1x\" is not a decimal number below 3"},
      {"0000=x\n99999999999999999999999=y\n0002=z\n",
       "Invalid ID in" + in_names +
           ": key \"99999999999999999999999\" is not a decimal number below 3"},
      {"0000=x\n0001=y\n2=z\n0002=w\n", "Position 2 appears twice in the" + in_names},
      {"0000=x\n0002=z\n", "Position 1 is missing from the" + in_names},
  };
  for (const auto& c : cases) {
    // nrows=0 keeps every case clear of any row-count check, so only the sequence rules are
    // tested.
    write_file(path, "[gridel]\nversion=0\nnum_columns=3\nnrows=0\n[column_names]\n" +
                         c.names_section + files);
    EXPECT_EQ(thrown_text([&] { read_gridel_index_file(path); }), c.error) << c.names_section;
  }
  // The same rules hold for the column files.
  const std::string names = "[gridel]\nversion=0\nnum_columns=2\nnrows=0\n[column_names]\n0000=x\n0001=y\n";
  // Position 1 is present but position 0 is not, so the gap is found even at the start.
  write_file(path, names + "[column_files]\n0001=b\n");
  EXPECT_EQ(thrown_text([&] { read_gridel_index_file(path); }),
            "Position 0 is missing from the" + in_files);
  // Three files for two named columns: the key bound follows num_columns, not the count of
  // entries.
  write_file(path, names + "[column_files]\n0000=a\n0001=b\n0002=c\n");
  EXPECT_EQ(thrown_text([&] { read_gridel_index_file(path); }),
            "Invalid ID in" + in_files + ": key \"0002\" is not a decimal number below 2");
}

TEST(TableIndexFile, UnreadableFilesGiveTheirErrors) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string path = dir + "/u.frame_idx";
  struct Case {
    std::string text;
    std::string error;
  };
  // A line with no "=" fails in the ini parser with the "frame index file" message. A well-formed
  // ini that lacks a needed key or section, or holds a bad number, gives "gridel index file"
  // instead. A bad key in a present section gives the Invalid ID message.
  const std::vector<Case> cases = {
      {"[gridel]\nversion\n", "Unable to parse frame index file " + path},
      {"[gridel]\nversion=0\nnum_columns=1\nnrows=1\n", "Unable to parse gridel index file " + path},
      {"[gridel]\nnum_columns=0\nnrows=1\n", "Unable to parse gridel index file " + path},
      // The all-ones default version does not fit a signed 32-bit number.
      {"[gridel]\nversion=18446744073709551615\nnum_columns=0\nnrows=1\n",
       "Unable to parse gridel index file " + path},
      {"[gridel]\nversion=0\nnum_columns=0\nnrows=-1\n", "Unable to parse gridel index file " + path},
      {"[gridel]\nversion=0\nnum_columns=0\nnrows=12abc\n",
       "Unable to parse gridel index file " + path},
      // Numbers are plain digits, as the writer makes them.
      {"[gridel]\nversion=0\nnum_columns=+0\nnrows=1\n", "Unable to parse gridel index file " + path},
      {"[gridel]\nversion=+0\nnum_columns=0\nnrows=1\n", "Unable to parse gridel index file " + path},
      {"[gridel]\nversion=0\nnum_columns=0\nnrows=+12\n", "Unable to parse gridel index file " + path},
      // A column count no file of this size can describe is refused before
      // anything is allocated.
      {"[gridel]\nversion=0\nnum_columns=99999999999\nnrows=1\n[column_names]\n0=a\n",
       "Unable to parse gridel index file " + path},
      {"[gridel]\nversion=0\nnum_columns=1\nnrows=1\n[column_names]\nx=a\n[column_files]\n0=f\n",
       "Invalid ID in column_names section of frame index file " + path +
           ": key \"x\" is not a decimal number below 1"},
  };
  // Every case overwrites the same path, so no file from an earlier case is read.
  for (const auto& c : cases) {
    write_file(path, c.text);
    EXPECT_EQ(thrown_text([&] { read_gridel_index_file(path); }), c.error) << c.text;
  }
  // A file that does not exist fails before any parsing, with a message beginning "Cannot open ".
  EXPECT_TRUE(starts_with(thrown_text([&] { read_gridel_index_file(dir + "/missing.frame_idx"); }),
                          "Cannot open "));
}

TEST(TableIndexFile, VersionsRoundTrip) {
  const std::string dir = table_fixtures::fresh_directory("");
  // Each version is written and read back from the same path, overwriting the last.
  for (uint64_t v : {0, 1, 2}) {
    gridel_index_file_information info;
    info.version = v;
    write_gridel_index_file(dir + "/v.frame_idx", info);
    EXPECT_EQ(read_gridel_index_file(dir + "/v.frame_idx").version, v);
  }
  // A record left at its defaults writes version as the largest 64-bit value, all ones.
  gridel_index_file_information unset;
  write_gridel_index_file(dir + "/v.frame_idx", unset);
  EXPECT_NE(read_file(dir + "/v.frame_idx").find("version=18446744073709551615\n"),
            std::string::npos);
}

// The writer checks the whole record before touching the file: each case restores old_text, makes
// one bad edit to the two-column record and expects both the error and the unchanged old text. A
// \n or \r in a name, file, metadata key or value would split an ini line. A metadata key that is
// empty, holds "=", or starts with "[", "#" or ";" would read back as something else. ncolumns
// must match the counts of names and files.
TEST(TableIndexFile, RefusesWhatCannotBeReadBackAndKeepsTheOldFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string path = dir + "/w.frame_idx";
  const std::string old_text = "[gridel]\nversion=0\nnum_columns=0\nnrows=1\n";
  struct Case {
    std::function<void(gridel_index_file_information&)> edit;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {[](auto& i) { i.column_names[0] = "a\nb"; }, "Cannot write a line break"},
      {[](auto& i) { i.column_files[1] = "f\r.vidx:1"; }, "Cannot write a line break"},
      {[](auto& i) { i.metadata["k"] = "v\n[gridel]"; }, "Cannot write a line break"},
      {[](auto& i) { i.metadata["k\n"] = "v"; }, "Cannot write a line break"},
      {[](auto& i) { i.metadata[""] = "v"; }, "Invalid metadata key for a frame index file: \"\""},
      {[](auto& i) { i.metadata["a=b"] = "v"; }, "Invalid metadata key for a frame index file: \"a=b\""},
      {[](auto& i) { i.metadata["[s]"] = "v"; }, "Invalid metadata key"},
      {[](auto& i) { i.metadata["#c"] = "v"; }, "Invalid metadata key"},
      {[](auto& i) { i.metadata[";c"] = "v"; }, "Invalid metadata key"},
      {[](auto& i) { i.ncolumns = 3; }, "Malformed index_file_information. ncolumns mismatch"},
  };
  for (const auto& c : cases) {
    write_file(path, old_text);
    auto info = two_column_record(dir);
    c.edit(info);
    EXPECT_TRUE(starts_with(thrown_text([&] { write_gridel_index_file(path, info); }),
                            c.error_start));
    EXPECT_EQ(read_file(path), old_text);
  }
}

// Boost property_tree takes "." in a key as a path separator, so "a.b" would be a second level,
// which an ini file cannot hold. The ini writer refuses it, and the old file is still there.
TEST(TableIndexFile, NestedMetadataKeyIsRefusedBeforeTheFileIsOpened) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string path = dir + "/d.frame_idx";
  const std::string old_text = "[gridel]\nversion=0\nnum_columns=0\nnrows=1\n";
  write_file(path, old_text);
  auto info = two_column_record(dir);
  info.metadata["a.b"] = "v";
  EXPECT_NE(thrown_text([&] { write_gridel_index_file(path, info); }).find("ptree is too deep"),
            std::string::npos);
  EXPECT_EQ(read_file(path), old_text);
}

// The writer neither refuses nor quotes blanks at the ends of a value, so " padded " goes into the
// file as given.
TEST(TableIndexFile, BlanksAroundValuesAreWrittenAsGiven) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto info = two_column_record(dir);
  info.column_names[0] = " padded ";
  write_gridel_index_file(dir + "/b.frame_idx", info);
  // The reader trims them: a known limit of the format, not refused.
  EXPECT_EQ(read_gridel_index_file(dir + "/b.frame_idx").column_names[0], "padded");
}
