// How rowcaster's lines reach the reader: one write per line, every line
// whole, and every earlier line out before the interpreter runs code of the
// user's for a later row.
#include "rowcaster/rowcaster_harness.hpp"

#include <fstream>

namespace {

using namespace orv_test;
using orvane::flex_type_enum;
using orvane::flexible_type;

// Runs rowcaster with a socket of packets as its standard output, where
// every write becomes one packet, and prints the packets joined by '|'
// (base64 lines never hold one).
const char* packet_reader = R"(
import socket, subprocess, sys
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=theirs)
theirs.close()
child.stdin.write(b"0:-1\n")
child.stdin.close()
packets = []
while True:
    packet = ours.recv(1 << 20)
    if not packet:
        break
    packets.append(packet)
sys.stdout.buffer.write(b"|".join(packets))
sys.exit(child.wait())
)";

std::vector<std::string> split_at(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    pieces.push_back(text.substr(start, end - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

bool holds_vector(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::VECTOR:
      return true;
    case flex_type_enum::LIST:
      for (const auto& v : value.get<orvane::flex_list>())
        if (holds_vector(v)) return true;
      return false;
    case flex_type_enum::DICT:
      for (const auto& kv : value.get<orvane::flex_dict>())
        if (holds_vector(kv.first) || holds_vector(kv.second)) return true;
      return false;
    default:
      return false;
  }
}

TEST(rowcaster_lines, every_line_is_one_write_and_user_code_runs_after_the_earlier_lines) {
  // Rows of many blocks, a few of them holding a vector. With a reducer
  // registered for array.array those rows go through the interpreter, which
  // calls the reducer; it writes a marker packet of its own. Every marker
  // must come after the lines of all earlier rows and before its own row's.
  table_fixtures::table_layout layout;
  layout.names = {"n", "s", "v"};
  layout.types = {flex_type_enum::INTEGER, flex_type_enum::STRING, flex_type_enum::VECTOR};
  layout.num_segments = 3;
  for (size_t i = 0; i < 700; ++i) {
    const flexible_type vector =
        i % 37 == 5 ? flexible_type(orvane::flex_vec{double(i), 0.5}) : orvane::FLEX_UNDEFINED;
    layout.rows.push_back({int64_t(i), std::string(i % 50, 'x'), vector});
  }
  const std::string location = table_fixtures::fresh_directory("_lines");
  table_fixtures::write_table_archive(location, layout);
  const std::string site = table_fixtures::fresh_directory("_lines_site");
  std::ofstream(site + "/sitecustomize.py")
      << "import array, copy_reg, os\n"
         "def reduce_array(a):\n"
         "    os.write(1, '#\\n')\n"
         "    return (array.array, (a.typecode, a.tostring()))\n"
         "copy_reg.pickle(array.array, reduce_array)\n";
  struct run_case {
    const char* name;
    std::string python_path;
  };
  const run_case cases[] = {
      {"every row direct", python_tree},
      {"rows with vectors through the interpreter", site + ":" + python_tree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool with_markers = c.python_path != python_tree;
    for (const char* threads : {"1", "3"}) {
      child_options opt;
      opt.set_env["PYTHONPATH"] = c.python_path;
      opt.set_env["OMP_NUM_THREADS"] = threads;
      auto piped = run_rowcaster(location, "0:-1\n", opt);
      ASSERT_EQ(piped.exit_status, 0) << piped.err;
      auto r = run_child({ORV_PYTHON3_EXE, "-c", packet_reader, ORV_ROWCASTER, location}, opt);
      ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;

      std::string lines;
      size_t row = 0, markers_before_row = 0;
      for (const std::string& packet : split_at(r.out, '|')) {
        ASSERT_FALSE(packet.empty());
        ASSERT_EQ(packet.find('\n'), packet.size() - 1) << "not one whole line: " << packet;
        if (packet == "#\n") {
          ++markers_before_row;
          continue;
        }
        ASSERT_LT(row, layout.rows.size());
        bool row_holds_vector = false;
        for (const auto& cell : layout.rows[row]) row_holds_vector |= holds_vector(cell);
        // Row 0 holds no vector: markers before it come from the start-up
        // probe that asks how an array pickles.
        if (row > 0) {
          EXPECT_EQ(markers_before_row > 0, with_markers && row_holds_vector) << "row " << row;
        }
        markers_before_row = 0;
        lines += packet;
        ++row;
      }
      EXPECT_EQ(row, layout.rows.size());
      // The same lines as through a pipe, whose output holds the markers too.
      std::string piped_lines;
      for (const std::string& line : split_at(piped.out, '\n'))
        if (!line.empty() && line != "#") piped_lines += line + "\n";
      EXPECT_EQ(lines, piped_lines);
    }
  }
}

}  // namespace
