#ifndef ORVANE_LAMBDA_EXPORT_TABLE_HPP
#define ORVANE_LAMBDA_EXPORT_TABLE_HPP

// The table side of an export: the directory archive, the table, the
// iteration set-up of the range and the iterator of the first partition
// that holds rows, its first block read. Starting the interpreter takes most
// of a short export's time and needs none of these, so they are opened on a
// helper thread meanwhile.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/parallel_gridel_iterator.hpp>
#include <serialization/dir_archive.hpp>

namespace orvane {
namespace lambda {

struct export_table {
  dir_archive archive;
  std::shared_ptr<gridel> table;
  std::unique_ptr<parallel_gridel_iterator_initializer> rows;
  // The range is walked in adjacent slices (partitions); the first one that
  // holds rows, and its iterator. first_partition is the number of slices
  // for an empty range.
  size_t first_partition = 0;
  std::unique_ptr<parallel_gridel_iterator> first;
};

// Where opening stopped with an error: the table itself is opened before the
// interpreter starts, the iteration after it, and an error of the
// interpreter's start ranks between the two.
enum class export_table_stage { table, iteration };

// Opens everything of export_table in the road's order: the archive, its
// "contents" check, the table, the iteration set-up, the first iterator.
class export_table_opening {
 public:
  // Starts opening on a helper thread.
  export_table_opening(std::string location, std::pair<uint64_t, uint64_t> range,
                       size_t partitions);
  // Waits for the helper; its result, if not taken, is dropped.
  ~export_table_opening();
  export_table_opening(const export_table_opening&) = delete;
  export_table_opening& operator=(const export_table_opening&) = delete;

  // Waits for the helper and returns the table, or throws its error.
  std::unique_ptr<export_table> take();
  // For a failure of the interpreter's start: waits for the helper and
  // throws its error when it came before the interpreter in the road.
  void rethrow_error_before_interpreter();

 private:
  bool is_relative() const;
  void open();
  void wait();
  // Waits for the helper, and opens again, from the starting directory, when
  // the working directory moved meanwhile.
  void settle();

  const std::string location;
  const std::pair<uint64_t, uint64_t> range;
  const size_t partitions;
  // For a relative location, the working directory when opening began: the
  // location must be read from there, so the opening is done again on this
  // thread if the interpreter's start changed it meanwhile.
  int start_directory = -1;
  struct stat start_directory_id {};

  std::unique_ptr<export_table> result;
  std::exception_ptr error;
  export_table_stage error_stage = export_table_stage::table;
  std::thread helper;
  bool open_here = false;  // no helper could be started
  bool settled = false;
};

}  // namespace lambda
}  // namespace orvane

#endif
