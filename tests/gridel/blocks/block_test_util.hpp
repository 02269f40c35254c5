/*
 * Byte helpers and a scratch directory for the block tests. They convert hex text to bytes and
 * back, encode and decode 64-bit little-endian values, and read and write whole files in binary.
 * The scratch directory is made fresh per instance and removed when the instance goes out of
 * scope.
 */
#ifndef ORV_TESTS_GRIDEL_BLOCKS_BLOCK_TEST_UTIL_HPP
#define ORV_TESTS_GRIDEL_BLOCKS_BLOCK_TEST_UTIL_HPP

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

namespace blocks_test {

/// Parses "01 02 ab" into bytes.
inline std::string hex(const std::string& text) {
  // Tokens split on whitespace; each is parsed as base 16 and cut to its low byte, so "1ff" gives
  // 0xFF; a token that is not hex makes std::stoul throw.
  std::istringstream in(text);
  std::string out, tok;
  while (in >> tok) out.push_back((char)std::stoul(tok, nullptr, 16));
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Four bytes hold two hex digits and the NUL, so byte 10 gives "0A"; bytes are joined by
    // single spaces.
    std::snprintf(buf, sizeof(buf), "%02X", (unsigned char)bytes[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

inline std::string le64(uint64_t v) {
  std::string s(8, '\0');
  // Least significant byte first: 0x0102 gives 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) s[i] = (char)(unsigned char)(v >> (8 * i));
  return s;
}

inline uint64_t read_le64(const std::string& s, size_t pos) {
  uint64_t v = 0;
  // Reads s[pos] through s[pos + 7], so the caller must leave eight bytes from pos.
  for (int i = 0; i < 8; ++i) v |= uint64_t((unsigned char)s[pos + i]) << (8 * i);
  return v;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
}

/// A fresh directory under the test's working directory, removed at the end.
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& tag) {
    // The process id and a per-process counter keep names distinct across processes and instances,
    // e.g. "runs_1234_0" then "runs_1234_1".
    static int counter = 0;
    path = (boost::filesystem::current_path() /
            (tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
               .string();
    // Clears anything left under the same name before recreating it.
    boost::filesystem::remove_all(path);
    boost::filesystem::create_directories(path);
  }
  ~scratch_dir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    boost::system::error_code ec;
    boost::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

}  // namespace blocks_test

#endif
