// A local name that is not a regular file (a FIFO, a link to /dev/zero) is
// refused before it is read, wherever the file layer opens it as data: a CSV
// file of the import and of read_csv, a segment file of a table and an
// archive's "objects.bin", in process and through rowcaster. Each ends at
// once with "<name> is not a regular file" logged, instead of waiting for a
// writer or reading for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/filesystem.hpp>

#include <gridel/csv/csv_import.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/dataframe/dataframe.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>

#include "gridel/tables/table_test_util.hpp"
#include "rowcaster/rowcaster_harness.hpp"

namespace {

using namespace orv_test;

// Every `seconds`, opens the FIFO's writing end and closes it again, so that
// a reader blocked on the FIFO sees an end instead of waiting for ever: a
// test of a layer that blocks fails instead of hanging.
class fifo_watchdog {
 public:
  fifo_watchdog(const std::string& fifo, int seconds)
      : worker([this, fifo, seconds] {
          std::unique_lock<std::mutex> lock(mutex);
          while (!wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
          }
        }) {}
  ~fifo_watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    wake.notify_all();
    worker.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread worker;
};

enum class kind { fifo, zero_link };

// Replaces `name` with a FIFO or a link to /dev/zero.
void make_non_regular(const std::string& name, kind k) {
  boost::filesystem::remove(name);
  if (k == kind::fifo) {
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  } else {
    boost::filesystem::create_symlink("/dev/zero", name);
  }
}

const char* kind_name(kind k) { return k == kind::fifo ? "FIFO" : "link to /dev/zero"; }

// Runs f, which must throw within a few seconds; returns the log it wrote.
template <typename F>
std::string log_of_quick_failure(const std::string& fifo, F&& f) {
  fifo_watchdog watchdog(fifo, 10);
  const auto start = std::chrono::steady_clock::now();
  const std::string log = table_tests::logged_by_failure(std::forward<F>(f));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  return log;
}

std::string refusal(const std::string& name) { return name + " is not a regular file"; }

TEST(non_regular_inputs, csv_files_are_refused_by_the_import_and_read_csv) {
  for (kind k : {kind::fifo, kind::zero_link}) {
    SCOPED_TRACE(kind_name(k));
    const std::string dir = table_fixtures::fresh_directory("_csv");
    const std::string csv = dir + "/in.csv";
    make_non_regular(csv, k);
    std::string log = log_of_quick_failure(csv, [&] {
      orvane::csv_line_tokenizer tokenizer;
      tokenizer.init();
      orvane::gridel table;
      orvane::parse_csvs_to_gridel(csv, tokenizer, true, false, false, {}, 0, table, "");
    });
    EXPECT_NE(log.find(refusal(csv)), std::string::npos) << log;
    log = log_of_quick_failure(csv, [&] {
      orvane::dataframe_t frame;
      frame.read_csv(csv);
    });
    EXPECT_NE(log.find(refusal(csv)), std::string::npos) << log;
  }
}

struct stored_table {
  std::string location;       // the archive directory
  std::string segment_file;   // its table's first segment file
};

stored_table write_archive() {
  stored_table t;
  t.location = table_fixtures::fresh_directory("_table");
  const std::string index = table_fixtures::write_table_archive(
      t.location, table_fixtures::integer_table(10, 2));
  t.segment_file = index.substr(0, index.size() - std::string(".frame_idx").size()) + ".0000";
  EXPECT_TRUE(boost::filesystem::is_regular_file(t.segment_file));
  return t;
}

void expect_rowcaster_refuses(const std::string& location, const std::string& name) {
  child_options options;
  options.timeout_seconds = 30;
  const child_result r = run_rowcaster(location, "0:-1\n", options);
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find(refusal(name)), std::string::npos) << r.err;
}

TEST(non_regular_inputs, segment_files_are_refused_by_table_readers_and_rowcaster) {
  for (kind k : {kind::fifo, kind::zero_link}) {
    SCOPED_TRACE(kind_name(k));
    const stored_table t = write_archive();
    make_non_regular(t.segment_file, k);
    const std::string log = log_of_quick_failure(t.segment_file, [&] {
      orvane::dir_archive archive;
      archive.open_directory_for_read(t.location);
      orvane::gridel table(archive.get_next_read_prefix() + ".frame_idx");
      std::vector<std::vector<orvane::flexible_type>> rows;
      table.get_reader()->read_rows(0, table.size(), rows);
    });
    EXPECT_NE(log.find(refusal(t.segment_file)), std::string::npos) << log;
    expect_rowcaster_refuses(t.location, t.segment_file);
  }
}

TEST(non_regular_inputs, archive_objects_are_refused_by_the_archive_and_rowcaster) {
  for (kind k : {kind::fifo, kind::zero_link}) {
    SCOPED_TRACE(kind_name(k));
    const stored_table t = write_archive();
    const std::string objects = t.location + "/objects.bin";
    make_non_regular(objects, k);
    const std::string log = log_of_quick_failure(objects, [&] {
      orvane::dir_archive archive;
      archive.open_directory_for_read(t.location);
    });
    EXPECT_NE(log.find(refusal(objects)), std::string::npos) << log;
    expect_rowcaster_refuses(t.location, objects);
  }
}

}  // namespace
