#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <ios>
#include <string>
#include <vector>

#include <fileio/general_fstream.hpp>
#include <logger/logger.hpp>
#include <fileio/union_fstream.hpp>

#include "fileio_test_util.hpp"

namespace {

using orvane_test::error_text;
using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;

std::string read_all(orvane::general_ifstream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GeneralFstream, PlainRoundTripAndCounters) {
  scratch_dir dir;
  std::string name = dir / "plain.bin";
  std::string payload(300000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  {
    orvane::general_ofstream out(name);
    out.write(payload.data(), payload.size());
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.get_bytes_written(), static_cast<uint64_t>(-1));
    EXPECT_EQ(out.filename(), name);
  }
  EXPECT_EQ(read_file(name), payload);
  orvane::general_ifstream in(name);
  EXPECT_EQ(in.file_size(), payload.size());
  in.seekg(1000);
  EXPECT_EQ(static_cast<int64_t>(in.tellg()), 1000);
  char c;
  in.get(c);
  EXPECT_EQ(c, payload[1000]);
  in.seekg(0);
  EXPECT_EQ(read_all(in), payload);
}

// The exact gzip member: header with no name, no comment, mtime 0.
TEST(GeneralFstream, GzipRoundTripAndHeaderBytes) {
  scratch_dir dir;
  std::string name = dir / "text.csv.gz";
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + "\n";
  {
    orvane::general_ofstream out(name);
    out << text;
    out.close();
  }
  std::string raw = read_file(name);
  ASSERT_GE(raw.size(), 18u);
  // ID1 ID2, deflate, no flags, mtime 0, no extra flags, OS unknown.
  const unsigned char expected_header[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
  for (size_t i = 0; i < sizeof(expected_header); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(raw[i]), expected_header[i]) << "byte " << i;
  }
  EXPECT_LT(raw.size(), text.size());
  // Trailer: length of the uncompressed data, little-endian, last 4 bytes.
  uint32_t isize = 0;
  for (int i = 0; i < 4; ++i) isize |= uint32_t(static_cast<unsigned char>(raw[raw.size() - 4 + i])) << (8 * i);
  EXPECT_EQ(isize, text.size());

  orvane::general_ifstream in(name);
  EXPECT_EQ(in.file_size(), raw.size());
  EXPECT_EQ(read_all(in), text);

  // With the flag off the compressed bytes come as they are.
  orvane::general_ifstream as_stored(name, false);
  EXPECT_EQ(read_all(as_stored), raw);
}

TEST(GeneralFstream, DestructorFinishesGzipWithoutClose) {
  scratch_dir dir;
  std::string name = dir / "implicit.gz";
  { orvane::general_ofstream out(name); out << "hello gzip"; }
  orvane::general_ifstream in(name);
  EXPECT_EQ(read_all(in), "hello gzip");
}

struct gz_case {
  const char* name;
  bool decoded;
};

class GzSuffix : public ::testing::TestWithParam<gz_case> {};

// Only the exact lower-case suffix turns decoding on.
TEST_P(GzSuffix, DetectedBySuffix) {
  scratch_dir dir;
  std::string name = dir / GetParam().name;
  { orvane::general_ofstream out(name, true); out << "payload"; }
  orvane::general_ifstream in(name);
  std::string got = read_all(in);
  if (GetParam().decoded) {
    EXPECT_EQ(got, "payload");
  } else {
    EXPECT_EQ(got, read_file(name));
    EXPECT_NE(got, "payload");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, GzSuffix,
                         ::testing::Values(gz_case{"a.gz", true}, gz_case{".gz", true},
                                           gz_case{"a.GZ", false}, gz_case{"a.gzx", false},
                                           gz_case{"a.gz.bak", false}));

TEST(GeneralFstream, SeekOnCompressedInputFailsTheCheck) {
  scratch_dir dir;
  std::string name = dir / "s.gz";
  { orvane::general_ofstream out(name); out << "abc"; }
  orvane::general_ifstream in(name);
  EXPECT_EQ(error_text([&] { in->seek(0, std::ios_base::cur); }), "assertion failure");
  // Through the standard stream the failed query leaves the stream bad.
  EXPECT_EQ(static_cast<int64_t>(in.tellg()), -1);
  EXPECT_TRUE(in.bad());
}

TEST(GeneralFstream, OpenFailuresGiveOneSanitisedMessage) {
  scratch_dir dir;
  testing::internal::CaptureStderr();
  std::string missing = error_text([&] { orvane::general_ifstream in(dir / "missing.txt"); });
  std::string log = testing::internal::GetCapturedStderr();
  // The message carries on the reason the layer below gave, which was logged
  // where it arose.
  EXPECT_EQ(missing, "Cannot open " + (dir / "missing.txt") + ": No such file or directory");
  EXPECT_NE(log.find("for reading: No such file or directory"), std::string::npos) << log;

  std::string s3 = error_text([] { orvane::general_ifstream in("s3://AKID:SECRET:bucket/k"); });
  // No store answers here: the reason is the client's, and no credential shows.
  const std::string s3_shown = "Cannot open s3://bucket/k: ";
  EXPECT_EQ(s3.substr(0, s3_shown.size()), s3_shown);
  EXPECT_NE(s3.find("Couldn't connect to server"), std::string::npos) << s3;
  EXPECT_EQ(s3.find("AKID"), std::string::npos) << s3;
  EXPECT_EQ(s3.find("SECRET"), std::string::npos) << s3;

  std::string write = error_text([&] { orvane::general_ofstream out(dir / "no/such/dir/x"); });
  EXPECT_EQ(write, "Cannot open " + (dir / "no/such/dir/x") + ": No such file or directory");

  // The caller catches the failure as a standard I/O failure.
  EXPECT_THROW(orvane::general_ifstream(dir / "missing.txt"), std::ios_base::failure);
}

// A full disk is reported by close(), never swallowed.
TEST(GeneralFstream, CloseReportsWriteFailure) {
  if (!orvane_test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  orvane::general_ofstream out("/dev/full");
  out << std::string(1000, 'x');
  EXPECT_EQ(error_text([&] { out.close(); }), "Fail to write. Disk may be full.");
}

TEST(GeneralFstream, FileSchemeNamesLocalPathForWriting) {
  scratch_dir dir;
  std::string path = dir / "f.txt";
  {
    orvane::general_ofstream out("file://" + path);
    out << "via file scheme";
  }
  EXPECT_EQ(read_file(path), "via file scheme");
  orvane::general_ifstream in("file://" + path);
  EXPECT_EQ(read_all(in), "via file scheme");
}

TEST(UnionFstream, ModeChecksAndEmptyName) {
  EXPECT_EQ(error_text([] { orvane::union_fstream f("x", std::ios_base::in | std::ios_base::out); }),
            "Invalid union_fstream open mode: cannot be both in and out");
  EXPECT_EQ(error_text([] { orvane::union_fstream f("x", std::ios_base::binary); }),
            "Invalid union_fstream open mode: cannot be neither in nor out");
  EXPECT_EQ(error_text([] { orvane::union_fstream f("", std::ios_base::in); }),
            "Cannot open  for reading: No such file or directory");
  EXPECT_EQ(error_text([] { orvane::union_fstream f("", std::ios_base::out); }),
            "Cannot open  for writing: No such file or directory");
}

TEST(UnionFstream, HdfsNamesFailToOpen) {
  EXPECT_EQ(error_text([] { orvane::union_fstream f("hdfs://", std::ios_base::in); }),
            "Invalid hdfs url: hdfs://");
  // A port that is no number may be a secret: the name is not parsed, and
  // not shown beyond its scheme.
  EXPECT_EQ(error_text([] { orvane::union_fstream f("hdfs://nn:x80/p", std::ios_base::in); }),
            "Cannot open hdfs://***: Malformed URL");
  // A port beyond 16 bits, or a ':' with no port, is no address: the name
  // is not parsed, and refused before any connection.
  EXPECT_EQ(error_text([] { orvane::union_fstream f("hdfs://nn:65537/p", std::ios_base::in); }),
            "Cannot open hdfs://***: Malformed URL");
  EXPECT_EQ(error_text([] { orvane::union_fstream f("hdfs://nn:/p", std::ios_base::in); }),
            "Cannot open hdfs://***: Malformed URL");
  EXPECT_EQ(error_text([] { orvane::union_fstream f("hdfs:///user/x", std::ios_base::out); }),
            "Unable to open hdfs:///user/x");
}

// User information in an HDFS name is refused, and the INFO line shows the
// parts of the sanitised name only.
TEST(UnionFstream, HdfsUserInformationIsNeitherShownNorUsed) {
  const int saved_level = global_logger().get_log_level();
  global_logger().set_log_level(LOG_INFO);
  struct hdfs_case {
    const char* name;
    const char* shown;
    const char* parts;
  } cases[] = {
      {"hdfs://user:pw@nn:8020/p", "hdfs://nn:8020/p", "Host: nn Port: 8020 Path: /p"},
      {"hdfs://user@nn:8020/p", "hdfs://nn:8020/p", "Host: nn Port: 8020 Path: /p"},
      {"hdfs://user:pw@10.0.0.1/p", "hdfs://10.0.0.1/p", "Host: 10.0.0.1 Port:  Path: /p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const std::string error =
        error_text([&] { orvane::union_fstream f(c.name, std::ios_base::in); });
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, std::string("Invalid hdfs url: ") + c.shown +
                         ". User information is not supported in HDFS names");
    EXPECT_NE(logged.find(std::string("HDFS URL parsed: ") + c.parts), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("user"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("pw"), std::string::npos) << logged;
  }
  global_logger().set_log_level(saved_level);
}

TEST(UnionFstream, ObjectStoreWriteGoesToTemporaryFileAndUploadFailureIsReported) {
  orvane::union_fstream f("s3://AKID:SECRET:bucket/out.csv", std::ios_base::out);
  EXPECT_EQ(f.get_type(), orvane::union_fstream::STD);
  std::string local = f.get_name();
  EXPECT_EQ(local.find("s3://"), std::string::npos);
  EXPECT_EQ(orvane_test::mode_of(local), 0600);
  f.get_ostream() << "data";
  std::string err = error_text([&] { f.close(); });
  EXPECT_EQ(err.rfind("Fail uploading to s3://bucket/out.csv. ", 0), 0u) << err;
  EXPECT_EQ(err.find("SECRET"), std::string::npos);
  // The local copy stays for the process's temporary directory cleanup.
  EXPECT_EQ(read_file(local), "data");
}

TEST(UnionFstream, LocalWriteTruncatesAtOpenAndSizes) {
  scratch_dir dir;
  std::string name = dir / "t.txt";
  write_file(name, "old content");
  {
    orvane::union_fstream f(name, std::ios_base::out);
    EXPECT_EQ(read_file(name), "");
    f.get_ostream() << "12345";
    f.get_ostream().flush();
    EXPECT_EQ(f.get_bytes_written(), 5u);
    f.close();
  }
  orvane::union_fstream r(name, std::ios_base::in);
  EXPECT_EQ(r.file_size(), 5u);
  EXPECT_EQ(error_text([&] { r.get_ostream(); }).find("Check failed"), 0u);
}

// Opens of `name` in the watched directory among the events read so far.
size_t opens_of(int watch_fd, const std::string& name) {
  size_t opens = 0;
  alignas(inotify_event) char events[8192];
  for (;;) {
    const ssize_t got = read(watch_fd, events, sizeof(events));
    if (got <= 0) return opens;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_OPEN) && event->len > 0 && name == event->name) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// An existing file opened again with truncation is written back whole by
// the file system when it is closed; a new file must be opened once.
TEST(UnionFstream, LocalWriteOpensTheFileOnce) {
  scratch_dir dir;
  const int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch_fd, 0) << std::strerror(errno);
  // Closes are watched too: identical events in a row would be merged.
  ASSERT_GE(inotify_add_watch(watch_fd, std::string(dir / "").c_str(), IN_OPEN | IN_CLOSE), 0);
  {
    orvane::union_fstream f(dir / "new.txt", std::ios_base::out);
    f.get_ostream() << "abc";
    f.close();
  }
  EXPECT_EQ(opens_of(watch_fd, "new.txt"), 1u);
  EXPECT_EQ(read_file(dir / "new.txt"), "abc");
  close(watch_fd);
}

}  // namespace
