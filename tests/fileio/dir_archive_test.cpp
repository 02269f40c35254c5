#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/member_file_lock.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/dir_archive_file_names.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

#include "fileio_test_util.hpp"

namespace {

using orvane::dir_archive;
using orvane_test::error_text;
using orvane_test::exists;
using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;

// Writes an archive holding one member with one file and the given bytes in
// its object stream; returns the member's prefix.
std::string write_sample(const std::string& directory, const std::string& payload = "object") {
  dir_archive archive;
  archive.open_directory_for_write(directory);
  archive.set_metadata("contents", "gridel");
  orvane::oarchive oarc(archive);
  oarc.write(payload.data(), payload.size());
  std::string prefix = oarc.get_prefix();
  {
    orvane::general_ofstream member(prefix + ".frame_idx");
    member << "member file";
  }
  archive.close();
  return prefix;
}

TEST(DirArchive, IndexBytesAfterOpenAndAfterClose) {
  scratch_dir dir;
  std::string d = dir / "arch";
  dir_archive archive;
  archive.open_directory_for_write(d);
  EXPECT_EQ(read_file(d + "/dir_archive.ini"), "[archive]\nversion=1\nnum_prefixes=0\n");
  archive.set_metadata("contents", "gridel");
  std::string prefix = archive.get_next_write_prefix();
  ASSERT_EQ(prefix.rfind(d + "/m_", 0), 0u);
  std::string hex = prefix.substr(d.size() + 3);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  EXPECT_NE(hex[0], '0');
  archive.close();
  EXPECT_EQ(read_file(d + "/dir_archive.ini"),
            "[archive]\nversion=1\nnum_prefixes=3\n[metadata]\ncontents=gridel\n[prefixes]\n"
            "0000=dir_archive.ini\n0001=objects.bin\n0002=m_" + hex + "\n");
  // A second close writes nothing.
  std::remove((d + "/dir_archive.ini").c_str());
  archive.close();
  EXPECT_FALSE(exists(d + "/dir_archive.ini"));
}

TEST(DirArchive, ObjectStreamAndPrefixesRoundTripAfterMove) {
  scratch_dir dir;
  std::string original = dir / "orig";
  std::string prefix = write_sample(original, "payload-bytes");
  std::string moved = dir / "moved";
  ASSERT_EQ(std::rename(original.c_str(), moved.c_str()), 0);

  dir_archive archive;
  archive.open_directory_for_read(moved + "//");
  EXPECT_EQ(archive.get_directory(), moved);
  std::string contents;
  EXPECT_TRUE(archive.get_metadata("contents", contents));
  EXPECT_EQ(contents, "gridel");
  std::string untouched = "same";
  EXPECT_FALSE(archive.get_metadata("missing", untouched));
  EXPECT_EQ(untouched, "same");

  orvane::iarchive iarc(archive);
  char buf[13];
  iarc.read(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, sizeof(buf)), "payload-bytes");
  std::string read_prefix = iarc.get_prefix();
  EXPECT_EQ(read_prefix, moved + prefix.substr(original.size()));
  EXPECT_EQ(read_file(read_prefix + ".frame_idx"), "member file");
  EXPECT_NE(error_text([&] { archive.get_next_read_prefix(); }).find("m_read_prefix_index"),
            std::string::npos);
}

struct crafted_case {
  const char* label;
  const char* index;
};

class CraftedIndex : public ::testing::TestWithParam<crafted_case> {};

// An index naming members outside its directory, or not matching its own
// count, is refused before anything is read through it.
TEST_P(CraftedIndex, IsRefused) {
  scratch_dir dir;
  write_file(dir / "dir_archive.ini", GetParam().index);
  write_file(dir / "objects.bin", "");
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_read(dir.path()); }),
            "Unable to parse archive index file " + (dir / "dir_archive.ini"));
  EXPECT_EQ(archive.get_input_stream(), nullptr);
}

#define ORV_INDEX(third) \
  "[archive]\nversion=1\nnum_prefixes=3\n[prefixes]\n0000=dir_archive.ini\n0001=objects.bin\n0002=" third "\n"

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedIndex,
    ::testing::Values(
        crafted_case{"parent", ORV_INDEX("../x")},
        crafted_case{"nested_parent", ORV_INDEX("m_1/../../x")},
        crafted_case{"absolute", ORV_INDEX("/etc/m_1")},
        crafted_case{"protocol", ORV_INDEX("s3://k:s:bucket/m_1")},
        crafted_case{"local_protocol", ORV_INDEX("file:///etc/m_1")},
        crafted_case{"scheme_like", ORV_INDEX("a:b/m_1")},
        crafted_case{"empty", ORV_INDEX("")},
        crafted_case{"count_too_high",
                     "[archive]\nversion=1\nnum_prefixes=4\n[prefixes]\n0000=dir_archive.ini\n"
                     "0001=objects.bin\n0002=m_1\n"},
        crafted_case{"missing_entry",
                     "[archive]\nversion=1\nnum_prefixes=3\n[prefixes]\n0000=dir_archive.ini\n"
                     "0001=objects.bin\n0001=m_1\n"},
        crafted_case{"gap",
                     "[archive]\nversion=1\nnum_prefixes=3\n[prefixes]\n0000=dir_archive.ini\n"
                     "0001=objects.bin\n0003=m_1\n"},
        crafted_case{"not_ini", "[archive\nversion=1\n"}),
    [](const ::testing::TestParamInfo<crafted_case>& info) { return std::string(info.param.label); });

// A missing or malformed key of the archive section names the index file
// and says which key, for opening and for reading one metadata value alike.
TEST(DirArchive, AnIndexWithoutItsKeysNamesTheFileAndTheKey) {
  const crafted_case cases[] = {
      {"No such node (archive.version)", "[archive]\nnum_prefixes=2\n"},
      {"No such node (archive.num_prefixes)", "[archive]\nversion=1\n"},
      {"No such node (archive.version)", "[metadata]\ncontents=gridel\n"},
      {"archive.version \"one\" is not a whole number", "[archive]\nversion=one\nnum_prefixes=2\n"},
      {"archive.version \"+1\" is not a whole number", "[archive]\nversion=+1\nnum_prefixes=2\n"},
      {"archive.num_prefixes \"2x\" is not a whole number", "[archive]\nversion=1\nnum_prefixes=2x\n"},
      {"archive.num_prefixes \"-1\" is not a whole number", "[archive]\nversion=1\nnum_prefixes=-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    scratch_dir dir;
    write_file(dir / "dir_archive.ini", c.index);
    write_file(dir / "objects.bin", "");
    const std::string expected =
        "Unable to parse archive index file " + (dir / "dir_archive.ini") + ": " + c.label;
    dir_archive archive;
    EXPECT_EQ(error_text([&] { archive.open_directory_for_read(dir.path()); }), expected);
    EXPECT_EQ(error_text([&] { dir_archive::get_directory_metadata(dir.path(), "contents"); }),
              expected);
  }
}

TEST(DirArchive, ReadErrors) {
  scratch_dir dir;
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_read(dir.path()); }),
            "Cannot open " + (dir / "dir_archive.ini") + ": No such file or directory");
  write_file(dir / "dir_archive.ini", "[archive]\nversion=2\nnum_prefixes=0\n");
  write_file(dir / "objects.bin", "");
  const std::string invalid_version = "Invalid Archive Version: " + (dir / "dir_archive.ini");
  EXPECT_EQ(error_text([&] { archive.open_directory_for_read(dir.path()); }), invalid_version);
  EXPECT_EQ(error_text([&] { dir_archive::get_directory_metadata(dir.path(), "contents"); }),
            invalid_version);

  // A nested relative prefix inside the directory is fine.
  write_file(dir / "dir_archive.ini",
             "[archive]\nversion=1\nnum_prefixes=3\n[metadata]\ncontents=gridel\n[prefixes]\n"
             "0000=dir_archive.ini\n0001=objects.bin\n0002=sub/m_..1\n");
  archive.open_directory_for_read(dir.path());
  EXPECT_EQ(archive.get_next_read_prefix(), dir / "sub/m_..1");
  archive.close();
  EXPECT_EQ(dir_archive::get_directory_metadata(dir.path() + "/", "contents"), "gridel");
  EXPECT_EQ(error_text([&] { dir_archive::get_directory_metadata(dir.path(), "nope"); }),
            "Cannot find metadata 'nope'");
}

TEST(DirArchive, WriteTargets) {
  scratch_dir dir;
  write_file(dir / "afile", "");
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_write(dir / "afile"); }),
            "Cannot create directory " + (dir / "afile") + ". It already exists as a file.");
  EXPECT_EQ(error_text([&] { archive.open_directory_for_write("https://user:pw@example.com/d"); }),
            "Cannot write to https://example.com/d");
  ASSERT_TRUE(orvane::fileio::create_directory(dir / "busy"));
  write_file(dir / "busy/x", "");
  EXPECT_EQ(error_text([&] { archive.open_directory_for_write(dir / "busy"); }),
            "Directory already exists and does not contain a Orvane archive.");
  ASSERT_TRUE(orvane::fileio::create_directory(dir / "empty"));
  archive.open_directory_for_write(dir / "empty/");
  EXPECT_EQ(archive.get_directory(), dir / "empty");
  EXPECT_NE(error_text([&] { archive.open_directory_for_write(dir / "other"); }).find("m_objects_out == nullptr"),
            std::string::npos);
  archive.close();
}

TEST(DirArchive, OverwritingAnArchiveKeepsForeignFiles) {
  scratch_dir dir;
  std::string d = dir / "arch";
  std::string old_prefix = write_sample(d);
  write_file(d + "/notes.txt", "keep me");
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_write(d, true); }),
            "Directory already contains a Orvane archive.");
  archive.open_directory_for_write(d, false);
  archive.close();
  EXPECT_FALSE(exists(old_prefix + ".frame_idx"));
  EXPECT_TRUE(exists(d + "/notes.txt"));
}

TEST(DirArchive, DeleteArchive) {
  scratch_dir dir;
  dir_archive::delete_archive(dir.path());  // no index: nothing happens
  EXPECT_TRUE(exists(dir.path()));

  std::string d = dir / "arch";
  write_sample(d);
  dir_archive::delete_archive(d);
  EXPECT_FALSE(exists(d));

  std::string kept = dir / "kept";
  write_sample(kept);
  write_file(kept + "/m_zzz_foreign", "x");
  dir_archive::delete_archive(kept);
  EXPECT_TRUE(exists(kept + "/m_zzz_foreign"));
  EXPECT_FALSE(exists(kept + "/dir_archive.ini"));
}

// Replacing an archive removes files only: folders under its member prefix,
// empty or not, and of a member file's name or not, stay.
TEST(DirArchive, ReplacingKeepsDirectoriesUnderAMemberPrefix) {
  scratch_dir dir;
  std::string d = dir / "arch";
  std::string prefix = write_sample(d);
  ASSERT_EQ(::mkdir((prefix + "_data").c_str(), 0700), 0);
  write_file(prefix + "_data/precious", "keep me");
  ASSERT_EQ(::mkdir((prefix + "_empty").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((prefix + ".0001").c_str(), 0700), 0);
  dir_archive archive;
  archive.open_directory_for_write(d, false);
  archive.close();
  EXPECT_FALSE(exists(prefix + ".frame_idx"));
  EXPECT_TRUE(exists(prefix + "_empty"));
  EXPECT_TRUE(exists(prefix + ".0001"));
  EXPECT_EQ(read_file(prefix + "_data/precious"), "keep me");
}

// The names an archive write gives, exactly: numbers as the writer writes
// them (lower-case hexadecimal of a 64-bit number, no leading zero), and a
// member's files only with the endings members write.
TEST(DirArchive, FileNamesOfTheArchiveAreExactlyTheWrittenForms) {
  using orvane::dir_archive_impl::is_written_file_leaf;
  using orvane::dir_archive_impl::member_prefix_of;
  const std::vector<std::pair<std::string, std::string>> members = {
      {"m_1f.frame_idx", "m_1f"},
      {"m_0.vidx", "m_0"},
      {"m_ffffffffffffffff.0000", "m_ffffffffffffffff"},
      {"m_a.12345", "m_a"},
      {"m_a.9999", "m_a"},
  };
  for (const auto& c : members) {
    EXPECT_EQ(member_prefix_of(c.first), c.second) << c.first;
    EXPECT_TRUE(is_written_file_leaf(c.first)) << c.first;
  }
  for (const std::string written : {"objects.bin", "objects.bin.2a", "dir_archive.ini.3b.tmp"}) {
    EXPECT_TRUE(is_written_file_leaf(written)) << written;
  }
  for (const std::string foreign :
       {"m_beef", "m_1.txt", "m_data.csv", "m_.vidx", "m_01.vidx", "m_1F.vidx",
        "m_10000000000000000.vidx", "m_1.000", "m_1.00001", "m_1.0x10", "m_1.vidx.bak",
        "m_1.frame_idx~", "m_-1.0000", "m_1_2.0000", "d.vidx", "objects.bin.", "objects.bin.02",
        "objects.binder", "dir_archive.ini", "dir_archive.ini.tmp", "dir_archive.ini.3b.bak",
        "dir_archive.ini.3B.tmp", "data.csv"}) {
    EXPECT_EQ(member_prefix_of(foreign), "") << foreign;
    EXPECT_FALSE(is_written_file_leaf(foreign)) << foreign;
  }
}

// The names in an archive directory, sorted.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : orvane::fileio::get_directory_listing(directory)) {
    names.push_back(entry.first.substr(directory.size() + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The object stream's bytes and the first member's file, as a reader gets
// them.
std::pair<std::string, std::string> read_sample(const std::string& directory, size_t payload_size) {
  dir_archive archive;
  archive.open_directory_for_read(directory);
  orvane::iarchive iarc(archive);
  std::string payload(payload_size, '\0');
  iarc.read(&payload[0], payload.size());
  return {payload, read_file(iarc.get_prefix() + ".frame_idx")};
}

// While a new archive is written over an old one, the old one stays on
// storage exactly as it was and reads whole, object stream included; the
// switch to the new one happens at close.
TEST(DirArchive, ReplacedArchiveStaysWholeUntilTheNewOneIsComplete) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  const std::string old_prefix = write_sample(d, "old");
  const std::string old_index = read_file(d + "/dir_archive.ini");
  {
    dir_archive archive;
    archive.open_directory_for_write(d);
    archive.set_metadata("contents", "gridel");
    orvane::oarchive oarc(archive);
    oarc.write("new", 3);
    const std::string prefix = oarc.get_prefix();
    write_file(prefix + ".frame_idx", "new member");
    archive.get_output_stream()->flush();
    EXPECT_EQ(read_file(d + "/dir_archive.ini"), old_index);
    EXPECT_EQ(read_sample(d, 3), std::make_pair(std::string("old"), std::string("member file")));
    archive.close();
  }
  EXPECT_EQ(read_sample(d, 3), std::make_pair(std::string("new"), std::string("new member")));
  EXPECT_FALSE(exists(old_prefix + ".frame_idx"));
}

// The object stream of a replacing archive never overwrites the file the old
// index reads: with other bytes it keeps a name of its own (which the next
// write gives back to objects.bin); with the same bytes the archive keeps
// objects.bin. Either way nothing else stays behind.
TEST(DirArchive, ReplacingObjectStreamNeverOverwritesTheLiveOne) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  write_sample(d, "first");
  write_sample(d, "other");
  std::vector<std::string> names = names_in(d);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "dir_archive.ini");
  EXPECT_TRUE(names[1].rfind("m_", 0) == 0) << names[1];
  EXPECT_TRUE(names[2].rfind("objects.bin.", 0) == 0) << names[2];
  EXPECT_NE(read_file(d + "/dir_archive.ini").find("0001=" + names[2] + "\n"), std::string::npos);
  EXPECT_EQ(read_sample(d, 5).first, "other");

  for (const char* payload : {"third", "third"}) {
    write_sample(d, payload);
    names = names_in(d);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], "objects.bin");
    EXPECT_NE(read_file(d + "/dir_archive.ini").find("0001=objects.bin\n"), std::string::npos);
    EXPECT_EQ(read_sample(d, 5).first, payload);
  }
}

// What a killed write leaves (members and object streams that no index
// names, temporary indexes) goes at the next write into the directory;
// files of other names, and the live archive, stay.
TEST(DirArchive, NextWriteRemovesWhatAKilledWriteLeft) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  const std::string prefix = write_sample(d);
  const std::vector<std::string> left = {"m_1f.frame_idx", "m_1f.0000", "objects.bin.2a",
                                         "dir_archive.ini.3b.tmp"};
  const std::vector<std::string> foreign = {"notes.txt", "m_zzz_foreign", "objects.binder",
                                            "dir_archive.ini.bak"};
  for (const auto& name : left) write_file(d + "/" + name, "left");
  for (const auto& name : foreign) write_file(d + "/" + name, "keep me");
  dir_archive archive;
  archive.open_directory_for_write(d);
  for (const auto& name : left) EXPECT_FALSE(exists(d + "/" + name)) << name;
  EXPECT_TRUE(exists(prefix + ".frame_idx"));
  EXPECT_EQ(read_sample(d, 6).first, "object");
  archive.close();
  for (const auto& name : foreign) EXPECT_EQ(read_file(d + "/" + name), "keep me") << name;
  EXPECT_FALSE(exists(prefix + ".frame_idx"));
}

// An index whose second entry is not an object stream's name reads
// objects.bin, as every archive always did.
TEST(DirArchive, ObjectStreamIsReadFromObjectsBinUnlessTheIndexNamesANewerOne) {
  scratch_dir dir;
  write_file(dir / "objects.bin", "plain");
  write_file(dir / "objects.bin.7", "newer");
  write_file(dir / "other", "wrong");
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {"objects.bin", "plain"}, {"objects.bin.7", "newer"}, {"other", "plain"},
           {"objects.bin.x", "plain"}, {"sub/objects.bin.7", "plain"}}) {
    SCOPED_TRACE(c.first);
    write_file(dir / "dir_archive.ini", "[archive]\nversion=1\nnum_prefixes=3\n[prefixes]\n"
                                        "0000=dir_archive.ini\n0001=" + c.first + "\n0002=m_1\n");
    dir_archive archive;
    archive.open_directory_for_read(dir.path());
    orvane::iarchive iarc(archive);
    char buf[5];
    iarc.read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)), c.second);
  }
}

// A write unwound by an error (a member that failed to save) leaves nothing
// of itself, least of all an index naming files that were never written.
// A directory that existed before stays, with the files that were in it,
// and an archive it replaced comes back whole.
TEST(DirArchive, WriteUnwoundByAnErrorLeavesNothingOfItself) {
  struct before_case {
    const char* label;
    bool directory_existed, archive_existed;
  };
  const std::vector<before_case> cases = {
      {"no directory", false, false},
      {"an empty directory", true, false},
      {"an archive", true, true},
  };
  for (const before_case& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    const std::string d = dir / "arch";
    std::string old_prefix;
    if (c.directory_existed) ASSERT_TRUE(orvane::fileio::create_directory(d));
    if (c.archive_existed) {
      old_prefix = write_sample(d, "old object");
      write_file(d + "/notes.txt", "keep me");
    }
    const std::string old_index = c.archive_existed ? read_file(d + "/dir_archive.ini") : "";
    std::string new_prefix;
    EXPECT_EQ(error_text([&] {
                dir_archive archive;
                archive.open_directory_for_write(d);
                archive.set_metadata("contents", "gridel");
                orvane::oarchive oarc(archive);
                oarc.write("new", 3);
                new_prefix = oarc.get_prefix();
                write_file(new_prefix + ".0000", "half a member");
                throw std::runtime_error("member failed");
              }),
              "member failed");
    EXPECT_FALSE(exists(new_prefix + ".0000"));
    EXPECT_EQ(exists(d), c.directory_existed);
    if (!c.archive_existed) {
      if (c.directory_existed) EXPECT_TRUE(orvane::fileio::get_directory_listing(d).empty());
      continue;
    }
    EXPECT_EQ(read_file(d + "/dir_archive.ini"), old_index);
    EXPECT_EQ(read_file(d + "/notes.txt"), "keep me");
    dir_archive archive;
    archive.open_directory_for_read(d);
    orvane::iarchive iarc(archive);
    char buf[10];
    iarc.read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)), "old object");
    EXPECT_EQ(read_file(iarc.get_prefix() + ".frame_idx"), "member file");
  }
}

// The same when the caller catches the error and closes: a discarded write
// leaves nothing, and the close after it writes nothing.
TEST(DirArchive, DiscardLeavesNothingAndCloseAfterItWritesNothing) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  dir_archive archive;
  archive.open_directory_for_write(d);
  archive.set_metadata("contents", "gridel");
  write_file(archive.get_next_write_prefix() + ".frame_idx", "member");
  archive.discard();
  EXPECT_FALSE(exists(d));
  archive.close();
  EXPECT_FALSE(exists(d));
  archive.discard();  // closed: nothing to do
}

// Only an error thrown while the archive is written discards it: an archive
// written in a destructor that runs during another error's unwinding is
// finished as usual.
TEST(DirArchive, ArchiveWrittenWhileAnotherErrorUnwindsIsFinished) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  struct writes_on_destruction {
    std::string directory;
    ~writes_on_destruction() {
      dir_archive archive;
      archive.open_directory_for_write(directory);
      archive.set_metadata("contents", "gridel");
    }
  };
  EXPECT_EQ(error_text([&] {
              writes_on_destruction writer{d};
              throw std::runtime_error("elsewhere");
            }),
            "elsewhere");
  EXPECT_EQ(dir_archive::get_directory_metadata(d, "contents"), "gridel");
}

// Every entry that the index text would not give back unchanged is refused
// when it is set, naming it; the archive written afterwards opens whole, and
// the entries that are taken read back exactly.
TEST(DirArchive, MetadataThatTheIndexCannotHoldIsRefusedWhenSet) {
  struct refused_case {
    std::string key, value, message;
  };
  const std::vector<refused_case> refused = {
      {"", "x", "Metadata key cannot be empty"},
      {"a.b", "x", "Metadata key 'a.b' cannot hold '.'"},
      {"a=b", "x", "Metadata key 'a=b' cannot hold '='"},
      {"a\nb", "x", "Metadata key 'a\\nb' cannot hold a line break"},
      {"[s]", "x", "Metadata key '[s]' cannot begin with '['"},
      {"#k", "x", "Metadata key '#k' cannot begin with '#'"},
      {";k", "x", "Metadata key ';k' cannot begin with ';'"},
      {" k", "x", "Metadata key ' k' cannot begin or end with white space"},
      {"k\t", "x", "Metadata key 'k\\t' cannot begin or end with white space"},
      {"k", "two\nlines", "Metadata value of key 'k' cannot hold a line break"},
      {"k", " x", "Metadata value of key 'k' cannot begin or end with white space"},
      {"k", "x\r", "Metadata value of key 'k' cannot begin or end with white space"},
  };
  const std::map<std::string, std::string> taken = {
      {"contents", "gridel"}, {"a b", "x y"},      {"k]", "[v]"},     {"e", ""},
      {"eq", "a=b=c"},        {"hash", "#not a comment"}, {"semi", ";v"}, {"in\rside", "a\rb"},
  };
  scratch_dir dir;
  const std::string d = dir / "arch";
  {
    dir_archive archive;
    archive.open_directory_for_write(d);
    for (const auto& entry : taken) archive.set_metadata(entry.first, entry.second);
    for (const refused_case& c : refused) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(error_text([&] { archive.set_metadata(c.key, c.value); }), c.message);
    }
    EXPECT_EQ(error_text([&] { archive.close(); }), "");
  }
  dir_archive archive;
  archive.open_directory_for_read(d);
  for (const auto& entry : taken) {
    std::string value;
    EXPECT_TRUE(archive.get_metadata(entry.first, value)) << entry.first;
    EXPECT_EQ(value, entry.second);
  }
  std::string value;
  for (const refused_case& c : refused) EXPECT_FALSE(archive.get_metadata(c.key, value)) << c.key;
}

TEST(DirArchive, MetadataKeyWithADotIsRefusedWhenSet) {
  scratch_dir dir;
  std::string d = dir / "arch";
  std::string prefix;
  {
    dir_archive archive;
    archive.open_directory_for_write(d);
    archive.set_metadata("contents", "gridel");
    EXPECT_EQ(error_text([&] { archive.set_metadata("a.b", "x"); }),
              "Metadata key 'a.b' cannot hold '.'");
    prefix = archive.get_next_write_prefix();
    EXPECT_EQ(error_text([&] { archive.close(); }), "");
  }
  // The archive written afterwards is whole.
  dir_archive archive;
  archive.open_directory_for_read(d);
  std::string value;
  EXPECT_TRUE(archive.get_metadata("contents", value));
  EXPECT_EQ(value, "gridel");
  EXPECT_FALSE(archive.get_metadata("a.b", value));
  EXPECT_EQ(archive.get_next_read_prefix(), prefix);
}

TEST(DirArchive, IndexThatIsNoRegularFileIsRefused) {
  scratch_dir dir;
  std::string d = dir / "arch";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((d + "/dir_archive.ini").c_str(), 0600), 0);
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_read(d); }),
            "Index file " + d + "/dir_archive.ini is not a regular file");
  EXPECT_EQ(error_text([&] { dir_archive::get_directory_metadata(d, "contents"); }),
            "Index file " + d + "/dir_archive.ini is not a regular file");
}

TEST(DirArchive, PrefixOnPlainArchiveFailsTheCheck) {
  std::vector<char> buffer;
  orvane::oarchive plain(buffer);
  EXPECT_EQ(error_text([&] { plain.get_prefix(); }).rfind("Assertion failed", 0), 0u);
}

TEST(DirArchive, InMemoryArchive) {
  std::string d = "cache://dir_archive_test/arch";
  std::string prefix = write_sample(d, "in memory");
  dir_archive archive;
  archive.open_directory_for_read(d);
  std::string next = archive.get_next_read_prefix();
  EXPECT_EQ(next, prefix);
  archive.close();
  for (const char* leaf : {"/dir_archive.ini", "/objects.bin"}) orvane::fileio::delete_path(d + leaf);
  orvane::fileio::delete_path(prefix + ".frame_idx");
}

// One writer of a local folder at a time, in one process as across
// processes: a second is refused at once and touches nothing, readers read,
// and the folder is free again once the first is closed or discarded.
TEST(DirArchive, OneWriterOfAFolderAtATime) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  const std::string refusal = "Cannot write to " + d + ": another save is writing it";
  for (const bool finish_by_close : {true, false}) {
    write_sample(d, "old");
    dir_archive first;
    first.open_directory_for_write(d);
    first.set_metadata("contents", "gridel");
    const std::string prefix = first.get_next_write_prefix();
    write_file(prefix + ".frame_idx", "new member");
    dir_archive second;
    EXPECT_EQ(error_text([&] { second.open_directory_for_write(d + "/"); }), refusal);
    EXPECT_EQ(second.get_output_stream(), nullptr);
    EXPECT_EQ(read_file(prefix + ".frame_idx"), "new member");
    dir_archive::delete_archive(d);  // left to the writer
    EXPECT_EQ(read_sample(d, 3).first, "old");
    if (finish_by_close) {
      first.close();
    } else {
      first.discard();
    }
    second.open_directory_for_write(d);
    second.close();
  }
}

// Only names that parse as writable storage are written; a name that does
// not parse is refused before anything is looked for.
TEST(DirArchive, NamesThatDoNotParseAreNotWritten) {
  scratch_dir dir;
  dir_archive archive;
  for (const std::string name : {"gs:/AK:SECRET/d", "ftp://user:pw@example.com/d"}) {
    const std::string text = error_text([&] { archive.open_directory_for_write(name); });
    EXPECT_EQ(text.rfind("Cannot write to ", 0), 0u) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  }
  archive.open_directory_for_write("file://" + (dir / "arch"));
  archive.close();
  EXPECT_TRUE(exists(dir / "arch/dir_archive.ini"));
}

// A reader holds the member it reads: a save replacing the archive keeps the
// member's files while the archive that read it is open or anything it
// handed the member's lock to lives, and the first save or delete after
// that removes them.
TEST(DirArchive, AMemberStaysWhileAReaderHoldsIt) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  const std::string old_prefix = write_sample(d, "old");
  std::shared_ptr<const orvane::fileio::member_file_lock> kept;
  {
    dir_archive reader;
    reader.open_directory_for_read(d);
    const std::string prefix = reader.get_next_read_prefix();
    ASSERT_EQ(prefix, old_prefix);
    kept = reader.get_member_lock(prefix);
    EXPECT_TRUE(kept);
    write_sample(d, "new");
    EXPECT_EQ(read_file(old_prefix + ".frame_idx"), "member file");
  }
  const std::string newer_prefix = write_sample(d, "newer");
  EXPECT_EQ(read_file(old_prefix + ".frame_idx"), "member file");
  EXPECT_EQ(read_sample(d, 5).first, "newer");
  kept.reset();
  const std::string last_prefix = write_sample(d, "last");
  EXPECT_FALSE(exists(old_prefix + ".frame_idx"));
  EXPECT_FALSE(exists(newer_prefix + ".frame_idx"));

  // A delete keeps a held member too, and the folder with it; the next
  // save takes the folder for an empty one and removes it once free.
  {
    dir_archive reader;
    reader.open_directory_for_read(d);
    dir_archive::delete_archive(d);
    EXPECT_FALSE(exists(d + "/dir_archive.ini"));
    EXPECT_EQ(read_file(last_prefix + ".frame_idx"), "member file");
  }
  write_sample(d, "again");
  EXPECT_FALSE(exists(last_prefix + ".frame_idx"));
  EXPECT_EQ(names_in(d).size(), 3u);
}

// An index that names no object stream is the one a first write puts there
// before its archive is complete, or leaves when it is killed: a reader is
// told that the folder holds no table yet.
TEST(DirArchive, AReaderOfAFirstSaveIsToldTheFolderHoldsNoTableYet) {
  scratch_dir dir;
  const std::string d = dir / "arch";
  const std::string no_table = d + " holds no table yet: no save into it has completed";
  {
    dir_archive writer;
    writer.open_directory_for_write(d);
    writer.set_metadata("contents", "gridel");
    orvane::oarchive oarc(writer);
    write_file(oarc.get_prefix() + ".frame_idx", "member file");
    dir_archive reader;
    EXPECT_EQ(error_text([&] { reader.open_directory_for_read(d); }), no_table);
    writer.close();
  }
  EXPECT_EQ(read_sample(d, 0).second, "member file");

  // What a first save killed after writing its files leaves.
  const std::string killed = dir / "killed";
  ASSERT_EQ(::mkdir(killed.c_str(), 0700), 0);
  write_file(killed + "/dir_archive.ini", "[archive]\nversion=1\nnum_prefixes=0\n");
  write_file(killed + "/objects.bin", "");
  write_file(killed + "/m_1f.frame_idx", "member file");
  dir_archive reader;
  EXPECT_EQ(error_text([&] { reader.open_directory_for_read(killed); }),
            killed + " holds no table yet: no save into it has completed");
}

// A delete removes every file of the archive's own kinds, also those a save
// killed after writing them left (its members, its object stream, its
// temporary index), and nothing else; a save into a folder holding only
// such files and no index takes it for an empty one.
TEST(DirArchive, DeleteAfterAKilledSaveClearsTheFolder) {
  const std::vector<std::string> killed_save_files = {
      "m_1f.frame_idx", "m_1f.vidx", "m_1f.0000", "m_1f.0001", "objects.bin.2a",
      "dir_archive.ini.3b.tmp"};
  struct delete_case {
    const char* label;
    bool first_save_killed;  // the index is the one a first save begins with
    bool user_files;
  };
  for (const delete_case& c : {delete_case{"second save killed", false, false},
                               delete_case{"first save killed", true, false},
                               delete_case{"user files beside", false, true}}) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    const std::string d = dir / "arch";
    if (c.first_save_killed) {
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
      write_file(d + "/dir_archive.ini", "[archive]\nversion=1\nnum_prefixes=0\n");
      write_file(d + "/objects.bin", "");
    } else {
      write_sample(d, "old");
    }
    for (const auto& name : killed_save_files) write_file(d + "/" + name, "left");
    if (c.user_files) {
      write_file(d + "/notes.txt", "keep me");
      write_file(d + "/m_zzz_foreign", "keep me");
      ASSERT_EQ(::mkdir((d + "/m_1f.0002").c_str(), 0700), 0);
      ASSERT_EQ(::symlink("notes.txt", (d + "/m_1f.0003").c_str()), 0);
    }
    dir_archive::delete_archive(d);
    if (!c.user_files) {
      EXPECT_FALSE(exists(d)) << orvane_test::read_file(d + "/dir_archive.ini");
    } else {
      EXPECT_EQ(names_in(d), (std::vector<std::string>{"m_1f.0002", "m_1f.0003", "m_zzz_foreign",
                                                        "notes.txt"}));
    }
  }

  // A folder that holds only such files, and no index, is an empty archive
  // folder to a save.
  scratch_dir dir;
  const std::string d = dir / "arch";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  for (const auto& name : killed_save_files) write_file(d + "/" + name, "left");
  write_sample(d, "new");
  EXPECT_EQ(names_in(d).size(), 3u);
  EXPECT_EQ(read_sample(d, 3).first, "new");
  // Anything else in it still refuses the save.
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0700), 0);
  write_file(dir / "other/m_1f.vidx", "left");
  write_file(dir / "other/notes.txt", "keep me");
  dir_archive archive;
  EXPECT_EQ(error_text([&] { archive.open_directory_for_write(dir / "other"); }),
            "Directory already exists and does not contain a Orvane archive.");
}

}  // namespace
