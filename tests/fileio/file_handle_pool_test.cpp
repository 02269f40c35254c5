#include <gtest/gtest.h>

#include <fileio/file_handle_pool.hpp>
#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "fileio_test_util.hpp"

namespace {

using orvane::fileio::file_handle_pool;
using orvane::fileio::file_status;
using orvane::fileio::get_file_status;
using orvane_test::exists;
using orvane_test::scratch_dir;
using orvane_test::write_file;

TEST(FileHandlePool, OneHandlePerLiveName) {
  scratch_dir dir;
  std::string name = dir / "col.0000";
  write_file(name, "x");
  auto& pool = file_handle_pool::get_instance();
  auto a = pool.register_file(name);
  auto b = pool.register_file(name);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a->delete_on_destruction);
  EXPECT_TRUE(pool.mark_file_for_delete(name));
  EXPECT_TRUE(b->delete_on_destruction);
  a.reset();
  EXPECT_TRUE(exists(name));
  b.reset();
  EXPECT_FALSE(exists(name));
}

TEST(FileHandlePool, MarkIsNotCarriedToALaterHandle) {
  scratch_dir dir;
  std::string name = dir / "col.0001";
  write_file(name, "x");
  auto& pool = file_handle_pool::get_instance();
  { auto h = pool.register_file(name); }
  auto again = pool.register_file(name);
  EXPECT_FALSE(again->delete_on_destruction);
  again.reset();
  EXPECT_TRUE(exists(name));
  EXPECT_FALSE(pool.mark_file_for_delete(name));
  EXPECT_FALSE(pool.mark_file_for_delete(dir / "never-registered"));
}

TEST(FileHandlePool, UnmarkedHandleLeavesItsFile) {
  scratch_dir dir;
  std::string name = dir / "col.0002";
  write_file(name, "x");
  // The pool holds only a weak entry, so the handle dies with its holder.
  auto h = file_handle_pool::get_instance().register_file(name);
  std::weak_ptr<orvane::fileio::file_ownership_handle> weak = h;
  h.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(exists(name));
}

// Temporary in-memory files go with their last holder; other cache names
// (a table saved into a "cache://" archive) stay.
TEST(FileHandlePool, OnlyTemporaryCacheNamesAreDeletedAutomatically) {
  auto& manager = orvane::fileio::fixed_size_cache_manager::get_instance();
  std::string tmp = manager.get_temp_cache_id(".vidx");
  std::string kept = "cache://saved/table/m_1.vidx";
  for (const std::string& name : {tmp, kept}) {
    orvane::general_ofstream out(name);
    out << "bytes";
  }
  {
    auto t = file_handle_pool::get_instance().register_file(tmp);
    auto k = file_handle_pool::get_instance().register_file(kept);
    EXPECT_TRUE(t->delete_on_destruction);
    EXPECT_FALSE(k->delete_on_destruction);
  }
  EXPECT_EQ(get_file_status(tmp), file_status::MISSING);
  EXPECT_EQ(get_file_status(kept), file_status::REGULAR_FILE);
  EXPECT_TRUE(orvane::fileio::delete_path(kept));
}

// Makes a directory the working directory while it lives.
class working_directory {
 public:
  explicit working_directory(const std::string& dir) : saved(boost::filesystem::current_path()) {
    boost::filesystem::current_path(dir);
  }
  ~working_directory() { boost::filesystem::current_path(saved); }

 private:
  boost::filesystem::path saved;
};

// An empty name must not be taken for the working directory: an empty one
// would be removable, so it is made the working directory here.
TEST(FileHandlePool, EmptyNameDeletesNothing) {
  scratch_dir dir;
  const std::string empty_dir = dir / "work";
  boost::filesystem::create_directory(empty_dir);
  {
    working_directory in(empty_dir);
    orvane::fileio::file_ownership_handle h("", true);
  }
  EXPECT_TRUE(exists(empty_dir));
}

TEST(FileHandlePool, SweepKeepsLiveEntries) {
  scratch_dir dir;
  auto& pool = file_handle_pool::get_instance();
  auto live = pool.register_file(dir / "live");
  for (uint64_t i = 0; i < file_handle_pool::SWEEP_INTERVAL; ++i) {
    pool.register_file(dir / ("dead" + std::to_string(i % 64)));
  }
  // After a sweep only a few dead entries can remain; the live one stays.
  EXPECT_LT(pool.num_entries(), 70u);
  EXPECT_EQ(pool.register_file(dir / "live"), live);
}

}  // namespace
