#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <fileio/cache_stream_sink.hpp>
#include <fileio/cache_stream_source.hpp>
#include <fileio/fileio_constants.hpp>
#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/temp_files.hpp>

#include "fileio_test_util.hpp"

namespace {

using namespace orvane::fileio;
using orvane::fileio_impl::cache_stream_sink;
using orvane::fileio_impl::cache_stream_source;
using orvane_test::error_text;
using orvane_test::exists;

// Small budgets for the test, restored afterwards; every name made here is
// deleted at the end so other tests see an empty cache.
class CacheFiles : public ::testing::Test {
 protected:
  // The tests change these globals, so they are saved here and put back in TearDown before the
  // next test runs.
  void SetUp() override {
    saved_total = FILEIO_MAXIMUM_CACHE_CAPACITY;
    saved_per_file = FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE;
  }
  void TearDown() override {
    FILEIO_MAXIMUM_CACHE_CAPACITY = saved_total;
    FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = saved_per_file;
    // The manager is process-wide, so any block left here would still count against the budgets of
    // later tests; deleting a name also removes its spill file.
    for (const std::string& n : names) delete_path(n);
  }
  // Every block name goes through here so that TearDown can delete it.
  std::string name(const std::string& leaf) {
    std::string n = "cache://unit/" + leaf;
    names.insert(n);
    return n;
  }
  void write_bytes(const std::string& n, const std::string& bytes) {
    cache_stream_sink sink(n);
    // A failed ASSERT in this void helper only returns from the helper, so the test goes on with
    // whatever the sink kept.
    ASSERT_EQ(sink.write(bytes.data(), bytes.size()), static_cast<std::streamsize>(bytes.size()));
    sink.close();
  }
  std::string read_all(const std::string& n) {
    orvane::general_ifstream in(n);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fixed_size_cache_manager& manager = fixed_size_cache_manager::get_instance();
  int64_t saved_total = 0, saved_per_file = 0;
  std::set<std::string> names;
};

// The second id must carry the first one's number plus one, padded to six digits; for example,
// 000041 is followed by 000042. The pattern allows more than six digits once the count grows past
// that.
TEST_F(CacheFiles, TemporaryNamesAreNumberedWithSixDigits) {
  std::string a = manager.get_temp_cache_id(".vidx");
  std::string b = manager.get_temp_cache_id(".vidx");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a, m, std::regex(R"(cache://tmp/(\d{6,})\.vidx)")));
  uint64_t n = std::stoull(m[1]);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "cache://tmp/%06llu.vidx",
                static_cast<unsigned long long>(n + 1));
  EXPECT_EQ(b, expected);
}

// A 1500-byte write leaves a 2048-byte buffer, while a 3000-byte write leaves a buffer of exactly
// 3000.
TEST_F(CacheFiles, BuffersGrowByDoublingOrToTheNeed) {
  std::string a = name("grow1500"), b = name("grow3000");
  write_bytes(a, std::string(1500, 'a'));
  write_bytes(b, std::string(3000, 'b'));
  EXPECT_EQ(manager.get_cache(a)->capacity, 2048u);
  EXPECT_EQ(manager.get_cache(a)->size, 1500u);
  EXPECT_EQ(manager.get_cache(b)->capacity, 3000u);
  EXPECT_EQ(read_all(b), std::string(3000, 'b'));
}

TEST_F(CacheFiles, BlockBeyondItsMaximumSpillsToATemporaryFile) {
  // With a 4096-byte limit the first 3000 bytes fit, but 3000 + 2000 = 5000 does not, so the
  // second write moves the block to a file.
  FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = 4096;
  std::string n = name("spill");
  std::string first(3000, '1'), second(2000, '2');
  int64_t before = manager.get_utilization();
  {
    cache_stream_sink sink(n);
    sink.write(first.data(), first.size());
    EXPECT_FALSE(manager.get_cache(n)->is_spilled());
    sink.write(second.data(), second.size());
    EXPECT_TRUE(manager.get_cache(n)->is_spilled());
    sink.close();
  }
  // The memory went back to the budget.
  EXPECT_EQ(manager.get_utilization(), before);
  std::string spill = manager.get_cache(n)->filename;
  EXPECT_EQ(orvane_test::read_file(spill), first + second);
  // The spill file must be readable and writable by its owner only.
  EXPECT_EQ(orvane_test::mode_of(spill), 0600);
  EXPECT_EQ(read_all(n), first + second);
  EXPECT_TRUE(delete_path(n));
  EXPECT_FALSE(exists(spill));
}

TEST_F(CacheFiles, FullBudgetEvictsTheLargestUnheldBlock) {
  std::string small = name("ev_small"), large = name("ev_large"), empty = name("ev_empty");
  write_bytes(small, std::string(10, 's'));
  write_bytes(large, std::string(20, 'l'));
  write_bytes(empty, "");
  // The total budget is set to exactly what is in use, so the new block needs room. Of the three
  // blocks, only the 20-byte one goes to a file; the 10-byte and empty ones stay in memory.
  FILEIO_MAXIMUM_CACHE_CAPACITY = manager.get_utilization();
  manager.new_cache(name("ev_new"));
  EXPECT_TRUE(manager.get_cache(large)->is_spilled());
  EXPECT_FALSE(manager.get_cache(small)->is_spilled());
  EXPECT_FALSE(manager.get_cache(empty)->is_spilled());
  EXPECT_EQ(read_all(large), std::string(20, 'l'));
}

TEST_F(CacheFiles, HeldBlocksAreNotEvictedAndANewBlockStartsEmpty) {
  std::string held = name("held");
  write_bytes(held, std::string(50, 'h'));
  // This open reader holds the block, so eviction has to pass it over.
  cache_stream_source reader(held);
  FILEIO_MAXIMUM_CACHE_CAPACITY = manager.get_utilization();
  std::string fresh = name("fresh");
  {
    cache_stream_sink sink(fresh);
    // A new block has no buffer until it is written to; with the budget full, even a 3-byte write
    // goes to a spill file.
    EXPECT_EQ(manager.get_cache(fresh)->data, nullptr);
    EXPECT_EQ(sink.write("xyz", 3), 3);
    EXPECT_TRUE(manager.get_cache(fresh)->is_spilled());
    sink.close();
  }
  EXPECT_FALSE(manager.get_cache(held)->is_spilled());
  EXPECT_EQ(read_all(fresh), "xyz");
}

TEST_F(CacheFiles, SeekStaysWithinTheData) {
  std::string n = name("seek");
  std::string data(100, '\0');
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  write_bytes(n, data);
  cache_stream_source src(n);
  // A read at the end returns -1, not 0.
  EXPECT_EQ(static_cast<int64_t>(src.seek(0, std::ios_base::end)), 100);
  char c;
  EXPECT_EQ(src.read(&c, 1), -1);
  EXPECT_EQ(static_cast<int64_t>(src.seek(-1, std::ios_base::end)), 99);
  EXPECT_EQ(src.read(&c, 1), 1);
  EXPECT_EQ(c, 99);
  src.seek(10, std::ios_base::beg);
  // Seeks outside 0..100 throw and leave the position at 10, as get_bytes_read shows below.
  EXPECT_EQ(error_text([&] { src.seek(101, std::ios_base::beg); }), "Bad seek. Index out of range.");
  EXPECT_EQ(error_text([&] { src.seek(-1, std::ios_base::beg); }), "Bad seek. Index out of range.");
  EXPECT_EQ(src.get_bytes_read(), 10u);

  orvane::general_ifstream in(n);
  in.seekg(42);
  EXPECT_EQ(in.get(), 42);
  EXPECT_EQ(in.file_size(), 100u);
}

TEST_F(CacheFiles, ReaderKeepsItsBytesWhenTheNameIsRewrittenOrFreed) {
  std::string n = name("reopen");
  write_bytes(n, "old content");
  // A reader opened before the rewrite keeps reading the old bytes.
  orvane::general_ifstream reader(n);
  write_bytes(n, "new");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content");
  EXPECT_EQ(read_all(n), "new");

  orvane::general_ifstream second(n);
  // Once the name is deleted it reports MISSING, yet the reader opened earlier still reads its
  // bytes.
  EXPECT_TRUE(delete_path(n));
  EXPECT_EQ(get_file_status(n), file_status::MISSING);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "new");
}

TEST_F(CacheFiles, RewritingASpilledNameDeletesItsSpillFile) {
  FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = 16;
  std::string n = name("respill");
  write_bytes(n, std::string(64, 'z'));
  std::string spill = manager.get_cache(n)->filename;
  ASSERT_TRUE(exists(spill));
  // Putting the limit back lets the 5-byte rewrite stay in memory, and the old spill file must be
  // gone afterwards.
  FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = saved_per_file;
  write_bytes(n, "short");
  EXPECT_FALSE(exists(spill));
  EXPECT_EQ(read_all(n), "short");
}

TEST_F(CacheFiles, MissingNamesFailToOpen) {
  std::string n = name("never");
  // The manager and the source name the block id in their error, while the stream reports only
  // that it cannot open the name.
  EXPECT_EQ(error_text([&] { manager.get_cache(n); }), "Cannot find cache block with id " + n);
  EXPECT_EQ(error_text([&] { orvane::general_ifstream in(n); }), "Cannot open " + n);
  EXPECT_EQ(error_text([&] { cache_stream_source src(n); }), "Cannot find cache block with id " + n);
}

TEST_F(CacheFiles, SpilledBlockReportsItsTemporaryLocation) {
  orvane_test::scratch_dir a, b;
  std::string saved_locations = CACHE_FILE_LOCATIONS;
  // Two spill locations separated by a colon; the 8-byte per-file limit makes both 32-byte blocks
  // spill.
  CACHE_FILE_LOCATIONS = a.path() + ":" + b.path();
  FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE = 8;
  std::string n1 = name("loc1"), n2 = name("loc2");
  write_bytes(n1, std::string(32, '1'));
  write_bytes(n2, std::string(32, '2'));
  for (const std::string& n : {n1, n2}) {
    std::string spill = manager.get_cache(n)->filename;
    // The expected id comes from the directory the spill path starts in: 1 for b, 0 for a.
    int64_t expected = spill.compare(0, b.path().size(), b.path()) == 0 ? 1 : 0;
    EXPECT_EQ(spill.compare(0, (expected ? b : a).path().size(), (expected ? b : a).path()), 0);
    EXPECT_EQ(get_io_parallelism_id(n), expected);
  }
  // Consecutive temporary names take the locations in turn.
  EXPECT_NE(get_io_parallelism_id(n1), get_io_parallelism_id(n2));
  for (const std::string& n : {n1, n2}) delete_path(n);
  // TearDown does not restore this global, so the test puts it back itself.
  CACHE_FILE_LOCATIONS = saved_locations;
}

}  // namespace
