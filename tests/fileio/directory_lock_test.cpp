// A writer's lock on a folder holds the folder that the folder's name names
// once it is held: a remover that takes the folder away between the
// writer's open and its lock (a delete, a discarded first save) leaves no
// second writer holding a folder that nobody finds any more.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <boost/filesystem.hpp>

#include <fileio/directory_lock.hpp>

#include "fileio_test_util.hpp"

namespace {

using orvane::fileio::directory_lock;
using orvane_test::error_text;
using orvane_test::scratch_dir;

// Whether `lock` holds the folder that `path` names now.
bool holds_named(const std::optional<directory_lock>& lock, const std::string& path) {
  struct stat held, named;
  return lock && lock->held() && ::fstat(lock->fd(), &held) == 0 &&
         ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void remove_folder(const std::string& path) { boost::filesystem::remove_all(path); }

// What a remover does to the folder while a writer has opened it and not
// yet locked it, once: the writer then holds the folder named, made again
// when it is gone, or is refused when another writer holds the new one.
TEST(DirectoryLock, AWriterHoldsTheFolderItsNameNamesAfterARemoverTookTheOpenedOne) {
  struct race_case {
    const char* what;
    bool make_anew;        // the name names a new folder afterwards
    bool other_takes_new;  // and another writer holds it
    bool refused;
    bool made_here;
  };
  const race_case cases[] = {
      {"removed", false, false, false, true},
      {"removed and made anew", true, false, false, false},
      {"removed and made anew by another writer", true, true, true, false},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string folder = dir / "arch";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::optional<directory_lock> other;
    int races = 0;
    bool made = false;
    std::optional<directory_lock> taken =
        directory_lock::take_for_writing(folder, &made, [&] {
          if (races++ > 0) return;
          remove_folder(folder);
          if (c.make_anew) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
          if (c.other_takes_new) other = directory_lock::take_for_writing(folder);
        });
    if (c.refused) {
      EXPECT_FALSE(taken.has_value());
      EXPECT_TRUE(holds_named(other, folder));
      continue;
    }
    EXPECT_TRUE(holds_named(taken, folder));
    EXPECT_EQ(made, c.made_here);
    // Held alone: a second writer is refused at once.
    EXPECT_FALSE(directory_lock::take_for_writing(folder).has_value());
  }
}

// A folder taken away every time it is locked ends the writer with a
// failure naming it; without leave to make the folder, a missing one cannot
// be opened.
TEST(DirectoryLock, AWriterGivesUpOnAFolderThatKeepsBeingReplaced) {
  scratch_dir dir;
  const std::string folder = dir / "arch";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  bool made = false;
  EXPECT_EQ(error_text([&] {
              directory_lock::take_for_writing(folder, &made, [&] {
                remove_folder(folder);
                ::mkdir(folder.c_str(), 0700);
              });
            }),
            "Cannot write to " + folder + ": the folder was replaced each time it was locked");
  remove_folder(folder);
  EXPECT_EQ(error_text([&] { directory_lock::take_for_writing(folder); }),
            "Cannot open " + folder + ": No such file or directory");
  EXPECT_FALSE(orvane_test::exists(folder));
}

// Every spelling of one folder meets on its one lock, and the lock goes
// when its holder lets it go, even while a child forked meanwhile still has
// a copy of its descriptor.
TEST(DirectoryLock, AWritersLockIsOneForEverySpellingAndGoesWithItsHolder) {
  scratch_dir dir;
  const std::string folder = dir / "arch";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(folder.c_str(), (dir / "link").c_str()), 0);
  std::optional<directory_lock> first = directory_lock::take_for_writing(folder);
  ASSERT_TRUE(holds_named(first, folder));
  for (const std::string& spelling :
       {folder + "/.", dir / "link", "file://" + folder, dir / "arch/../arch"}) {
    SCOPED_TRACE(spelling);
    EXPECT_FALSE(directory_lock::take_for_writing(spelling).has_value());
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte;
    ::read(go[0], &byte, 1);
    ::_exit(0);
  }
  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(holds_named(directory_lock::take_for_writing(dir / "link"), folder));
  ::close(go[1]);
  ::waitpid(child, nullptr, 0);
  ::close(go[0]);
}

}  // namespace
