// Damaged files end in errors, never in a crash: every small file of each
// format is cut at every byte and has single bits flipped, then read whole.
// Every refusal is of the kinds the readers report damage with, and says
// what is wrong: a failed check, an allocation failure or any other
// exception fails the sweep. A cut version-2 file is refused, or reads
// exactly what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v1_block_impl.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/v2_block_writer.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <logger/logger.hpp>

#include "block_test_util.hpp"

using namespace orvane;
using blocks_test::read_file;
using blocks_test::scratch_dir;
using blocks_test::write_file;

namespace {

/// Silences the expected error lines of the sweep.
struct quiet_logger {
  int saved = global_logger().get_log_level();
  quiet_logger() { global_logger().set_log_level(LOG_FATAL); }
  ~quiet_logger() { global_logger().set_log_level(saved); }
};

/// How a read of damaged bytes ended: "" when it went through, else the
/// message it was refused with. A refusal is an I/O failure or a logged
/// message (a string object or a C string); anything else fails the test.
template <typename F>
std::string refusal_of(F&& read) {
  try {
    read();
    return "";
  } catch (const std::ios_base::failure& e) {
    return e.what();
  } catch (const std::string& message) {
    return message;
  } catch (const char* message) {
    if (std::string(message) != "assertion failure") return message;
    ADD_FAILURE() << "a failed check instead of a refusal";
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "an allocation failure instead of a refusal";
  } catch (const std::exception& e) {
    ADD_FAILURE() << "an exception instead of a refusal: " << e.what();
  } catch (...) {
    ADD_FAILURE() << "an unknown exception instead of a refusal";
  }
  return "(not a refusal)";
}

/// Fails unless the refusal is empty or begins with one of `messages`.
void expect_refusal_among(const std::string& refusal, const std::vector<std::string>& messages) {
  if (refusal.empty()) return;
  const bool known = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return refusal.compare(0, m.size(), m) == 0;
  });
  EXPECT_TRUE(known) << "refused with \"" << refusal << "\"";
}

/// The column count that a segment file's footer holds, or 0 when the file
/// cannot hold one.
uint64_t footer_column_count(const std::string& file) {
  if (file.size() < 16) return 0;
  const uint64_t footer_len = blocks_test::read_le64(file, file.size() - 8);
  if (footer_len > file.size() - 8) return 0;
  return blocks_test::read_le64(file, file.size() - 8 - footer_len);
}

/// The values of each block of one column, as written or as read.
using column_blocks = std::vector<std::vector<flexible_type>>;

/// One column as a read of a segment file gave it: refused as a whole (not
/// opened, or asked for past the footer's column count), or its blocks,
/// each with its values or refused (none).
struct column_read {
  bool refused = false;
  std::vector<std::optional<std::vector<flexible_type>>> blocks;
};

/// Blocks claiming more rows than this (far more than the fixture writes)
/// are read by a window of this many rows.
constexpr uint64_t MOST_ROWS_READ_WHOLE = 1 << 16;

/// Reads every block of every column. The file is refused as malformed
/// when it is opened, or its blocks one by one (a false read, never an
/// exception); asking for a column past the footer's column count fails the
/// manager's check, as callers are told.
std::vector<column_read> read_whole_v2(const std::string& name, const std::string& bytes,
                                       size_t ncolumns) {
  auto& bm = v2_block_impl::block_manager::get_instance();
  std::vector<column_read> columns(ncolumns);
  std::vector<column_locator> open;
  for (size_t c = 0; c < ncolumns; ++c) {
    const std::string refusal =
        refusal_of([&] { open.push_back(bm.open_column(name + ":" + std::to_string(c))); });
    expect_refusal_among(refusal, {"Malformed segment file " + name + ": "});
    if (!refusal.empty()) break;
  }
  for (size_t c = open.size(); c < ncolumns; ++c) columns[c].refused = true;
  for (size_t c = 0; c < open.size(); ++c) {
    const column_locator& loc = open[c];
    size_t nblocks = 0;
    try {
      nblocks = bm.num_blocks_in_column(loc);
    } catch (const char* e) {
      EXPECT_STREQ(e, "assertion failure");
      EXPECT_LE(footer_column_count(bytes), loc.second);
      columns[c].refused = true;
      continue;
    }
    for (size_t b = 0; b < nblocks; ++b) {
      const block_locator block(loc.first, loc.second, b);
      std::vector<flexible_type> out;
      bool read = false;
      EXPECT_EQ(refusal_of([&] {
                  // A block of runs (all missing, one value repeated) holds
                  // whatever count its record claims, billions after a
                  // flipped bit: such a block is read by a window, as the
                  // column readers walk it, not held whole.
                  read = bm.get_block_info(block)->num_elem > MOST_ROWS_READ_WHOLE
                             ? bm.read_typed_block_rows(block, 0, MOST_ROWS_READ_WHOLE, out)
                             : bm.read_typed_block(block, out);
                }),
                "");
      columns[c].blocks.push_back(read ? std::optional<std::vector<flexible_type>>(out)
                                       : std::nullopt);
    }
  }
  for (auto& loc : open) bm.close_column(loc);
  return columns;
}

/// Whether two values are of one kind and equal: the value type's own ==
/// takes 1 for 1.0.
bool same_value(const flexible_type& a, const flexible_type& b) {
  return a.get_type() == b.get_type() &&
         (a.get_type() == flex_type_enum::UNDEFINED || a == b);
}

/// What a read may give of a damaged file: a column or a block refused, or
/// exactly the values written. A block lost, shortened or changed without
/// a refusal fails.
void expect_refused_or_exact(const std::vector<column_read>& read,
                             const std::vector<column_blocks>& written) {
  ASSERT_EQ(read.size(), written.size());
  for (size_t c = 0; c < read.size(); ++c) {
    if (read[c].refused) continue;
    SCOPED_TRACE("column " + std::to_string(c));
    ASSERT_EQ(read[c].blocks.size(), written[c].size()) << "blocks lost without a refusal";
    for (size_t b = 0; b < written[c].size(); ++b) {
      if (!read[c].blocks[b]) continue;
      const std::vector<flexible_type>& values = *read[c].blocks[b];
      const std::vector<flexible_type>& expected = written[c][b];
      EXPECT_EQ(values.size(), expected.size()) << "block " << b << " read short without a refusal";
      EXPECT_TRUE(values.size() == expected.size() &&
                  std::equal(values.begin(), values.end(), expected.begin(), same_value))
          << "block " << b << " read other values without a refusal";
    }
  }
}

/// Writes a segment of the columns in `blocks` (column c's blocks in
/// `blocks[c]`) and returns its bytes.
std::string make_v2_segment(const scratch_dir& dir, const std::vector<column_blocks>& blocks) {
  v2_block_impl::block_writer w;
  w.init(dir.file("src.vidx"), 1, blocks.size());
  w.open_segment(0, dir.file("src.0000"));
  v2_block_impl::block_info rec;
  // Blocks go to the file alternating between columns.
  for (size_t b = 0;; ++b) {
    bool any = false;
    for (size_t c = 0; c < blocks.size(); ++c) {
      if (b >= blocks[c].size()) continue;
      w.write_typed_block(0, c, blocks[c][b], rec);
      any = true;
    }
    if (!any) break;
  }
  w.close_segment(0);
  return read_file(dir.file("src.0000"));
}

/// The fixture's blocks: integers with a missing value, strings, a long
/// LZ4-compressed run, nested lists, floats and an all-missing block.
std::vector<column_blocks> fixture_blocks() {
  std::vector<flexible_type> ints{1, 2, FLEX_UNDEFINED, 400000, -3};
  std::vector<flexible_type> strs{"a", "bb", "a", FLEX_UNDEFINED};
  std::vector<flexible_type> many(300, flexible_type("repeated text block "));
  std::vector<flexible_type> lists{flex_list{flexible_type(1), flexible_type("x")},
                                   flex_list{flexible_type(flex_vec{1.5})}};
  std::vector<flexible_type> floats{1.5, -2.0};
  std::vector<flexible_type> missing(7, FLEX_UNDEFINED);
  return {{ints, floats, missing}, {strs, many, lists}};
}

size_t value_count(const std::vector<column_read>& read) {
  size_t n = 0;
  for (const auto& c : read)
    for (const auto& b : c.blocks) n += b ? b->size() : 0;
  return n;
}

/// Byte positions worth flipping: everything except the zero padding.
std::vector<size_t> interesting_bytes(const std::string& file) {
  std::vector<size_t> pos;
  const uint64_t footer_len = blocks_test::read_le64(file, file.size() - 8);
  const size_t footer_start = file.size() - 8 - footer_len;
  for (size_t off = 0; off < footer_start; off += 4096) {
    for (size_t i = off; i < off + 200 && i < footer_start; ++i) pos.push_back(i);
  }
  for (size_t i = footer_start; i < file.size(); ++i) pos.push_back(i);
  return pos;
}

}  // namespace

TEST(Corruption, V2SegmentCutsAndBitFlips) {
  quiet_logger quiet;
  scratch_dir dir("corrupt_v2");
  const std::vector<column_blocks> written = fixture_blocks();
  const std::string good = make_v2_segment(dir, written);
  const std::string name = dir.file("victim.0000");
  write_file(name, good);
  const std::vector<column_read> whole = read_whole_v2(name, good, 2);
  EXPECT_EQ(value_count(whole), 5u + 2u + 7u + 4u + 300u + 2u);
  for (const column_read& c : whole) {
    EXPECT_FALSE(c.refused);
    for (const auto& b : c.blocks) EXPECT_TRUE(b.has_value());
  }
  expect_refused_or_exact(whole, written);
  // Cuts inside the zero padding all look alike; every byte elsewhere is
  // cut. A cut file is refused, or reads what was written.
  const std::vector<size_t> positions = interesting_bytes(good);
  const uint64_t footer_start = good.size() - 8 - blocks_test::read_le64(good, good.size() - 8);
  std::vector<size_t> cuts = positions;
  for (size_t cut = 512; cut < footer_start; cut += 512) cuts.push_back(cut);
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_file(name, good.substr(0, cut));
    expect_refused_or_exact(read_whole_v2(name, good.substr(0, cut), 2), written);
  }
  // Every bit of the footer; one bit per byte (rotating) of the block bytes.
  for (size_t pos : positions) {
    for (int bit = 0; bit < 8; ++bit) {
      if (pos < footer_start && bit != int(pos % 8)) continue;
      std::string bad = good;
      bad[pos] ^= (char)(1 << bit);
      write_file(name, bad);
      read_whole_v2(name, bad, 2);
    }
  }
}

TEST(Corruption, V1SegmentCutsAndBitFlips) {
  quiet_logger quiet;
  scratch_dir dir("corrupt_v1");
  const std::string seg = dir.file("c.0000");
  {
    v1_block_impl::block_writer w;
    w.set_num_segments(1);
    w.open_segment(0, seg);
    const std::string text(300, 'r');
    w.write_block(0, text.data(), text.size(), 3, v1_block_impl::FLAG_LZ4);
    w.write_block(0, "abcdef", 6, 2, 0);
    w.close_segment(0);
  }
  const std::string good = read_file(seg);
  index_file_information info;
  info.version = 1;
  info.nsegments = 1;
  info.block_size = 1024;
  info.segment_sizes = {5};
  info.segment_files = {seg};
  std::set<std::string> v1_refusals;
  auto read_all = [&]() {
    v1_block_impl::block_reader r;
    r.init(info);
    std::vector<v1_block_impl::block_id> ids;
    for (size_t b = 0; b < r.num_blocks_in_segment(0); ++b) ids.emplace_back(0, b);
    for (size_t row = 0; row < 6; ++row) r.block_containing_row(row);
    std::vector<std::vector<char>> out;
    int64_t total = 0;
    v1_refusals.insert(refusal_of([&] {
      for (int64_t n : r.read_blocks(ids, out)) total += n > 0 ? n : 0;
    }));
    return total;
  };
  EXPECT_EQ(read_all(), 306);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    write_file(seg, good.substr(0, cut));
    read_all();
  }
  for (size_t pos = 0; pos < good.size(); ++pos) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      bad[pos] ^= (char)(1 << bit);
      write_file(seg, bad);
      read_all();
    }
  }
  // A damaged block is refused by its read's result, never by an exception.
  EXPECT_EQ(v1_refusals, std::set<std::string>{""});
}

TEST(Corruption, IndexFilesCutsAndBitFlips) {
  quiet_logger quiet;
  scratch_dir dir("corrupt_idx");
  group_index_file_information g;
  g.group_index_file = dir.file("g.vidx");
  g.version = 2;
  g.nsegments = 2;
  g.segment_files = {dir.file("g.0000"), dir.file("g.0001")};
  g.columns.resize(2);
  for (auto& c : g.columns) {
    c.segment_sizes = {3, 4};
    c.metadata = {{"__type__", "2"}};
  }
  write_array_group_index_file(g.group_index_file, g);
  index_file_information v1;
  v1.version = 1;
  v1.nsegments = 1;
  v1.block_size = 4096;
  v1.segment_sizes = {9};
  v1.segment_files = {dir.file("v.0000")};
  write_index_file(dir.file("v.vidx"), v1);

  std::set<std::string> index_refusals;
  for (const std::string& source : {g.group_index_file, dir.file("v.vidx")}) {
    const std::string good = read_file(source);
    const std::string name = dir.file("victim.vidx");
    auto attempt = [&](const std::string& bytes) {
      write_file(name, bytes);
      index_refusals.insert(refusal_of([&] { read_index_file(name + ":1"); }));
    };
    for (size_t cut = 0; cut < good.size(); ++cut) attempt(good.substr(0, cut));
    for (size_t pos = 0; pos < good.size(); ++pos) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string bad = good;
        bad[pos] ^= (char)(1 << bit);
        attempt(bad);
      }
    }
  }
  const std::vector<std::string> index_messages = {
      "Unable to parse vellis index file ",
      "Invalid version number. got ",
      "Invalid segment count ",
      "Invalid segment size ",
      "Invalid block size ",
      "Invalid column type ",
      "Invalid ID in segment_",
      "Position ",
      "Duplicate key ",
      "Malformed index_file_information. nsegments mismatch",
      "column does not exist in vellis index file at ",
  };
  for (const std::string& refusal : index_refusals) expect_refusal_among(refusal, index_messages);
}
