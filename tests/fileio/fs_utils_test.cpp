#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <fileio/file_handle_pool.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "fileio_test_util.hpp"
#include "fresh_cwd.hpp"

namespace {

using namespace orvane::fileio;
using orvane_test::error_text;
using orvane_test::exists;
using orvane_test::fresh_cwd;
using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;

TEST(FsUtilsNames, ProtocolsAndPieces) {
  // get_protocol lower-cases the scheme, so "HTTPS" gives "https".
  EXPECT_EQ(get_protocol("HTTPS://x/y"), "https");
  EXPECT_EQ(get_protocol("/a/b"), "");
  // The scheme as the parse reads it: a local path that holds "://" has none.
  EXPECT_EQ(get_protocol("./s3://k:s:b/x"), "");
  EXPECT_EQ(get_protocol("file:///x"), "file");
  // Only the first "://" and what precedes it are stripped; a later "://" stays in the rest, and a
  // name without one comes back unchanged.
  EXPECT_EQ(remove_protocol("s3://a/b://c"), "a/b://c");
  EXPECT_EQ(remove_protocol("abc"), "abc");
  // The empty protocol, a plain local path, counts as writable, like hdfs, s3, file and cache.
  for (const char* p : {"hdfs", "s3", "file", "cache", ""}) EXPECT_TRUE(is_writable_protocol(p)) << p;
  // All four are accepted, "HDFS" in capitals included.
  for (const char* p : {"http", "https", "ftp", "HDFS"}) EXPECT_TRUE(is_web_protocol(p)) << p;
  // With no slash, both get_dirname and get_filename give the whole name; a trailing slash leaves
  // an empty filename.
  EXPECT_EQ(get_dirname("abc"), "abc");
  EXPECT_EQ(get_filename("abc"), "abc");
  EXPECT_EQ(get_filename("a/"), "");
  EXPECT_EQ(get_dirname("/x/y/z.csv"), "/x/y");
  EXPECT_EQ(get_filename("/x/y/z.csv"), "z.csv");
}

// One row: a root, a path, and what make_absolute_path and make_relative_path must give for them.
struct path_case {
  const char* root;
  const char* path;
  const char* absolute;
  const char* relative;
};

class PathJoin : public ::testing::TestWithParam<path_case> {};

TEST_P(PathJoin, AbsoluteAndRelative) {
  EXPECT_EQ(make_absolute_path(GetParam().root, GetParam().path), GetParam().absolute);
  EXPECT_EQ(make_relative_path(GetParam().root, GetParam().path), GetParam().relative);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathJoin,
    ::testing::Values(path_case{"/data/", "x", "/data/x", "x"},
                      path_case{"/data", "/y", "/y", "/y"},
                      path_case{"/data", "/data/m_1", "/data/m_1", "m_1"},
                      path_case{"/data", "/other/m_1", "/other/m_1", "/other/m_1"},
                      path_case{"/data", "s3://k:s:b/x", "s3://k:s:b/x", "s3://k:s:b/x"},
                      path_case{"/data", "https://h/x", "https://h/x", "https://h/x"},
                      // A local path that holds "://" is still a local path.
                      // A name that holds a scheme mark further on opens nothing: never joined.
                      path_case{"/data", "./s3://x", "./s3://x", "./s3://x"},
                      path_case{"hdfs://", "x", "hdfs:///x", "x"},
                      path_case{"/data", "", "", ""}));

TEST(FsUtilsNames, ParseHdfsUrl) {
  using t = std::tuple<std::string, std::string, std::string>;
  // Host and port are split out only for a named host with a port followed by a path, and for a
  // dotted address; "nn:8020" alone or "namenode/dir" stays whole in the path part, and a name
  // without the hdfs scheme gives three empty strings.
  EXPECT_EQ(parse_hdfs_url("hdfs:///user/x"), t("", "", "/user/x"));
  EXPECT_EQ(parse_hdfs_url("hdfs://nn:8020/user/x"), t("nn", "8020", "/user/x"));
  EXPECT_EQ(parse_hdfs_url("hdfs://10.0.0.1/x"), t("10.0.0.1", "", "/x"));
  EXPECT_EQ(parse_hdfs_url("hdfs://nn:8020"), t("", "", "nn:8020"));
  EXPECT_EQ(parse_hdfs_url("hdfs://namenode/dir"), t("", "", "namenode/dir"));
  EXPECT_EQ(parse_hdfs_url("/local"), t("", "", ""));
}

TEST(FsUtilsStorage, StatusListingCreateDelete) {
  scratch_dir dir;
  write_file(dir / "a.txt", "1");
  EXPECT_EQ(get_file_status(dir / "a.txt"), file_status::REGULAR_FILE);
  EXPECT_EQ(get_file_status(dir.path()), file_status::DIRECTORY);
  EXPECT_EQ(get_file_status(dir / "none"), file_status::MISSING);
  // The .invalid host cannot resolve, so a web name is reported as REGULAR_FILE without being
  // looked up.
  EXPECT_EQ(get_file_status("http://example.invalid/x"), file_status::REGULAR_FILE);
  // "file://" names the same local path everywhere.
  EXPECT_EQ(get_file_status("file://" + (dir / "a.txt")), file_status::REGULAR_FILE);

  // Missing parents are made too; a directory that already exists gives false.
  EXPECT_TRUE(create_directory(dir / "sub/deeper"));
  EXPECT_FALSE(create_directory(dir / "sub/deeper"));
  EXPECT_TRUE(create_directory("file://" + (dir / "viafile")));
  EXPECT_EQ(get_file_status(dir / "viafile"), file_status::DIRECTORY);

  // The listing is one level deep (a.txt, sub, viafile, not sub/deeper) and holds pairs of full
  // name and status; it is sorted so the index checks do not rest on listing order.
  auto listing = get_directory_listing(dir.path());
  std::sort(listing.begin(), listing.end());
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0], listing_entry(dir / "a.txt", file_status::REGULAR_FILE));
  EXPECT_EQ(listing[1], listing_entry(dir / "sub", file_status::DIRECTORY));
  // A regular file, a missing name and a cache name each list as empty rather than failing.
  EXPECT_TRUE(get_directory_listing(dir / "a.txt").empty());
  EXPECT_TRUE(get_directory_listing(dir / "none").empty());
  EXPECT_TRUE(get_directory_listing("cache://anything").empty());

  // A non-empty directory is not removed by the plain deletion.
  EXPECT_FALSE(delete_path_impl(dir / "sub"));
  // The recursive form removes the whole tree, and on a missing name it still returns true, while
  // plain delete_path returns false for a file already gone.
  EXPECT_TRUE(delete_path_recursive(dir / "sub"));
  EXPECT_FALSE(exists(dir / "sub"));
  EXPECT_TRUE(delete_path("file://" + (dir / "a.txt")));
  EXPECT_FALSE(exists(dir / "a.txt"));
  EXPECT_FALSE(delete_path(dir / "a.txt"));
  EXPECT_TRUE(delete_path_recursive(dir / "none"));
}

TEST(FsUtilsStorage, DeleteIsDeferredWhileAHandleLives) {
  scratch_dir dir;
  std::string name = dir / "segment.0000";
  write_file(name, "x");
  // With a handle registered, delete_path marks the file instead of removing it: it reports true,
  // and the file stays until the last handle is reset.
  auto handle = file_handle_pool::get_instance().register_file(name);
  EXPECT_TRUE(delete_path(name));
  EXPECT_TRUE(exists(name));
  handle.reset();
  EXPECT_FALSE(exists(name));
}

TEST(FsUtilsGlob, MatchesLastElementLiterally) {
  scratch_dir dir;
  for (const char* n : {"a.csv", "xcsv", "csv", "a.csv.gz", "a(1)b.csv", "b.csv"}) {
    write_file(dir / n, "");
  }
  auto names = [](const std::vector<listing_entry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(get_filename(e.first));
    std::sort(out.begin(), out.end());
    return out;
  };
  // "*" and "?" match inside the last element only: "xcsv", "csv" and "a.csv.gz" fail "*.csv", and
  // the parentheses in "a(1)*.csv" are plain characters.
  EXPECT_EQ(names(get_glob_files(dir / "*.csv")),
            (std::vector<std::string>{"a(1)b.csv", "a.csv", "b.csv"}));
  EXPECT_EQ(names(get_glob_files(dir / "a(1)*.csv")), (std::vector<std::string>{"a(1)b.csv"}));
  EXPECT_EQ(names(get_glob_files(dir / "?.csv")), (std::vector<std::string>{"a.csv", "b.csv"}));
  // A folder named with no pattern gives all six files in it.
  EXPECT_EQ(get_glob_files(dir.path()).size(), 6u);

  // A name is looked up exactly as written, blanks included.
  std::string padded = " " + (dir / "a.csv") + " ";
  // A name that matches nothing comes back alone, marked MISSING, rather than as an empty result;
  // the same holds for an unmatched pattern below.
  auto one = get_glob_files(padded);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], listing_entry(padded, file_status::MISSING));

  auto none = get_glob_files("*.csv");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], listing_entry("*.csv", file_status::MISSING));
}

// A name with leading white space is found where it was written: under a
// folder whose name begins with the blank, not under the trimmed name.
TEST(FsUtilsGlob, NamesWithLeadingSpaceAreFoundWhereTheyWereWritten) {
  fresh_cwd cwd;
  // Both " data" and "data" exist, so a lookup under the trimmed name would find b.csv instead of
  // a.csv.
  ASSERT_TRUE(create_directory(" data"));
  ASSERT_TRUE(create_directory("data"));
  {
    orvane::general_ofstream out(" data/a.csv");
    out << "written";
  }
  write_file("data/b.csv", "elsewhere");
  // A pattern, the bare folder and the full name each give the one file under " data", blank kept
  // in the returned name.
  EXPECT_EQ(get_glob_files(" data/*.csv"),
            std::vector<listing_entry>({{" data/a.csv", file_status::REGULAR_FILE}}));
  EXPECT_EQ(get_glob_files(" data"),
            std::vector<listing_entry>({{" data/a.csv", file_status::REGULAR_FILE}}));
  EXPECT_EQ(get_glob_files(" data/a.csv"),
            std::vector<listing_entry>({{" data/a.csv", file_status::REGULAR_FILE}}));
  // The returned name opens and reads back what was written, and the bytes sit under the
  // blank-prefixed folder of the working directory.
  orvane::general_ifstream in(get_glob_files(" data/*.csv").at(0).first);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "written");
  EXPECT_EQ(read_file(cwd.path() + "/ data/a.csv"), "written");
}

// A folder or a glob gives its files in byte order of their names, not in
// the order the file system lists them: the same on every file system.
TEST(FsUtilsGlob, FilesComeInByteOrderOfTheirNames) {
  scratch_dir dir;
  // Created in another order than the expected one; '.' < '0' < 'B' < '_' <
  // 'a' as bytes, and a byte above 0x7F comes after every ASCII byte.
  const std::vector<std::string> expected = {"B.csv", "a.csv", "a0.csv", "a_.csv", "b.csv",
                                             "\xC3\xA9.csv"};
  // Files are written in reverse, so creation order cannot pass for byte order.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) write_file(dir / *it, "");
  auto names = [](const std::vector<listing_entry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(get_filename(e.first));
    return out;
  };
  EXPECT_EQ(names(get_glob_files(dir.path())), expected);
  EXPECT_EQ(names(get_glob_files(dir / "*.csv")), expected);
}

TEST(FsUtilsStorage, IoParallelismIds) {
  EXPECT_EQ(get_io_parallelism_id("/some/local"), 0);
  EXPECT_EQ(get_io_parallelism_id("file:///x"), 0);
  EXPECT_EQ(get_io_parallelism_id("s3://k:s:b/x"), -1);
  EXPECT_EQ(get_io_parallelism_id("hdfs:///x"), -1);
  EXPECT_EQ(get_io_parallelism_id("https://example.invalid/x"), -1);
  // A cache name gives 0 until something is written to it, then -1 while it is held in memory; it
  // is deleted at the end.
  EXPECT_EQ(get_io_parallelism_id("cache://never/written"), 0);
  {
    orvane::general_ofstream out("cache://fsutils/par");
    out << "in memory";
  }
  EXPECT_EQ(get_io_parallelism_id("cache://fsutils/par"), -1);
  EXPECT_TRUE(delete_path("cache://fsutils/par"));
}

TEST(FsUtilsStorage, TryToOpenAndCopy) {
  scratch_dir dir;
  // The payload is 3 * 1048576 + 17 bytes, and the copy must reproduce it byte for byte.
  std::string payload(3 * 1048576 + 17, 'q');
  write_file(dir / "src.bin", payload);
  EXPECT_TRUE(try_to_open_file(dir / "src.bin"));
  EXPECT_FALSE(try_to_open_file(dir / "missing"));
  copy(dir / "src.bin", dir / "dst.bin");
  EXPECT_EQ(read_file(dir / "dst.bin"), payload);
  // A missing source throws with its name and the system error text; /dev/full, where present,
  // fails each write and gives the disk-full message.
  EXPECT_EQ(error_text([&] { copy(dir / "missing", dir / "x"); }),
            "Cannot open " + (dir / "missing") + ": No such file or directory");
  if (exists("/dev/full")) {
    EXPECT_EQ(error_text([&] { copy(dir / "src.bin", "/dev/full"); }),
              "Fail to write. Disk may be full.");
  }
}

TEST(FsUtilsStorage, CacheNamesStatusAndDeletion) {
  // A cache name is MISSING until written, REGULAR_FILE after, and MISSING again once delete_path
  // returns true; create_directory on a cache name also reports true.
  EXPECT_EQ(get_file_status("cache://fsutils/st"), file_status::MISSING);
  { orvane::general_ofstream out("cache://fsutils/st"); out << "abc"; }
  EXPECT_EQ(get_file_status("cache://fsutils/st"), file_status::REGULAR_FILE);
  EXPECT_TRUE(create_directory("cache://fsutils/dir"));
  EXPECT_TRUE(delete_path("cache://fsutils/st"));
  EXPECT_EQ(get_file_status("cache://fsutils/st"), file_status::MISSING);
}

}  // namespace
