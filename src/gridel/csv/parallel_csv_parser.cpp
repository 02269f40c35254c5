#include <gridel/csv/parallel_csv_parser.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/csv/csv_chunks.hpp>
#include <gridel/csv/csv_pass_write.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/columns/vellis.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <util/cancel.hpp>

namespace orvane {

namespace {

const char* const SKIP_HINT = "Set error_bad_lines=False to skip bad lines";
// Only the first bad lines of an import are logged.
constexpr uint64_t LOGGED_BAD_LINES = 10;
// Room left before a pass read ahead for the unparsed tail of the pass
// before it; a longer tail (a line longer than this) costs one copy.
constexpr size_t MAX_ROOM_FOR_TAIL = 1024 * 1024;
constexpr uint64_t UNKNOWN = ~uint64_t(0);

// The coarse-clock time of the last progress line, shared by all imports.
std::atomic<float> last_print{0.0f};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Once a task's rows outgrow their storage, the rest of its chunk is assumed
// to hold lines of the length seen so far: growing the storage by doubling
// instead would write twice the memory in the first passes.
constexpr uint64_t ROWS_BEFORE_ESTIMATE = 64;

uint64_t rows_expected(uint64_t rows_so_far, size_t bytes_so_far, size_t chunk_bytes) {
  const uint64_t estimate =
      static_cast<uint64_t>(static_cast<double>(rows_so_far) * chunk_bytes / std::max<size_t>(bytes_so_far, 1));
  // A little more, so that a chunk of slightly shorter lines needs no second move.
  return std::max(estimate + estimate / 32, rows_so_far) + 1;
}

// With several parse threads, each pass is split into this many chunks per
// thread: the workers that finish their column of the previous pass's write
// early take more chunks, instead of all waiting for the one that drew the
// longest column.
constexpr size_t CHUNKS_PER_PARSE_THREAD = 4;

size_t parse_tasks_of_pool() {
  const size_t workers = thread_pool::get_instance().size();
  if (workers <= 2) return 1;
  return (workers - 1) * CHUNKS_PER_PARSE_THREAD;
}

// Moves a task's rows out of the shared list for the time of the task and
// back, whether the task ends or throws.
class task_rows_on_loan {
 public:
  explicit task_rows_on_loan(csv_task_rows& home) : rows(std::move(home)), home(home) {}
  task_rows_on_loan(const task_rows_on_loan&) = delete;
  task_rows_on_loan& operator=(const task_rows_on_loan&) = delete;
  ~task_rows_on_loan() { home = std::move(rows); }

  csv_task_rows rows;

 private:
  csv_task_rows& home;
};

}  // namespace

parallel_csv_parser::parallel_csv_parser(const csv_line_tokenizer& tokenizer,
                                         std::vector<flex_type_enum> types, uint64_t row_limit,
                                         bool continue_on_failure, bool store_errors,
                                         uint64_t total_file_size)
    : nthreads(parse_tasks_of_pool()),
      parsed_rows(nthreads),
      row_counts(nthreads, 0),
      write_rows(nthreads),
      write_row_counts(nthreads, 0),
      bad_lines(nthreads),
      write_bad_lines(nthreads),
      tokenizers(nthreads, task_tokenizer(tokenizer)),
      column_types(std::move(types)),
      row_limit(row_limit),
      total_file_size(total_file_size),
      continue_on_failure(continue_on_failure || store_errors),
      store_errors(store_errors),
      task_errors(nthreads),
      line_counts(nthreads, 0),
      excerpts_to_number(nthreads) {}

// The queues are members: their destructors wait for the tasks before the
// buffers those tasks use go away.
parallel_csv_parser::~parallel_csv_parser() {
  // The rows of both passes hold millions of values: released one task's
  // rows per pool task, they do not keep the import's caller waiting.
  if (thread::get_tls_data().in_thread_pool) return;
  try {
    write_queue.join();
    parse_queue.join();
  } catch (...) {
    // Raised already by parse, or dropped as the destructor's contract says.
  }
  try {
    release_rows_on_pool();
  } catch (...) {
    // Whatever was not handed to the pool is released by the members' destructors.
  }
}

void parallel_csv_parser::release_rows_on_pool() {
  // Freeing millions of string payloads, most of them allocated by other
  // threads, takes about 0.1 s even spread over the pool: the import's
  // caller does not wait for it. The tasks own the rows they free.
  auto rows = std::make_shared<std::vector<task_rows>>();
  rows->reserve(parsed_rows.size() + write_rows.size());
  for (auto* set : {&parsed_rows, &write_rows}) {
    for (task_rows& task : *set) {
      if (!task.empty()) rows->push_back(std::move(task));
    }
  }
  thread_pool& pool = thread_pool::get_instance();
  for (size_t i = 0; i < rows->size(); ++i) {
    pool.launch([rows, i]() { task_rows().swap((*rows)[i]); });
  }
}

void parallel_csv_parser::parse(general_ifstream& fin, gridel& table,
                                vellis<flexible_type>& errors, uint64_t first_line) {
  if (thread::get_tls_data().in_thread_pool) {
    // Its tasks would wait for the worker that waits for them.
    THROW_LOGGED_STRING("CSV import cannot run on a worker of the thread pool");
  }
  const uint64_t nseg = table.num_segments();
  const uint64_t file_size = fin.file_size();
  const std::string name = sanitize_url(fin.filename());
  const auto count_file = [&]() {
    if (file_size != UNKNOWN) bytes_of_previous_files += file_size;
  };
  bool last_pass = false;
  // Nothing of the previous file carries over: a file that ended inside an
  // overlong line must not make this file's first line part of it.
  parse_buffer.clear();
  skipping_overlong_line = false;
  lines_before_pass = first_line - 1;
  pass_starts_after_cr = false;
  pass_read = csv_read_ahead::piece{};
  pass_read.good = fin.good();
  // Declared before the try: an error leaves no read in flight on fin.
  csv_read_ahead reader(fin);
  try {
    while (pass_read.good && !last_pass && !(row_limit != 0 && lines_parsed.load() >= row_limit)) {
      max_line_size = static_cast<size_t>(GRIDEL_CSV_PARSER_MAX_LINE_SIZE);
      if (!read_pass(reader, name, last_pass)) break;
      if (skipping_overlong_line) drop_rest_of_overlong_line();
      if (!parse_buffer.empty()) {
        consumed_end = 0;
        parallel_parse();
        if (consumed_end > 0) pass_starts_after_cr = parse_buffer.data()[consumed_end - 1] == '\r';
        parse_buffer.erase_front(consumed_end);
        if (parse_buffer.size() > max_line_size) handle_overlong_tail();
        count_lines_of_pass();
      }
      write_queue.join();
      if (quillnet::must_cancel()) THROW_LOGGED_STRING("CSV parsing cancelled\n");
      const bool limit_reached = apply_row_limit();
      update_segment(nseg);
      std::swap(parsed_rows, write_rows);
      std::swap(row_counts, write_row_counts);
      row_counts.assign(nthreads, 0);
      std::swap(bad_lines, write_bad_lines);
      start_background_write(table, errors, current_segment);
      if (lines_parsed.load() != 0) print_progress();
      if (limit_reached) write_queue.join();
    }
    // The last write's error is this file's error.
    write_queue.join();
  } catch (...) {
    // Already unwinding: the queues' own errors would hide the first one.
    try {
      write_queue.join();
    } catch (...) {
    }
    try {
      parse_queue.join();
    } catch (...) {
    }
    count_file();
    throw;
  }
  count_file();
}

void parallel_csv_parser::start_read(csv_read_ahead& reader) const {
  const size_t read_size = static_cast<size_t>(GRIDEL_CSV_PARSER_READ_SIZE);
  reader.start(read_size, std::min(read_size, MAX_ROOM_FOR_TAIL));
}

bool parallel_csv_parser::read_pass(csv_read_ahead& reader, const std::string& name,
                                    bool& last_pass) {
  if (!reader.in_flight()) start_read(reader);
  pass_read = reader.take(parse_buffer);
  if (pass_read.got == pass_read.requested) {
    // The next pass is read while this one is parsed and written.
    if (pass_read.good) start_read(reader);
    return true;
  }
  // A short read is the end of the file only when the stream says so; a
  // failed device must not pass for a shorter file.
  if (pass_read.bad || !pass_read.eof) THROW_LOGGED_IO_FAILURE("Error reading " + name);
  if (parse_buffer.empty()) return false;
  if (parse_buffer.data()[parse_buffer.size() - 1] != '\n') parse_buffer.push_back('\n');
  last_pass = true;
  return true;
}

void parallel_csv_parser::drop_rest_of_overlong_line() {
  const size_t end = csv_chunks::find_line_end(parse_buffer.data(), 0, parse_buffer.size());
  if (end == parse_buffer.size()) {
    parse_buffer.clear();
    return;
  }
  // The overlong line ends here.
  ++lines_before_pass;
  pass_starts_after_cr = parse_buffer.data()[end] == '\r';
  parse_buffer.erase_front(end + 1);
  skipping_overlong_line = false;
}

void parallel_csv_parser::handle_overlong_tail() {
  // The tail is one incomplete line. It is reported after the lines of this
  // pass, as the last task's, and its rest is dropped as it is read.
  bad_line(nthreads - 1, parse_buffer.data(), parse_buffer.size(), line_counts[nthreads - 1]);
  raise_first_task_error();
  parse_buffer.clear();
  skipping_overlong_line = true;
}

void parallel_csv_parser::count_lines_of_pass() {
  if (store_errors) number_overlong_lines();
  for (uint64_t& count : line_counts) {
    lines_before_pass += count;
    count = 0;
  }
}

void parallel_csv_parser::number_overlong_lines() {
  uint64_t first_line_of_chunk = lines_before_pass + 1;
  for (size_t i = 0; i < nthreads; ++i) {
    for (const excerpt_to_number& excerpt : excerpts_to_number[i]) {
      flex_string& text = bad_lines[i][excerpt.bad_line_index].mutable_get<flex_string>();
      text = overlong_line_excerpt(text, first_line_of_chunk + excerpt.line_in_chunk,
                                   max_line_size);
    }
    excerpts_to_number[i].clear();
    first_line_of_chunk += line_counts[i];
  }
}

void parallel_csv_parser::parallel_parse() {
  for (std::string& error : task_errors) error.clear();
  for (size_t i = 0; i < nthreads; ++i) parse_queue.launch([this, i]() { parse_thread(i); });
  parse_queue.join();
  raise_first_task_error();
}

void parallel_csv_parser::raise_first_task_error() {
  for (const std::string& error : task_errors) {
    if (!error.empty()) THROW_LOGGED_STRING(error);
  }
}

flexible_type* parallel_csv_parser::prepare_row(task_rows& rows, uint64_t r) const {
  const size_t ncols = column_types.size();
  const size_t end = (r + 1) * ncols;
  if (rows.size() < end) rows.resize(end);
  flexible_type* row = rows.data() + r * ncols;
  for (size_t c = 0; c < ncols; ++c) {
    if (row[c].get_type() != column_types[c]) row[c].reset(column_types[c]);
  }
  return row;
}

string_payload_pool& parallel_csv_parser::string_pool_of_this_thread() {
  std::lock_guard<std::mutex> guard(string_pools_lock);
  std::unique_ptr<string_payload_pool>& pool = string_pools[std::this_thread::get_id()];
  if (!pool) pool = std::make_unique<string_payload_pool>();
  return *pool;
}

void parallel_csv_parser::parse_thread(size_t i) {
  const char* buf = parse_buffer.data();
  const csv_chunks::chunk range = csv_chunks::chunk_of_task(buf, parse_buffer.size(), i, nthreads);
  if (!range.active) return;
  // The vector's end moves at every row, and the vectors of all tasks sit
  // side by side in parsed_rows: the task grows a vector of its own, handed
  // back when it ends.
  task_rows_on_loan loan(parsed_rows[i]);
  task_rows& rows = loan.rows;
  csv_line_tokenizer& tokenizer = tokenizers[i].tokenizer;
  const string_payload_pool::scope strings_from(string_pool_of_this_thread());
  const size_t ncols = column_types.size();
  uint64_t count = 0;
  uint64_t lines = 0;  // line ends walked, a CR LF pair counted once
  bool stopped = false;  // by a bad line: later lines of the chunk do not matter
  const size_t unparsed =
      csv_chunks::for_each_line(buf, range.begin, range.end, [&](size_t begin, size_t end) {
        const size_t length = end - begin;
        const uint64_t line_in_chunk = lines;
        // An empty line that ends in the LF of a CR LF pair is no line of
        // the file.
        if (length != 0 || buf[end] != '\n' ||
            !(end > 0 ? buf[end - 1] == '\r' : pass_starts_after_cr)) {
          ++lines;
        }
        if (length == 0 || stopped) return;
        if (length > max_line_size) {
          stopped = !bad_line(i, buf + begin, length, line_in_chunk);
          return;
        }
        if (rows.capacity() < (count + 1) * ncols && count >= ROWS_BEFORE_ESTIMATE) {
          rows.reserve(rows_expected(count, begin - range.begin, range.end - range.begin) * ncols);
        }
        flexible_type* row = prepare_row(rows, count);
        if (tokenizer.tokenize_line(buf + begin, length, row, ncols, true) == ncols) {
          ++count;
        } else {
          stopped = !bad_line(i, buf + begin, length, line_in_chunk);
        }
      });
  row_counts[i] = count;
  line_counts[i] = lines;
  consumed_lock.lock();
  consumed_end = std::max(consumed_end, unparsed);
  consumed_lock.unlock();
}

bool parallel_csv_parser::bad_line(size_t i, const char* line, size_t length,
                                   uint64_t line_in_chunk) {
  size_t begin = 0;
  size_t end = length;
  while (begin < end && is_space(line[begin])) ++begin;
  while (end > begin && is_space(line[end - 1])) --end;
  const bool overlong = length > max_line_size;
  // Blank and comment lines are no data, so no failure either.
  const char comment = tokenizers[i].tokenizer.comment_char;
  if (!overlong && (begin == end || line[begin] == comment)) return true;

  const std::string message = overlong ? overlong_line_message(line, length, max_line_size)
                                       : unparsable_line_message(line, length);
  if (!continue_on_failure) {
    task_errors[i] = message + "\n" + SKIP_HINT;
    return false;
  }
  if (store_errors) {
    if (overlong) {
      // Only the start is kept; its line number follows once known.
      excerpts_to_number[i].push_back({bad_lines[i].size(), line_in_chunk});
      bad_lines[i].emplace_back(overlong_line_start(line + begin, end - begin, max_line_size));
    } else {
      bad_lines[i].emplace_back(std::string(line + begin, end - begin));
    }
  }
  if (num_failures.fetch_add(1) < LOGGED_BAD_LINES) {
    LOG_STREAM(LOG_PROGRESS) << message << std::endl;
  }
  return true;
}

bool parallel_csv_parser::apply_row_limit() {
  if (row_limit == 0) return false;
  const uint64_t done = lines_parsed.load();
  uint64_t remaining = row_limit > done ? row_limit - done : 0;
  for (uint64_t& count : row_counts) {
    count = std::min(count, remaining);
    remaining -= count;
  }
  return remaining == 0;
}

void parallel_csv_parser::update_segment(uint64_t nseg) {
  if (total_file_size == 0 || total_file_size == UNKNOWN || nseg == 0) return;
  uint64_t bytes = bytes_of_previous_files;
  uint64_t read_here = pass_read.bytes_read;
  // A local stream that met its end can no longer tell its position; it
  // has read the whole file then.
  if (read_here == UNKNOWN && pass_read.eof) read_here = pass_read.file_size;
  if (read_here != UNKNOWN) bytes += read_here;
  const unsigned __int128 share =
      static_cast<unsigned __int128>(bytes) * nseg / total_file_size;
  const uint64_t segment = share > nseg - 1 ? nseg - 1 : static_cast<uint64_t>(share);
  current_segment = std::max(current_segment, segment);
}

void parallel_csv_parser::start_background_write(gridel& table, vellis<flexible_type>& errors,
                                                 uint64_t segment) {
  launch_pass_write(write_queue, table, segment, column_types,
                    csv_pass_rows{write_rows, write_row_counts, column_types.size()},
                    [this](uint64_t rows) { lines_parsed.fetch_add(rows); });
  if (!store_errors) return;
  write_queue.launch([this, &errors]() {
    auto error_out = errors.get_output_iterator(0);
    for (auto& lines : write_bad_lines) {
      for (const flexible_type& line : lines) error_out = line;
      lines.clear();
    }
  });
}

void parallel_csv_parser::print_progress() const {
  const float now = timer::approx_time_seconds();
  float last = last_print.load();
  if (now - last < 5.0f || !last_print.compare_exchange_strong(last, now)) return;
  const double seconds = start_time.elapsed_seconds();
  LOG_STREAM(LOG_PROGRESS) << "Read " << lines_parsed.load()
                           << " lines. Lines per second: " << lines_parsed.load() / seconds
                           << "\t" << std::endl;
}

}  // namespace orvane
