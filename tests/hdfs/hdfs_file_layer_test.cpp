// The file access layer on "hdfs://" names: general streams, status,
// listing, globbing, directory creation and deletion, against the test
// library.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "hdfs/hdfs_test_support.hpp"

namespace {

using hdfs_test::error_text;
using hdfs_test::read_file;
using hdfs_test::scoped_env;
using hdfs_test::write_file;
using orvane::general_ifstream;
using orvane::general_ofstream;
using orvane::fileio::file_status;
namespace fio = orvane::fileio;

class HdfsFileLayer : public hdfs_test::HdfsTest {
 protected:
  std::string name(const std::string& relative) const { return "hdfs://" + dir + "/" + relative; }
  std::string named_host(const std::string& relative) const {
    return "hdfs://localhost:8020" + dir + "/" + relative;
  }
};

// Bytes that show a misplaced block: every position holds a different run.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

std::string read_all(general_ifstream& in) {
  std::string out;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, in.gcount());
  return out;
}

TEST_F(HdfsFileLayer, StreamsWriteAndReadBack) {
  const std::string data = pattern(300001);
  {
    general_ofstream out(name("data.bin"));
    out.write(data.data(), data.size());
    ASSERT_TRUE(out.good());
    out.close();
  }
  EXPECT_EQ(read_file(local(dir + "/data.bin")), data);
  for (const std::string& n : {name("data.bin"), named_host("data.bin")}) {
    SCOPED_TRACE(n);
    general_ifstream in(n);
    EXPECT_EQ(in.file_size(), data.size());
    EXPECT_EQ(read_all(in), data);
    EXPECT_EQ(in.get_bytes_read(), data.size());
  }
}

TEST_F(HdfsFileLayer, GzipNamesAreCompressedOnHdfs) {
  const std::string text = "line one\nline two\n";
  {
    general_ofstream out(name("t.csv.gz"));
    out << text;
  }
  EXPECT_EQ(read_file(local(dir + "/t.csv.gz")).substr(0, 2), "\x1f\x8b");
  general_ifstream in(name("t.csv.gz"));
  EXPECT_EQ(read_all(in), text);
}

TEST_F(HdfsFileLayer, SeeksThroughTheGeneralStream) {
  const std::string data = pattern(200000);
  write_file(local(dir + "/s.bin"), data);
  general_ifstream in(name("s.bin"));
  char buffer[10];
  in.seekg(150000);
  in.read(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(150000, 10));
  EXPECT_EQ(in.tellg(), std::streampos(150010));
  in.seekg(-20, std::ios_base::cur);
  in.read(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(149990, 10));
  in.seekg(-10, std::ios_base::end);
  in.read(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(data.size() - 10));
  in.seekg(7);
  in.read(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(7, 10));
  // A seek past the end fails instead of reading from the old position.
  in.seekg(data.size() + 1);
  EXPECT_TRUE(in.fail());
}

TEST_F(HdfsFileLayer, StatusListingAndGlob) {
  write_file(local(dir + "/a.csv"), "a");
  write_file(local(dir + "/b.txt"), "b");
  boost::filesystem::create_directories(local(dir + "/sub"));

  EXPECT_EQ(fio::get_file_status(name("a.csv")), file_status::REGULAR_FILE);
  EXPECT_EQ(fio::get_file_status(name("sub")), file_status::DIRECTORY);
  EXPECT_EQ(fio::get_file_status(name("missing")), file_status::MISSING);
  EXPECT_EQ(fio::get_file_status("hdfs://otherhost:8020" + dir + "/a.csv"), file_status::MISSING);
  EXPECT_EQ(fio::get_file_status("hdfs://localhost:99999" + dir + "/a.csv"), file_status::MISSING);

  const std::string full = "hdfs://localhost:8020" + dir;
  using entries = std::vector<fio::listing_entry>;
  const entries listing = {{full + "/a.csv", file_status::REGULAR_FILE},
                           {full + "/b.txt", file_status::REGULAR_FILE},
                           {full + "/sub", file_status::DIRECTORY}};
  EXPECT_EQ(fio::get_directory_listing("hdfs://" + dir), listing);
  EXPECT_EQ(fio::get_directory_listing(full), listing);
  EXPECT_TRUE(fio::get_directory_listing(name("a.csv")).empty());
  EXPECT_TRUE(fio::get_directory_listing("hdfs://otherhost:8020" + dir).empty());

  EXPECT_EQ(fio::get_glob_files(name("*.csv")), entries({{full + "/a.csv", file_status::REGULAR_FILE}}));
  EXPECT_EQ(fio::get_glob_files(name("b.txt")), entries({{name("b.txt"), file_status::REGULAR_FILE}}));
  // Listed names lead back to the same files.
  general_ifstream in(full + "/b.txt");
  EXPECT_EQ(read_all(in), "b");
  EXPECT_EQ(fio::get_io_parallelism_id(name("a.csv")), -1);
}

TEST_F(HdfsFileLayer, CreateDeleteAndChangeMode) {
  EXPECT_TRUE(fio::create_directory(name("x/y")));
  EXPECT_TRUE(boost::filesystem::is_directory(local(dir + "/x/y")));
  EXPECT_FALSE(fio::create_directory(name("x/y")));  // exists already
  write_file(local(dir + "/x/y/f"), "f");

  EXPECT_TRUE(fio::change_file_mode(name("x/y/f"), 0640));
  EXPECT_EQ(orvane_test::mode_of(local(dir + "/x/y/f")), 0640);
  EXPECT_FALSE(fio::change_file_mode(name("missing"), 0640));

  EXPECT_FALSE(fio::delete_path_impl(name("x")));  // not empty
  EXPECT_TRUE(boost::filesystem::exists(local(dir + "/x/y/f")));
  EXPECT_TRUE(fio::delete_path(name("x/y/f")));
  EXPECT_FALSE(boost::filesystem::exists(local(dir + "/x/y/f")));
  EXPECT_FALSE(fio::delete_path(name("x/y/f")));
  write_file(local(dir + "/x/y/g"), "g");
  EXPECT_TRUE(fio::delete_path_recursive(name("x")));
  EXPECT_FALSE(boost::filesystem::exists(local(dir + "/x")));
  EXPECT_TRUE(fio::delete_path_recursive(name("x")));  // nothing left

  // On a connection that is not good nothing happens.
  EXPECT_FALSE(fio::create_directory("hdfs://otherhost:8020" + dir + "/z"));
  EXPECT_FALSE(boost::filesystem::exists(local(dir + "/z")));
}

// The library's error, when it gave one, says why.
TEST_F(HdfsFileLayer, OpeningFailures) {
  struct failure_case {
    std::string name;
    std::string reason;
  } cases[] = {
      {name("missing"), ": No such file or directory"},
      {"hdfs://otherhost:8020" + dir + "/x", ": Connection refused"},
      {"hdfs://", ""},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { general_ifstream in(c.name); }), "Cannot open " + c.name + c.reason);
  }
  // A port above 65535 is no address: the name does not parse.
  EXPECT_EQ(error_text([&] { general_ifstream in("hdfs://localhost:70000" + dir + "/x"); }),
            "Cannot open hdfs://***: Malformed URL");
  EXPECT_EQ(error_text([&] { general_ofstream out("hdfs://otherhost:8020" + dir + "/x"); }),
            "Cannot open hdfs://otherhost:8020" + dir + "/x: Connection refused");
}

// A port is all digits: a text that only begins with the right port names no
// file, even one that the right port serves.
TEST_F(HdfsFileLayer, PortsAreAllDigits) {
  write_file(local(dir + "/x"), "served");
  {
    general_ifstream in(named_host("x"));
    ASSERT_EQ(read_all(in), "served");
  }
  for (const std::string port : {"8020:9000", "+8020", " 8020", "8020x", "", "99999999999999999999"}) {
    const std::string n = "hdfs://localhost:" + port + dir + "/x";
    SCOPED_TRACE(n);
    // A port that is not all digits may be a secret: such a name is not
    // parsed, shows nothing of its authority (two ':' before the path may be
    // credentials: only what follows them shows) and is refused; so is a
    // ':' with no port after it, or a port above 65535.
    const std::string shown =
        port == "8020:9000" ? "hdfs://***:9000" + dir + "/x" : std::string("hdfs://***");
    EXPECT_EQ(error_text([&] { general_ifstream in(n); }),
              "Cannot open " + shown + ": Malformed URL");
    EXPECT_EQ(fio::get_file_status(n), file_status::MISSING);
    EXPECT_TRUE(fio::get_directory_listing("hdfs://localhost:" + port + dir).empty());
  }
  general_ifstream leading_zero("hdfs://localhost:08020" + dir + "/x");
  EXPECT_EQ(read_all(leading_zero), "served");
}

// Each fault switch of the library reaches the caller of the general
// streams, and a failed close of a written file is never success.
TEST_F(HdfsFileLayer, LibraryFaultsReachTheCaller) {
  struct fault_case {
    const char* fault;
    const char* expected;  // what the explicit close() raises
  };
  for (const fault_case& c : {fault_case{"flush", "Error on flush."},
                              fault_case{"close", "Error on close."},
                              fault_case{"write", "Fail to write. Disk may be full."}}) {
    SCOPED_TRACE(c.fault);
    general_ofstream out(name("faulty"));
    out << "some bytes";
    scoped_env fault("TEST_HDFS_FAULTS", c.fault);
    EXPECT_EQ(error_text([&] { out.close(); }), c.expected);
  }

  write_file(local(dir + "/r"), pattern(1000));
  general_ifstream in(name("r"));
  {
    scoped_env fault("TEST_HDFS_FAULTS", "read");
    char buffer[10];
    in.read(buffer, sizeof buffer);
    EXPECT_TRUE(in.bad() || in.fail());
    EXPECT_EQ(in.gcount(), 0);
  }
  {
    scoped_env fault("TEST_HDFS_FAULTS", "close");
    EXPECT_EQ(error_text([&] { in.close(); }), "Error on close.");
  }
}

}  // namespace
