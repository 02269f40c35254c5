#include <lambda/export_road.hpp>

#include <lambda/export_rows.hpp>
#include <lambda/export_table.hpp>
#include <lambda/interruption_watch.hpp>
#include <lambda/line_batch.hpp>
#include <lambda/pyflex.hpp>
#include <lambda/python_init.hpp>
#include <lambda/row_pickler.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fileio/sanitize_url.hpp>
#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/parallel_gridel_iterator.hpp>
#include <logger/assertions.hpp>
#include <parallel/pthread_tools.hpp>
#include <serialization/dir_archive.hpp>

namespace orvane {
namespace lambda {

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILED = 2;

// cPickle spends two levels of the interpreter's recursion limit on every
// list or dict it enters. A stored value may nest FLEX_MAX_NESTING_DEPTH
// deep inside the row's own dict, so the default limit of 1000 would make
// rows that the table holds unexportable; leave room for them and for the
// few frames the pickling machinery adds.
void make_room_for_stored_nesting() {
  const int needed = int(2 * (FLEX_MAX_NESTING_DEPTH + 1) + 100);
  if (Py_GetRecursionLimit() < needed) Py_SetRecursionLimit(needed);
}

// A standard stream the run was started without gets /dev/null, opened for
// reading only: reading it gives nothing and writing it fails, as on the
// closed stream, but no file the run opens (a table file, a directory the
// interpreter must not take for its standard output) can take its number.
void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

void export_range(const std::string& location, row_road road, interruption_watch& interruption) {
  std::string range_line;
  std::getline(std::cin, range_line);
  const auto range = parse_range_line(range_line);

  // The table is opened on a helper thread while the interpreter starts.
  const size_t n = thread::cpu_count();
  export_table_opening opening(location, range, n);

  // The main thread keeps the interpreter and its lock for the rest of the
  // process; the interpreter is never finalised.
  Py_Initialize();
  // The interpreter's start leaves a SIGINT handler it finds alone, but a
  // sitecustomize may set its own, which must not swallow the signal.
  interruption.reclaim_signals();
  make_room_for_stored_nesting();
  std::unique_ptr<const row_encoder> encoder;
  try {
    encoder = std::make_unique<const row_encoder>();
  } catch (...) {
    // The road opens the table before it starts the interpreter: an error
    // there is the one reported.
    opening.rethrow_error_before_interpreter();
    throw;
  }
  const std::unique_ptr<export_table> opened = opening.take();
  const gridel* const table = opened->table.get();
  parallel_gridel_iterator_initializer& rows = *opened->rows;
  const std::vector<std::string>& names = table->column_names();
  CHECK_EQ(names.size(), rows.num_column_readers());
  bool image_class_ready = !image_class.is_none();
  // Only columns whose kind can hold an image need looking into, row by row,
  // until the image class is set up.
  std::vector<size_t> image_capable_columns;
  for (size_t k = 0; k < names.size(); ++k) {
    switch (table->column_type(k)) {
      case flex_type_enum::IMAGE:
      case flex_type_enum::LIST:
      case flex_type_enum::DICT:
      case flex_type_enum::UNDEFINED:
        image_capable_columns.push_back(k);
        break;
      default:
        break;
    }
  }
  if (image_capable_columns.empty()) image_class_ready = true;

  // Rows are pickled straight from the values when the writer covers them;
  // any other row goes through the interpreter as the reference road does,
  // which gives the same bytes, or fails with the interpreter's error.
  row_pickler pickler(names);
  // Names the table in the error of a cell the interpreter road cannot convert.
  row_place place{sanitize_url(table->get_index_info().file_name)};
  // A replaced dumps or b64encode makes other lines than the pickler's.
  const bool direct = road == row_road::direct && encoder->uses_builtin_functions();
  // Both keep their storage from row to row.
  byte_buffer pickle;
  line_batch lines;
  // A signal does not end the process in the middle of a line.
  auto write_lines = [&lines, &interruption] {
    const auto writing = interruption.writing_lines();
    lines.write_out();
  };

  // Consecutive partitions are adjacent slices, so rows stay in order. A
  // first row at or past the clamped end (negative, or beyond the table)
  // leaves no partition with rows.
  for (size_t i = opened->first_partition; i < n; ++i) {
    const std::unique_ptr<parallel_gridel_iterator> owned =
        i == opened->first_partition ? std::move(opened->first)
                                     : std::make_unique<parallel_gridel_iterator>(rows, i, n);
    parallel_gridel_iterator& it = *owned;
    for (; !it.done(); ++it) {
      // Cells are read where the iterator holds them: the same values a
      // filled row vector would hold, without copying them.
      auto cell_at = [&it](size_t k) -> const flexible_type& { return it.value(k); };
      // The rows left in the loaded block are pickled, then their lines
      // are written, one write each, before the next block is read.
      try {
        for (;;) {
          pickle.clear();
          if (direct && pickler.pickle_row(cell_at, pickle)) {
            append_base64_of(pickle, lines.text());
          } else {
            // The interpreter may run code of the user's (a reducer, the
            // image module), so every earlier line is out before it starts.
            write_lines();
            if (!image_class_ready) {
              for (size_t k : image_capable_columns) {
                if (holds_image(cell_at(k))) {
                  load_image_class();
                  interruption.reclaim_signals();
                  image_class_ready = true;
                  break;
                }
              }
            }
            place.row = it.row_index();
            encoder->encode(row_to_dict_from(names, cell_at, &place), lines.text());
          }
          lines.end_line();
          if (it.row_index() + 1 == it.block_end() || lines.full()) break;
          ++it;  // still inside the loaded block
        }
      } catch (...) {
        // A row that fails ends the run after the lines of the rows before it.
        write_lines();
        throw;
      }
      write_lines();
    }
  }
  opened->archive.close();
}

// Writes what is known of the error that ends the run. Errors of checks and
// log-and-throw have been logged already; this names the rest.
void report_python_error() {
  try {
    std::cerr << parse_python_error() << std::flush;
  } catch (const python_error&) {
    PyErr_Clear();
    std::cerr << "rowcaster: Python error" << std::endl;
  }
}

int report_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const python_error&) {
    report_python_error();
  } catch (const char* message) {
    std::cerr << "rowcaster: " << message << std::endl;
  } catch (const std::string& message) {
    std::cerr << "rowcaster: " << message << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "rowcaster: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "rowcaster: unknown error" << std::endl;
  }
  return EXIT_FAILED;
}

}  // namespace

int run_export(int argc, char** argv, row_road road, interruption_watch& interruption) {
  if (argc != 2) {
    std::cerr << "Usage: " << (argc > 0 && argv[0] ? argv[0] : "") << " <gridel location>"
              << std::endl;
    return EXIT_USAGE;
  }
  const std::string location = argv[1];
  hide_credentials_in_place(argv[1]);
  hold_closed_standard_streams();

  interruption.start_reaping();
  // Whatever error the stopping caused, the signal is what is reported.
  try {
    export_range(location, road, interruption);
  } catch (...) {
    if (interruption.interrupted()) interruption.end_run();
    return report_failure(std::current_exception());
  }
  if (interruption.interrupted()) interruption.end_run();
  return 0;
}

}  // namespace lambda
}  // namespace orvane
