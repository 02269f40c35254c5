// The stream device over one HDFS file, against the test library.

#include <cstdint>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/hdfs.hpp>

#include "hdfs/hdfs_test_support.hpp"

namespace {

using hdfs_test::call_trace;
using hdfs_test::error_text;
using hdfs_test::read_file;
using hdfs_test::scoped_env;
using hdfs_test::write_file;
using orvane::hdfs;
using device = orvane::hdfs::hdfs_device;

// fs() returns the default connection, which every device in these tests opens its files through.
class HdfsDevice : public hdfs_test::HdfsTest {
 protected:
  hdfs& fs() { return hdfs::get_hdfs(); }
  // read_some sizes the string to n, then shrinks it to the count that read returns, so a read at
  // end of file gives an empty string.
  std::string read_some(device& d, std::streamsize n) {
    std::string out(static_cast<size_t>(n), '\0');
    out.resize(static_cast<size_t>(d.read(&out[0], n)));
    return out;
  }
};

// existing_file chooses between a file with content and a missing path, write picks the open mode,
// fault is the TEST_HDFS_FAULTS value set only around step, and expected is the text the case must
// raise.
struct error_case {
  const char* name;
  bool existing_file;
  bool write;
  const char* fault;
  std::function<void(device&)> step;
  const char* expected;
};

TEST_F(HdfsDevice, EveryErrorOfTheDevice) {
  char buffer[8];
  const std::vector<error_case> cases = {
      {"missing file", false, false, "", nullptr, "Error opening file."},
      {"read -1", true, false, "read", [&](device& d) { d.read(buffer, 8); }, "Read Error."},
      {"write -1", true, true, "write", [&](device& d) { d.write("abc", 3); }, "Write Error."},
      {"flush fails", true, true, "flush", [](device& d) { d.close(); }, "Error on flush."},
      {"close of a written file fails", true, true, "close", [](device& d) { d.close(); },
       "Error on close."},
      {"close of a read file fails", true, false, "close", [](device& d) { d.close(); },
       "Error on close."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/file";
    if (c.existing_file) write_file(local(path), "content");
    std::string text = error_text([&] {
      // For "missing file" the constructor itself raises the error, so the null step is never
      // reached.
      device d(fs(), c.existing_file ? path : dir + "/missing", c.write);
      if (c.write) d.write("xyz", 3);
      // Whatever the step leaves open is closed once the fault is off again.
      struct closer {
        device& d;
        ~closer() {
          try {
            d.close();
          } catch (...) {
          }
        }
      } close_at_end{d};
      // The fault is set only after the device is built and has written "xyz", so only the step
      // meets it.
      scoped_env fault("TEST_HDFS_FAULTS", c.fault);
      c.step(d);
    });
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(HdfsDevice, FailedFlushStillClosesTheFile) {
  call_trace trace(trace_file());
  device d(fs(), dir + "/f", true);
  scoped_env fault("TEST_HDFS_FAULTS", "flush");
  // Even when the flush fails, close still calls hdfsCloseFile once and leaves the device without
  // a file, so a second close raises nothing.
  EXPECT_EQ(error_text([&] { d.close(); }), "Error on flush.");
  EXPECT_EQ(trace.count("hdfsCloseFile"), 1u);
  EXPECT_FALSE(d.has_file());
  EXPECT_EQ(error_text([&] { d.close(); }), "");  // nothing left to close
}

TEST_F(HdfsDevice, WritesReachTheFileAtClose) {
  call_trace trace(trace_file());
  device d(fs(), dir + "/out.txt", true);
  EXPECT_EQ(d.write("hello ", 6), 6);
  EXPECT_EQ(d.write("world", 5), 5);
  EXPECT_EQ(d.get_bytes_written(), 11u);
  // Until close, the bytes stay with the library and the local file is still empty.
  EXPECT_EQ(read_file(local(dir + "/out.txt")), "");  // held by the library
  d.close();  // the device knows it writes: flush, then close
  EXPECT_EQ(read_file(local(dir + "/out.txt")), "hello world");
  const auto calls = trace.lines();
  ASSERT_GE(calls.size(), 2u);
  // The last two library calls must be the flush and then the close, in that order.
  EXPECT_EQ(calls[calls.size() - 2], "hdfsFlush");
  EXPECT_EQ(calls.back(), "hdfsCloseFile");
  // The input side of a written file closes nothing.
  EXPECT_FALSE(d.has_file());
}

TEST_F(HdfsDevice, InputSideOnlyClosesAReadFile) {
  write_file(local(dir + "/in.txt"), "abc");
  device reader(fs(), dir + "/in.txt", false);
  // A reader closes its file only through the in side, and a writer only through the out side;
  // closing the other side leaves the file open.
  reader.close(std::ios_base::out);
  EXPECT_TRUE(reader.has_file());
  reader.close(std::ios_base::in);
  EXPECT_FALSE(reader.has_file());

  device writer(fs(), dir + "/w.txt", true);
  writer.write("z", 1);
  writer.close(std::ios_base::in);
  EXPECT_TRUE(writer.has_file());
  writer.close(std::ios_base::out);
  EXPECT_EQ(read_file(local(dir + "/w.txt")), "z");
}

TEST_F(HdfsDevice, SeeksFromStartCurrentAndEnd) {
  write_file(local(dir + "/digits"), "0123456789");
  device d(fs(), dir + "/digits", false);
  using std::ios_base;
  EXPECT_EQ(d.seek(3, ios_base::beg), std::streampos(3));
  EXPECT_EQ(read_some(d, 2), "34");
  EXPECT_EQ(d.seek(0, ios_base::cur), std::streampos(5));
  EXPECT_EQ(d.seek(2, ios_base::cur), std::streampos(7));
  EXPECT_EQ(d.seek(-3, ios_base::cur), std::streampos(4));
  // From the end of the 10-byte file, -4 lands at 6; the two reads then make get_bytes_read 2 + 4
  // = 6.
  EXPECT_EQ(d.seek(-4, ios_base::end), std::streampos(6));
  EXPECT_EQ(read_some(d, 10), "6789");
  EXPECT_EQ(read_some(d, 10), "");  // end of file
  EXPECT_EQ(d.seek(0, ios_base::end), std::streampos(10));
  EXPECT_EQ(d.get_bytes_read(), 6u);

  // Refused seeks report -1 and leave the position alone.
  EXPECT_EQ(d.seek(2, ios_base::beg), std::streampos(2));
  // Each of these targets falls outside 0..10: 11, -1, 10-11 = -1, 10+1 = 11 and 2-3 = -1.
  for (auto bad : {std::make_pair(11, ios_base::beg), std::make_pair(-1, ios_base::beg),
                   std::make_pair(-11, ios_base::end), std::make_pair(1, ios_base::end),
                   std::make_pair(-3, ios_base::cur)}) {
    EXPECT_EQ(d.seek(bad.first, bad.second), std::streampos(-1)) << bad.first;
  }
  EXPECT_EQ(d.seek(0, ios_base::cur), std::streampos(2));

  // Without the file's size a seek from the end cannot be made.
  boost::filesystem::remove(local(dir + "/digits"));
  // With the file removed its size is unknown, so a seek from the end fails, but the open handle
  // still reads from position 2.
  EXPECT_EQ(d.seek(-1, ios_base::end), std::streampos(-1));
  EXPECT_EQ(read_some(d, 3), "234");  // the open file still reads
  d.close();
}

TEST_F(HdfsDevice, WrittenFilePositionIsKnownButDoesNotMove) {
  device d(fs(), dir + "/w", true);
  d.write("12345", 5);
  // On a written file a seek of 0 from the current position reports the 5 bytes written, and any
  // seek that would move the position returns -1.
  EXPECT_EQ(d.seek(0, std::ios_base::cur), std::streampos(5));
  EXPECT_EQ(d.seek(0, std::ios_base::beg), std::streampos(-1));
  d.close();
}

TEST_F(HdfsDevice, LongRequestIsShortenedNotWrapped) {
  write_file(local(dir + "/small"), "0123456789");
  device d(fs(), dir + "/small", false);
  std::string buffer(16, '\0');
  // 2^32 + 5 would wrap to 5 bytes in a 32-bit length.
  EXPECT_EQ(d.read(&buffer[0], (int64_t(1) << 32) + 5), 10);
  EXPECT_EQ(buffer.substr(0, 10), "0123456789");
  d.close();
}

TEST_F(HdfsDevice, NoFileOnAFailedConnection) {
  hdfs& failed = hdfs::get_hdfs("localhost", 8021);
  call_trace trace(trace_file());
  // Building a device on a bad connection neither throws nor opens a file; close then does
  // nothing, and write and read raise their errors without any library call.
  device d(failed, dir + "/x", true);
  EXPECT_FALSE(d.has_file());
  EXPECT_EQ(error_text([&] { d.close(); }), "");
  EXPECT_EQ(d.seek(0, std::ios_base::beg), std::streampos(-1));
  EXPECT_EQ(error_text([&] { d.write("a", 1); }), "Write Error.");
  EXPECT_EQ(error_text([&] { d.read(nullptr, 1); }), "Read Error.");
  EXPECT_TRUE(trace.lines().empty());
}

}  // namespace
