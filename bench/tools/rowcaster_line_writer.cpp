// The floor of the rowcaster benchmark: writes the lines of a file to
// standard output, one write(2) per line as rowcaster does, and reports on
// standard error the CPU seconds (user + system) the writing took, the
// reading of the file left out.
//
//   bench_rowcaster_line_writer <lines file>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// User and system time of the process so far.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <lines file>\n", argv[0]);
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double start = cpu_seconds();
  for (size_t begin = 0; begin < lines.size();) {
    size_t end = lines.find('\n', begin);
    end = end == std::string::npos ? lines.size() : end + 1;
    if (!write_all(lines.data() + begin, end - begin)) return 1;
    begin = end;
  }
  std::fprintf(stderr, "%.6f\n", cpu_seconds() - start);
  return 0;
}
