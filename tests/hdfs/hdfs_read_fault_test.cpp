// A read that fails in the middle of an "hdfs://" file (the test library's
// read fault after a byte count) is an error on every road: the general
// stream, plain or decompressing, the CSV import, read_csv and rowcaster.
// None of them may take the bytes read so far for the whole file.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <fileio/general_fstream.hpp>
#include <gridel/csv/csv_import.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/dataframe/dataframe.hpp>
#include <gridel/tables/gridel.hpp>

#include "common/table_fixtures.hpp"
#include "hdfs/hdfs_test_support.hpp"
#include "rowcaster/rowcaster_harness.hpp"

namespace {

using hdfs_test::error_text;
using hdfs_test::scoped_env;
using hdfs_test::write_file;

// Reads fail once they would pass this many bytes of a file; every file
// below is several times larger.
const char* const FAULT_AFTER = "200000";

class HdfsReadFault : public hdfs_test::HdfsTest {
 protected:
  std::string name(const std::string& relative) const { return "hdfs://" + dir + "/" + relative; }
};

// 50000 lines "i,text" (about 1 MB).
std::string csv_text() {
  std::ostringstream out;
  out << "id,text\n";
  for (int i = 0; i < 50000; ++i) out << i << ",row number " << i << "\n";
  return out.str();
}

std::string read_all(std::istream& in) {
  std::string out;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, in.gcount());
  return out;
}

TEST_F(HdfsReadFault, GeneralStreamReportsTheFailureInsteadOfAnEnd) {
  const std::string text = csv_text();
  write_file(local(dir + "/plain.csv"), text);
  {
    orvane::general_ofstream out(name("packed.csv.gz"));
    out << text;
    out.close();
  }
  for (const std::string& file : {name("plain.csv"), name("packed.csv.gz")}) {
    SCOPED_TRACE(file);
    orvane::general_ifstream in(file);
    scoped_env fault("TEST_HDFS_READ_FAULT_AFTER", FAULT_AFTER);
    const std::string got = read_all(in);
    EXPECT_LT(got.size(), text.size());
    EXPECT_TRUE(in.bad());
    EXPECT_FALSE(in.eof() && !in.bad());
    EXPECT_EQ(error_text([&] { orvane::fail_if_read_failed(in); }), "Fail reading " + file);
  }
  // Without the fault both read whole.
  for (const std::string& file : {name("plain.csv"), name("packed.csv.gz")}) {
    orvane::general_ifstream in(file);
    EXPECT_EQ(read_all(in), text);
    EXPECT_FALSE(in.bad());
  }
}

TEST_F(HdfsReadFault, TheDeviceRaisesTheFailureWithTheName) {
  write_file(local(dir + "/plain.csv"), csv_text());
  orvane::general_ifstream in(name("plain.csv"));
  scoped_env fault("TEST_HDFS_READ_FAULT_AFTER", "0");
  char buffer[16];
  EXPECT_EQ(error_text([&] { in->read(buffer, sizeof buffer); }),
            "Fail reading " + name("plain.csv"));
}

TEST_F(HdfsReadFault, CsvImportEndsWithTheError) {
  write_file(local(dir + "/big.csv"), csv_text());
  orvane::csv_line_tokenizer tokenizer;
  tokenizer.init();
  auto import = [&] {
    orvane::gridel table;
    orvane::parse_csvs_to_gridel(name("big.csv"), tokenizer, true, false, false, {}, 0, table, "");
    return table.size();
  };
  EXPECT_EQ(import(), 50000u);
  scoped_env fault("TEST_HDFS_READ_FAULT_AFTER", FAULT_AFTER);
  const std::string error = error_text([&] { import(); });
  EXPECT_NE(error.find(name("big.csv")), std::string::npos) << error;
  EXPECT_NE(error.find("reading"), std::string::npos) << error;
}

TEST_F(HdfsReadFault, ReadCsvEndsWithTheError) {
  write_file(local(dir + "/big.csv"), csv_text());
  {
    orvane::dataframe_t frame;
    frame.read_csv(name("big.csv"));
    EXPECT_EQ(frame.nrows(), 50000u);
  }
  scoped_env fault("TEST_HDFS_READ_FAULT_AFTER", FAULT_AFTER);
  orvane::dataframe_t frame;
  const std::string error = error_text([&] { frame.read_csv(name("big.csv")); });
  EXPECT_NE(error.find(name("big.csv")), std::string::npos) << error;
  EXPECT_NE(error.find("reading"), std::string::npos) << error;
}

TEST_F(HdfsReadFault, RowcasterExitsWithTheError) {
  // Written through the local directory the test library serves.
  table_fixtures::write_table_archive(local(dir + "/table"), table_fixtures::integer_table(200000, 3));
  orv_test::child_options options;
  options.set_env["LD_LIBRARY_PATH"] = hdfs_test::library_directory();
  options.set_env["TEST_HDFS_ROOT"] = hdfs_test::local_root();
  options.set_env["OMP_NUM_THREADS"] = "2";
  const std::string location = "hdfs://" + dir + "/table";
  {
    const orv_test::child_result r = orv_test::run_rowcaster(location, "0:3\n", options);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  // Index files take a few hundred bytes, the segment file about 60 KB.
  options.set_env["TEST_HDFS_READ_FAULT_AFTER"] = "30000";
  const orv_test::child_result r = orv_test::run_rowcaster(location, "0:-1\n", options);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_NE(r.err.find("Fail reading hdfs://" + dir + "/table/m_"), std::string::npos) << r.err;
}

}  // namespace
