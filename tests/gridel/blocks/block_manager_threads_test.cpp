// Many threads open, read and close columns of shared segment files at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_writer.hpp>

#include "block_test_util.hpp"

using namespace orvane;
using namespace orvane::v2_block_impl;

// One block_writer is shared by three writer threads, one per segment. Afterwards eight reader
// threads share the block_manager singleton. They read every block back and compare the values
// against the same formula.
TEST(BlockManagerThreads, ConcurrentReadsMatchWhatWasWritten) {
  blocks_test::scratch_dir dir("mt");
  // Each segment gets 2 columns × 8 blocks × 500 values.
  const size_t nsegments = 3, ncolumns = 2, nblocks = 8, per_block = 500;
  block_writer w;
  w.init(dir.file("g.vidx"), nsegments, ncolumns);
  for (size_t s = 0; s < nsegments; ++s) w.open_segment(s, dir.file("g.000" + std::to_string(s)));
  // Value of (segment, column, block, i): column 0 integers, column 1 strings.
  auto expected = [](size_t s, size_t c, size_t b, size_t i) {
    // Since b is under 16, each (segment, block) pair gets its own thousand. For s=1, b=2, i=5:
    // (16+2)*1000+5 = 18005, and column 1 holds "s" plus 18005 % 97, "s60".
    const int64_t v = int64_t(((s * 16 + b) * 1000) + i);
    return c == 0 ? flexible_type(v) : flexible_type("s" + std::to_string(v % 97));
  };
  // Each thread writes only its own segment, so the threads run at the same time on one writer but
  // never on one segment.
  std::vector<std::thread> writers;
  for (size_t s = 0; s < nsegments; ++s) {
    writers.emplace_back([&, s] {
      for (size_t b = 0; b < nblocks; ++b) {
        for (size_t c = 0; c < ncolumns; ++c) {
          std::vector<flexible_type> values;
          for (size_t i = 0; i < per_block; ++i) values.push_back(expected(s, c, b, i));
          w.write_typed_block(s, c, values, block_info());
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  // Segments are closed only after every writer has joined, so no block is still being written.
  for (size_t s = 0; s < nsegments; ++s) w.close_segment(s);

  // The single shared manager is the object under test; all readers open and close columns through
  // it.
  block_manager& bm = block_manager::get_instance();
  std::atomic<size_t> mismatches{0}, blocks_read{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Segment (t + round) % 3 puts several threads on the same file in each round, and each
        // thread reads a different segment in each of its three rounds.
        const size_t s = (t + round) % nsegments;
        const size_t c = t % ncolumns;
        // A column is named as its segment file path, a colon and the column number.
        column_locator loc = bm.open_column(dir.file("g.000" + std::to_string(s)) + ":" + std::to_string(c));
        if (bm.num_blocks_in_column(loc) != nblocks) ++mismatches;
        for (size_t b = 0; b < nblocks; ++b) {
          std::vector<flexible_type> out;
          // A failed read or a short block counts once as a mismatch and is left out of
          // blocks_read.
          if (!bm.read_typed_block(block_locator(loc.first, c, b), out) || out.size() != per_block) {
            ++mismatches;
            continue;
          }
          // Every 37th value is compared, 14 values per block, which keeps the check cheap.
          for (size_t i = 0; i < per_block; i += 37) {
            if (!(out[i] == expected(s, c, b, i))) ++mismatches;
          }
          ++blocks_read;
        }
        bm.close_column(loc);
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0u);
  // Every read must succeed: 8 threads × 3 rounds × 8 blocks = 192.
  EXPECT_EQ(blocks_read.load(), 8u * 3u * nblocks);
}
