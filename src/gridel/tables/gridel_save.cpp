// Saving a table into new files of its own, and loading it from a
// directory archive.
#include <gridel/tables/gridel.hpp>

#include <ctime>
#include <set>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <fileio/file_ownership_handle.hpp>
#include <fileio/location.hpp>
#include <fileio/location_join.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>
#include <random/random.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {

namespace {

using boost::algorithm::ends_with;

// One spelling per file: local paths made absolute and canonical (links and
// "." / ".." resolved as far as the path exists), other names as text.
std::string comparable_name(const std::string& name) {
  // Empty names and names that are not local paths are compared as given.
  const fileio::location parsed = fileio::parse_location(name);
  if (name.empty() || parsed.kind != fileio::storage_kind::local) return name;
  const boost::filesystem::path path = boost::filesystem::absolute(parsed.path);
  try {
    // If weakly_canonical throws, the purely textual normal form of the absolute path is used
    // instead.
    return boost::filesystem::weakly_canonical(path).string();
  } catch (...) {
    return path.lexically_normal().string();
  }
}

std::string segment_file_name(const std::string& base, size_t segment) {
  std::string number = std::to_string(segment);
  // Numbers are zero padded to at least four digits: segment 7 gives base.0007, and segment 12345
  // gives base.12345.
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  return base + "." + number;
}

}  // namespace

// Collects, in comparable form, every file this table reads from. It throws if any file that a
// save to index_path would write is among them.
void gridel::check_not_saving_onto_own_files(const std::string& index_path) const {
  std::set<std::string> held;
  auto hold = [&held](const std::string& name) {
    if (!name.empty()) held.insert(comparable_name(name));
  };
  hold(index_info.file_name);
  hold(index_file_path);
  for (const auto& file : index_info.column_files) {
    hold(file);
    // Both the full name and the first part returned by parse_v2_segment_filename are held, so
    // either spelling counts as in use.
    hold(parse_v2_segment_filename(file).first);
  }
  for (const auto& column : columns) {
    if (!column) continue;
    hold(parse_v2_segment_filename(column->index_info.index_file).first);
    for (const auto& segment : column->index_info.segment_files) {
      hold(parse_v2_segment_filename(segment).first);
    }
    for (const auto& handle : column->file_handles) {
      if (handle) hold(handle->file_name);
    }
  }

  // Strips the index suffix. save checks that suffix before calling, so the cut lands where the
  // suffix begins.
  const std::string base = index_path.substr(0, index_path.size() - FRAME_INDEX_SUFFIX.size());
  // The files a save would write are the table index, the group index and one file per segment of
  // this table.
  std::vector<std::string> destination{index_path, base + ".vidx"};
  const size_t nsegments = num_segments();
  for (size_t s = 0; s < nsegments; ++s) destination.push_back(segment_file_name(base, s));
  for (const auto& file : destination) {
    if (held.count(comparable_name(file))) {
      THROW_LOGGED(std::string("Cannot save a table onto files it is read from: ") +
                   sanitize_url(index_path));
    }
  }
}

void gridel::save(const std::string& index_path) const {
  CHECK_TRUE(inited);
  CHECK_FALSE(writing);
  if (!ends_with(index_path, FRAME_INDEX_SUFFIX)) {
    THROW_LOGGED(std::string("Index file must end with ") + FRAME_INDEX_SUFFIX);
  }
  check_not_saving_onto_own_files(index_path);

  std::vector<std::string> names;
  std::vector<flex_type_enum> types;
  for (size_t i = 0; i < num_columns(); ++i) {
    names.push_back(column_name(i));
    types.push_back(column_type(i));
  }
  gridel copy;
  // The copy has the same names, types and segment count. true makes a renamed column name an
  // error.
  copy.open_for_write(names, types, index_path, num_segments(), true);
  // Every row passes the filter. The current time seeds the random source for each segment.
  copy_if(*this, copy, [](const std::vector<flexible_type>&) { return true; }, {},
          static_cast<int>(std::time(nullptr)));
  copy.close();
  // Without columns no segment carries the row count; keep it in the index.
  if (num_columns() == 0 && size() != 0) {
    gridel_index_file_information info = copy.get_index_info();
    info.nrows = size();
    write_gridel_index_file(index_path, info);
  }
}

void gridel::save(oarchive& oarc) const {
  const std::string prefix = oarc.get_prefix();
  try {
    save(fileio::append_to_file_name(prefix, FRAME_INDEX_SUFFIX));
  } catch (...) {
    // The archive already names this member: closed now, its index would
    // name a table that was never written. Nothing of it may stay, even when
    // the caller goes on to close the archive.
    oarc.dir->discard();
    // The archive's directory is discarded before the error goes on to the caller.
    throw;
  }
}

void gridel::load(iarchive& iarc) {
  const std::string prefix = iarc.get_prefix();
  // The table is opened from the index file named after the archive member.
  open_for_read(read_gridel_index_file(fileio::append_to_file_name(prefix, FRAME_INDEX_SUFFIX)));
  // The member lock is taken only after the table has opened.
  hold_member(iarc.dir->get_member_lock(prefix));
}

void gridel::hold_member(const std::shared_ptr<const fileio::member_file_lock>& lock) {
  if (!lock) return;
  for (const column_ptr& column : columns) {
    // Each column holds its own shared reference, so the lock lives as long as any column holding
    // it.
    if (column) column->member_locks.push_back(lock);
  }
}

void copy_if(const gridel& input, gridel& output,
             const std::function<bool(const std::vector<flexible_type>&)>& filter,
             const std::set<size_t>& constraint_segments, int random_seed) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  CHECK_TRUE(input.is_opened_for_read());
  CHECK_TRUE(output.is_opened_for_write());

  // The reader is split into the output's segment count, so input segment s feeds output segment
  // s.
  std::unique_ptr<gridel_reader> reader = input.get_reader(output.num_segments());
  std::vector<size_t> segments;
  // An empty constraint set means all segments.
  if (constraint_segments.empty()) {
    for (size_t s = 0; s < reader->num_segments(); ++s) segments.push_back(s);
  } else {
    segments.assign(constraint_segments.begin(), constraint_segments.end());
  }

  parallel_for(0, segments.size(), [&](size_t k) {
    // A seed of -1 leaves the random source as it is. Any other seed gives the k-th listed segment
    // the seed random_seed + k, truncated to 32 bits.
    if (random_seed != -1) {
      random::get_source().seed(static_cast<size_t>(static_cast<uint32_t>(random_seed + k)));
    }
    const size_t segment = segments[k];
    // Constrained segment numbers beyond the reader's count are skipped.
    if (segment >= reader->num_segments()) return;
    auto out = output.get_output_iterator(segment);
    auto it = reader->begin(segment);
    auto end = reader->end(segment);
    for (; it != end; ++it) {
      const std::vector<flexible_type>& row = *it;
      // Assigning a row to the output iterator writes it into this segment.
      if (filter(row)) out = row;
    }
  });
}

}  // namespace orvane
