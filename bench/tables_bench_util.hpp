/*
 * Gives the table benchmarks one table shape and the measures they report. write_table opens a
 * gridel with the names of column_names and the kinds of column_types. It fills each segment on
 * its own parallel task with rows from make_row, then closes the table. stored_bytes sizes the
 * written files from their index path, and resident_bytes samples process memory.
 */
#ifndef ORVANE_BENCH_TABLES_BENCH_UTIL_HPP
#define ORVANE_BENCH_TABLES_BENCH_UTIL_HPP

// Shared set-up of the table benchmarks: a scratch directory removed at
// exit, 8-column rows of mixed kinds, and the resident set size.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <gridel/tables/gridel.hpp>
#include <parallel/lambda_omp.hpp>

namespace tables_bench {

// Built on the first call only, so every benchmark in a process shares one directory named by the
// process id. The removal at exit takes an error code, so a failure is silent instead of throwing.
inline const std::string& scratch_directory() {
  struct scratch {
    std::string path;
    scratch() {
      path = (boost::filesystem::temp_directory_path() /
              ("orv_tables_bench_" + std::to_string(::getpid())))
                 .string();
      boost::filesystem::create_directories(path);
    }
    ~scratch() {
      boost::system::error_code ec;
      boost::filesystem::remove_all(path, ec);
    }
  };
  static scratch dir;
  return dir.path;
}

inline std::vector<std::string> column_names() {
  return {"id", "score", "name", "count", "ratio", "tag", "vec", "when"};
}

inline std::vector<orvane::flex_type_enum> column_types() {
  using orvane::flex_type_enum;
  return {flex_type_enum::INTEGER, flex_type_enum::FLOAT,  flex_type_enum::STRING,
          flex_type_enum::INTEGER, flex_type_enum::FLOAT,  flex_type_enum::STRING,
          flex_type_enum::VECTOR,  flex_type_enum::DATETIME};
}

// Each field follows from r alone; for r = 3 the row is 3, 0.75, name_3, 3, 0.25, odd, [3, 1.5].
inline void make_row(size_t r, std::vector<orvane::flexible_type>& row) {
  using orvane::flexible_type;
  row.resize(8);
  row[0] = flexible_type(int64_t(r));
  row[1] = flexible_type(r * 0.25);
  row[2] = flexible_type("name_" + std::to_string(r % 1000));
  row[3] = flexible_type(int64_t(r % 97));
  row[4] = flexible_type(1.0 / double(r + 1));
  row[5] = flexible_type(r % 2 ? "odd" : "even");
  row[6] = flexible_type(orvane::flex_vec{double(r), 1.5});
  row[7] = flexible_type(orvane::flex_date_time(1400000000 + int64_t(r), 0));
}

/// Writes num_rows rows into num_segments segments, one task per segment.
inline orvane::gridel write_table(const std::string& index_path, size_t num_rows,
                                  size_t num_segments) {
  orvane::gridel table;
  table.open_for_write(column_names(), column_types(), index_path, num_segments);
  orvane::parallel_for(0, num_segments, [&](size_t s) {
    auto out = table.get_output_iterator(s);
    std::vector<orvane::flexible_type> row;
    // Segment s takes rows s*n/k up to (s+1)*n/k, so the ranges meet without gap or overlap; 10
    // rows in 4 segments give 2, 3, 2 and 3 rows.
    for (size_t r = s * num_rows / num_segments; r < (s + 1) * num_rows / num_segments; ++r) {
      make_row(r, row);
      out = std::move(row);
    }
  });
  table.close();
  return table;
}

/// Current resident set size in bytes.
inline size_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

inline uint64_t stored_bytes(const std::string& index_path) {
  // Drops the 10 characters of ".frame_idx". The files counted are those in the index's directory
  // whose names start with the stem and a dot.
  const std::string base = index_path.substr(0, index_path.size() - 10);
  uint64_t total = 0;
  boost::filesystem::path dir = boost::filesystem::path(index_path).parent_path();
  const std::string stem = boost::filesystem::path(base).filename().string();
  for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
    // The dot keeps the stem write_1 from also counting the files of write_16.
    if (entry.path().filename().string().rfind(stem + ".", 0) == 0) {
      total += boost::filesystem::file_size(entry.path());
    }
  }
  return total;
}

}  // namespace tables_bench

#endif
