#ifndef ORVANE_TESTS_COMMON_HAND_MADE_BLOCKS_HPP
#define ORVANE_TESTS_COMMON_HAND_MADE_BLOCKS_HPP

// Version-2 column files made of typed blocks given as bytes, each with the
// value count its record claims, for the blocks and counts the writer never
// makes: two bytes claiming two billion missing values, counts that the
// column index contradicts.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/blocks/v2_block_writer.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <serialization/oarchive.hpp>

namespace hand_made_blocks {

struct block {
  std::string bytes;
  uint64_t num_elem;  // what the block's record claims
};

/// The typed block of `values`, as the writer encodes it.
inline std::string encoded(const std::vector<orvane::flexible_type>& values) {
  std::vector<char> buffer;
  orvane::oarchive oarc(buffer);
  orvane::v2_block_impl::block_info info;
  orvane::v2_block_impl::typed_encode(values, info, oarc);
  return std::string(oarc.get_buffer(), oarc.get_buffer_len());
}

/// `count` missing values: the same two bytes for any count.
inline block all_missing(uint64_t count) { return {encoded({orvane::FLEX_UNDEFINED}), count}; }

/// `count` copies of the integer v: two bytes of header, then a group of two
/// bytes per 128 copies.
inline block repeated_integer(uint64_t count, int64_t v) {
  const std::string full = encoded(std::vector<orvane::flexible_type>(128, v));
  const std::string group = full.substr(2);
  std::string bytes = full.substr(0, 2);
  bytes.reserve(2 + group.size() * (count / 128 + 1));
  for (uint64_t g = 0; g < count / 128; ++g) bytes += group;
  if (count % 128 != 0) bytes += encoded(std::vector<orvane::flexible_type>(count % 128, v)).substr(2);
  return {bytes, count};
}

/// Writes column 0 of the group index `index` with segment s in the file
/// segment_files[s] holding the blocks segments[s] (files of those names are
/// replaced); the index counts the rows the blocks claim. The column keeps
/// `metadata`. Returns the column's record.
inline orvane::index_file_information write_column(
    const std::string& index, const std::vector<std::string>& segment_files,
    const std::vector<std::vector<block>>& segments,
    const std::map<std::string, std::string>& metadata = {}) {
  namespace v2 = orvane::v2_block_impl;
  v2::block_writer writer;
  writer.init(index, segments.size(), 1);
  for (size_t s = 0; s < segments.size(); ++s) {
    writer.open_segment(s, segment_files[s]);
    for (const block& b : segments[s]) {
      v2::block_info info;
      info.flags = v2::FLAG_TYPED;
      info.block_size = b.bytes.size();
      info.num_elem = b.num_elem;
      writer.write_block(s, 0, b.bytes.data(), info);
    }
    writer.close_segment(s);
  }
  writer.get_index_info().columns[0].metadata = metadata;
  writer.write_index_file();
  return writer.get_index_info().columns[0];
}

/// The segment file names the group writer gives the group index `index`.
inline std::vector<std::string> segment_file_names(const std::string& index, size_t nsegments) {
  std::vector<std::string> names;
  for (size_t s = 0; s < nsegments; ++s) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%04zu", s);
    names.push_back(index.substr(0, index.size() - 5) + suffix);
  }
  return names;
}

/// Rewrites the rows the group index `index` gives each segment of column 0.
inline void set_index_rows(const std::string& index, const std::vector<uint64_t>& rows) {
  orvane::group_index_file_information group = orvane::read_array_group_index_file(index);
  group.columns[0].segment_sizes = rows;
  orvane::write_array_group_index_file(index, group);
}

}  // namespace hand_made_blocks

#endif
