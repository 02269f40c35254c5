#include <lambda/export_table.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fileio/location_join.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace lambda {

namespace {

bool same_directory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

export_table_opening::export_table_opening(std::string location,
                                           std::pair<uint64_t, uint64_t> range,
                                           size_t partitions)
    : location(std::move(location)), range(range), partitions(partitions) {
  if (is_relative()) start_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_directory >= 0 && ::fstat(start_directory, &start_directory_id) != 0) {
    ::close(start_directory);
    start_directory = -1;
  }
  try {
    helper = std::thread([this] { open(); });
  } catch (const std::system_error&) {
    open_here = true;  // no thread to spare: open when the table is wanted
  }
}

export_table_opening::~export_table_opening() {
  wait();
  if (start_directory >= 0) ::close(start_directory);
}

bool export_table_opening::is_relative() const {
  return location.empty() || location[0] != '/';
}

void export_table_opening::wait() {
  if (helper.joinable()) helper.join();
}

void export_table_opening::open() {
  error = nullptr;
  result.reset();
  error_stage = export_table_stage::table;
  try {
    auto t = std::make_unique<export_table>();
    t->archive.open_directory_for_read(location);
    std::string contents;
    if (!t->archive.get_metadata("contents", contents) || contents != "gridel") {
      THROW_LOGGED_IO_FAILURE("Archive does not contain an Gridel: " + sanitize_url(location));
    }
    const std::string prefix = t->archive.get_next_read_prefix();
    t->table = std::make_shared<gridel>(fileio::append_to_file_name(prefix, FRAME_INDEX_SUFFIX));
    t->table->hold_member(t->archive.get_member_lock(prefix));

    error_stage = export_table_stage::iteration;
    t->rows = std::make_unique<parallel_gridel_iterator_initializer>(*t->table, range.first,
                                                                     range.second);
    t->first_partition = partitions;
    if (t->rows->first_row() < t->rows->end_row()) {
      // Slices before the first that holds rows are empty and need no iterator.
      for (size_t i = 0; i < partitions; ++i) {
        auto it = std::make_unique<parallel_gridel_iterator>(*t->rows, i, partitions);
        if (it->done()) continue;
        t->first_partition = i;
        t->first = std::move(it);
        break;
      }
    }
    result = std::move(t);
  } catch (...) {
    error = std::current_exception();
  }
}

void export_table_opening::settle() {
  if (settled) return;
  settled = true;
  wait();
  // A relative location names a file under the working directory the run
  // started in. Code the interpreter ran at its start (a sitecustomize, a
  // .pth file) may have moved it while the helper was reading; the table is
  // the road's first step, so it is then read again from where the run
  // started.
  struct stat now {};
  const bool moved = start_directory >= 0 &&
                     (::stat(".", &now) != 0 || !same_directory(now, start_directory_id));
  const int current = moved ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (current < 0 || ::fchdir(start_directory) != 0) {
    if (current >= 0) ::close(current);
    if (open_here) open();
    return;
  }
  open();
  const bool back = ::fchdir(current) == 0;
  ::close(current);
  if (!back) THROW_LOGGED("Cannot return to the working directory");
}

std::unique_ptr<export_table> export_table_opening::take() {
  settle();
  if (error) std::rethrow_exception(error);
  return std::move(result);
}

void export_table_opening::rethrow_error_before_interpreter() {
  settle();
  if (error && error_stage == export_table_stage::table) std::rethrow_exception(error);
}

}  // namespace lambda
}  // namespace orvane
