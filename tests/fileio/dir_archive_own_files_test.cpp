// An archive's own files are written where they stand in its folder, never
// through a link, and a save that cannot make its folder says why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fileio/durable_local_files.hpp>
#include <fileio/general_fstream.hpp>
#include <serialization/dir_archive.hpp>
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

// Writes an archive of one member file and `payload` in its object stream;
// returns the member's prefix.
std::string write_sample(const std::string& directory, const std::string& payload) {
  dir_archive archive;
  archive.open_directory_for_write(directory);
  orvane::oarchive oarc(archive);
  oarc.write(payload.data(), payload.size());
  const std::string prefix = oarc.get_prefix();
  {
    orvane::general_ofstream member(prefix + ".frame_idx");
    member << "member file";
  }
  archive.close();
  return prefix;
}

// The object stream and first member prefix of the archive in `directory`.
std::pair<std::string, std::string> read_sample(const std::string& directory, size_t size) {
  dir_archive archive;
  archive.open_directory_for_read(directory);
  orvane::iarchive iarc(archive);
  std::string payload(size, '\0');
  iarc.read(&payload[0], size);
  return {payload, archive.get_next_read_prefix()};
}

bool is_link(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An index that is a symbolic link is replaced by the save's own index; what
// the link points to, outside the folder, is never written.
TEST(DirArchiveOwnFiles, AnIndexThatIsALinkIsReplacedAndItsTargetNeverWritten) {
  struct link_case {
    const char* what;
    const char* target;  // in the scratch directory, outside the archive
    bool target_exists;
  };
  const link_case cases[] = {
      {"dangling link", "outside/made.ini", false},
      {"link to a file", "outside/kept.ini", true},
      {"link to another archive's index", "other/dir_archive.ini", true},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0700), 0);
    const std::string other_prefix = write_sample(dir / "other", "other's");
    if (c.target_exists && !exists(dir / c.target)) write_file(dir / c.target, "kept");
    const std::string target_bytes = read_file(dir / c.target);
    const std::string d = dir / "arch";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / c.target).c_str(), (d + "/dir_archive.ini").c_str()), 0);

    std::string prefix;
    EXPECT_EQ(error_text([&] { prefix = write_sample(d, "new"); }), "");
    EXPECT_EQ(exists(dir / c.target), c.target_exists);
    EXPECT_EQ(read_file(dir / c.target), target_bytes);
    EXPECT_FALSE(is_link(d + "/dir_archive.ini"));
    EXPECT_EQ(read_sample(d, 3), std::make_pair(std::string("new"), prefix));
    EXPECT_EQ(read_sample(dir / "other", 7), std::make_pair(std::string("other's"), other_prefix));
  }
}

// The files of the archive's own that are written by name refuse a link in
// their place, and a temporary index is always a new file.
TEST(DirArchiveOwnFiles, OwnFilesAreNeverOpenedThroughALink) {
  scratch_dir dir;
  const std::string target = dir / "target";
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(error_text([&] { orvane::fileio::prepare_plain_local_file(dir / "link"); }),
            "Cannot open " + (dir / "link") +
                " for writing: it is a symbolic link, which is not followed");
  EXPECT_EQ(error_text([&] { orvane::fileio::create_local_file_synced(dir / "link", "x"); }),
            "Cannot open " + (dir / "link") + ": File exists");
  EXPECT_FALSE(exists(target));
  write_file(dir / "there", "old");
  EXPECT_EQ(error_text([&] { orvane::fileio::create_local_file_synced(dir / "there", "x"); }),
            "Cannot open " + (dir / "there") + ": File exists");
  EXPECT_EQ(read_file(dir / "there"), "old");
  orvane::fileio::prepare_plain_local_file(dir / "fresh");
  EXPECT_EQ(read_file(dir / "fresh"), "");
  EXPECT_FALSE(is_link(dir / "fresh"));
}

// Run in a child process only, on a read-only file system (see below): the
// error of a first save into a new folder there, on standard output.
TEST(DirArchiveOwnFiles, DISABLED_SaveIntoANewFolder) {
  const char* folder = std::getenv("ORV_NEW_FOLDER");
  ASSERT_NE(folder, nullptr);
  dir_archive archive;
  std::printf("error: %s\n",
              error_text([&] { archive.open_directory_for_write(folder); }).c_str());
}

// The command's standard output and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  return {output, ::pclose(pipe)};
}

std::string self_executable() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// A first save into a new folder that cannot be made says why it cannot:
// the folder's creation's own error, not what opening the missing folder
// finds afterwards.
TEST(DirArchiveOwnFiles, AFolderThatCannotBeMadeIsReportedWithItsOwnReason) {
  scratch_dir dir;
  const std::string parent = dir / "ro";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  const std::string folder = parent + "/new";
  if (::geteuid() != 0) {
    // Modes hold back all but the superuser.
    ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
    dir_archive archive;
    EXPECT_EQ(error_text([&] { archive.open_directory_for_write(folder); }),
              "Cannot create directory " + folder + ": Permission denied");
    ::chmod(parent.c_str(), 0755);
    return;
  }
  // The superuser: a read-only file system, mounted in a mount namespace of
  // the child's own, which goes with the child.
  ::setenv("ORV_NEW_FOLDER", folder.c_str(), 1);
  const std::string command =
      "unshare -m --propagation private sh -c '"
      "mount -t tmpfs -o ro,size=64k orv_ro \"$0\" 2>&1 && echo mounted && "
      "exec \"$1\" --gtest_filter=DirArchiveOwnFiles.DISABLED_SaveIntoANewFolder "
      "--gtest_also_run_disabled_tests' '" +
      parent + "' '" + self_executable() + "' 2>&1";
  const std::pair<std::string, int> result = run(command);
  ::unsetenv("ORV_NEW_FOLDER");
  if (result.first.find("mounted\n") == std::string::npos) {
    GTEST_SKIP() << "a read-only file system cannot be mounted here (unshare -m and mount "
                    "need the right to mount): "
                 << result.first;
  }
  EXPECT_NE(result.first.find("error: Cannot create directory " + folder +
                              ": Read-only file system\n"),
            std::string::npos)
      << result.first;
  EXPECT_TRUE(WIFEXITED(result.second) && WEXITSTATUS(result.second) == 0) << result.first;
  EXPECT_FALSE(exists(folder));
}

}  // namespace
