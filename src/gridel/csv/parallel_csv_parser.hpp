#ifndef ORVANE_GRIDEL_PARALLEL_CSV_PARSER_HPP
#define ORVANE_GRIDEL_PARALLEL_CSV_PARSER_HPP

// The engine of the CSV import: parses input streams into a table that is
// open for writing, in large passes that are split over the shared thread
// pool, while background tasks write the previous pass into the table, its
// columns spread over the pool (csv_pass_write.hpp), and a thread of its own
// reads the next pass (csv_read_ahead.hpp).
// Used by the import (csv_import.hpp); not meant for other callers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <flexible_type/string_payload_pool.hpp>
#include <gridel/csv/csv_input.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/csv/csv_pass_buffer.hpp>
#include <gridel/csv/csv_read_ahead.hpp>
#include <gridel/csv/csv_task_rows.hpp>
#include <parallel/pthread_tools.hpp>
#include <parallel/thread_pool.hpp>
#include <timer/timer.hpp>

namespace orvane {

class general_ifstream;
class gridel;
template <typename T>
class vellis;

class parallel_csv_parser {
 public:
  /// One parse task per pass on a pool of one or two workers; otherwise
  /// four per worker but one, each with its own copy of the tokenizer
  /// (init() must have run on it).
  parallel_csv_parser(const csv_line_tokenizer& tokenizer, std::vector<flex_type_enum> column_types,
                      uint64_t row_limit, bool continue_on_failure, bool store_errors,
                      uint64_t total_file_size);
  parallel_csv_parser(const parallel_csv_parser&) = delete;
  parallel_csv_parser& operator=(const parallel_csv_parser&) = delete;
  /// Waits for both task queues (their errors are dropped); the rows are
  /// freed by pool tasks that it does not wait for.
  ~parallel_csv_parser();

  /// Parses the rest of the stream into the table (open for writing), and
  /// bad lines into errors (open for writing) when they are stored. Returns
  /// at the end of the stream or when the row limit is reached. Must not
  /// run on a pool worker: it waits for tasks on the same pool.
  /// first_line is the number of the stream's next line in its file (1
  /// when nothing was read of it), for the bad lines that are kept as
  /// excerpts.
  void parse(general_ifstream& fin, gridel& table, vellis<flexible_type>& errors,
             uint64_t first_line = 1);

  /// Restarts the clock of the progress line.
  void start_timer() { start_time.start(); }
  double elapsed_seconds() const { return start_time.elapsed_seconds(); }
  /// Rows handed to the table and bad lines met, over every file so far.
  uint64_t get_lines_parsed() const { return lines_parsed.load(); }
  uint64_t get_num_failures() const { return num_failures.load(); }

 private:
  using task_rows = csv_task_rows;

  void release_rows_on_pool();
  bool read_pass(csv_read_ahead& reader, const std::string& name, bool& last_pass);
  void start_read(csv_read_ahead& reader) const;
  void drop_rest_of_overlong_line();
  void handle_overlong_tail();
  void parallel_parse();
  void parse_thread(size_t i);
  string_payload_pool& string_pool_of_this_thread();
  flexible_type* prepare_row(task_rows& rows, uint64_t r) const;
  // Returns false when the line stops the import (kept in task_errors).
  // line_in_chunk counts the lines of task i's chunk before this one.
  bool bad_line(size_t i, const char* line, size_t length, uint64_t line_in_chunk);
  void number_overlong_lines();
  void count_lines_of_pass();
  void raise_first_task_error();
  bool apply_row_limit();
  void update_segment(uint64_t nseg);
  void start_background_write(gridel& table, vellis<flexible_type>& errors, uint64_t segment);
  void print_progress() const;

  size_t nthreads;
  std::vector<task_rows> parsed_rows;
  std::vector<uint64_t> row_counts;
  std::vector<task_rows> write_rows;
  std::vector<uint64_t> write_row_counts;
  std::vector<std::vector<flexible_type>> bad_lines;
  std::vector<std::vector<flexible_type>> write_bad_lines;
  // A tokenizer rewrites its field length at every byte it reads: the
  // tokenizers of tasks that run at once on different cores must not share
  // a cache line, or each byte waits for the line to come back.
  struct alignas(64) task_tokenizer {
    explicit task_tokenizer(const csv_line_tokenizer& tokenizer) : tokenizer(tokenizer) {}
    csv_line_tokenizer tokenizer;
  };
  std::vector<task_tokenizer> tokenizers;
  // Per thread that ran a parse task: where the string payloads of the rows
  // come from. The rows rewrite their strings in place pass after pass, so
  // nearly all are made in the first two passes: from slabs instead of one
  // heap allocation each. Per thread rather than per task, as each pool's
  // newest slab is only partly used.
  std::mutex string_pools_lock;
  std::map<std::thread::id, std::unique_ptr<string_payload_pool>> string_pools;
  // The text of the current pass; the next one is read ahead into a spare
  // buffer (csv_read_ahead.hpp).
  csv_pass_buffer parse_buffer;
  parallel_task_queue parse_queue;
  parallel_task_queue write_queue;
  std::vector<flex_type_enum> column_types;
  uint64_t current_segment = 0;
  std::atomic<uint64_t> lines_parsed{0};
  timer start_time;
  uint64_t row_limit;
  uint64_t bytes_of_previous_files = 0;
  uint64_t total_file_size;
  std::atomic<uint64_t> num_failures{0};
  bool continue_on_failure;
  bool store_errors;

  // Per pass and task: the error of the task's first bad line when bad
  // lines stop the import. The first task's error is raised, so that the
  // error names the first bad line of the pass whatever the task timing.
  std::vector<std::string> task_errors;
  // Per pass: where the complete lines of the buffer end.
  mutex consumed_lock;
  size_t consumed_end = 0;
  // Set after an overlong line was dropped: the next bytes up to a line end
  // still belong to it.
  bool skipping_overlong_line = false;
  // What the stream said after the read of the current pass (the stream
  // itself may be a pass further by now).
  csv_read_ahead::piece pass_read;
  // Limits read once per pass, so that every task of a pass sees the same.
  size_t max_line_size = 0;

  // Line numbers, for the excerpts of overlong lines: a line end is a CR, a
  // LF or a CR LF pair, as for a reader of the file. Lines of the file
  // before the current pass, and per task the line ends it walked.
  uint64_t lines_before_pass = 0;
  std::vector<uint64_t> line_counts;
  // The last line end before the pass was a CR: a LF at its start is the
  // second byte of a pair.
  bool pass_starts_after_cr = false;
  // Per task, the excerpts it put into bad_lines this pass, which get their
  // line numbers once every task has counted its lines.
  struct excerpt_to_number {
    size_t bad_line_index;
    uint64_t line_in_chunk;
  };
  std::vector<std::vector<excerpt_to_number>> excerpts_to_number;
};

}  // namespace orvane

#endif
