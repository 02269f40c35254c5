// Splitting CSV text into lines and into the chunks of parallel parse tasks.
#include <gridel/csv/csv_chunks.hpp>
#include <gridel/csv/csv_printable.hpp>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using orvane::csv_chunks::chunk;
using orvane::csv_chunks::chunk_of_task;
using orvane::csv_chunks::for_each_line;

namespace {

struct split_result {
  std::vector<std::string> lines;
  size_t consumed = 0;
};

// What n tasks together parse of text, in task order, and where the complete
// lines end (the larger of the tasks' first unparsed bytes).
split_result split(const std::string& text, size_t n) {
  split_result result;
  for (size_t i = 0; i < n; ++i) {
    const chunk c = chunk_of_task(text.data(), text.size(), i, n);
    if (!c.active) continue;
    const size_t unparsed = for_each_line(text.data(), c.begin, c.end, [&](size_t b, size_t e) {
      result.lines.push_back(text.substr(b, e - b));
    });
    result.consumed = std::max(result.consumed, unparsed);
  }
  return result;
}

}  // namespace

TEST(CsvChunks, LineEnds) {
  struct line_case {
    std::string text;
    std::vector<std::string> lines;
    size_t consumed;
  };
  const std::vector<line_case> cases = {
      {"a\nb\n", {"a", "b"}, 4},
      {"a\rb\r", {"a", "b"}, 4},
      // CR LF leaves an empty line between its bytes.
      {"a\r\nb\r\n", {"a", "", "b", ""}, 6},
      {"a\nb", {"a"}, 2},
      {"abc", {}, 0},
      {"", {}, 0},
      {"\n\n", {"", ""}, 2},
  };
  for (const auto& c : cases) {
    const split_result r = split(c.text, 1);
    EXPECT_EQ(r.lines, c.lines) << c.text;
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
  }
}

// Every task count covers every complete line exactly once, in order, and
// leaves the same incomplete tail.
TEST(CsvChunks, AnyTaskCountCoversEveryLineOnce) {
  std::vector<std::string> texts = {"x", "\n", "a\n", "a\r\nbb\r\nccc\r\n", "1\n22\n333\n4444"};
  std::string many;
  for (int i = 0; i < 200; ++i) {
    many += std::string(static_cast<size_t>(i % 17), 'v') + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  texts.push_back(many);
  texts.push_back(many + "tail without end");
  texts.push_back(std::string(1000, 'l') + "\n" + "short\n");
  for (const auto& text : texts) {
    const split_result one = split(text, 1);
    for (size_t n = 2; n <= 12; ++n) {
      const split_result r = split(text, n);
      EXPECT_EQ(r.lines, one.lines) << "tasks " << n << " text " << text.substr(0, 20);
      EXPECT_EQ(r.consumed, one.consumed) << "tasks " << n;
    }
  }
}

TEST(CsvChunks, TaskWithoutLineEndInItsShareDoesNothing) {
  const std::string text = std::string(100, 'a') + "\n" + "b\n";
  // Task 1 of 2 owns bytes [51, 103): its first line end is at 100.
  EXPECT_TRUE(chunk_of_task(text.data(), text.size(), 1, 2).active);
  // Task 1 of 4 owns bytes [25, 50): no line end there.
  EXPECT_FALSE(chunk_of_task(text.data(), text.size(), 1, 4).active);
  const chunk first = chunk_of_task(text.data(), text.size(), 0, 4);
  EXPECT_EQ(first.begin, 0u);
  EXPECT_EQ(first.end, 101u);
}

TEST(CsvPrintable, EscapesWhatATerminalWouldInterpret) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain, text \"q\"", "plain, text \"q\""},
      {std::string("a\x01" "b\x1b[2Jc\x7f", 9), "a\\x01b\\x1B[2Jc\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"tab\there\r", "tab\\x09here\\x0D"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      // A lone continuation byte, a cut sequence and a C1 control.
      {"\x80x\xc3", "\\x80x\\xC3"},
      {"\xc2\x9b" "1m", "\\xC2\\x9B1m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::printable_text(c.first.data(), c.first.size()), c.second);
  }
  EXPECT_EQ(orvane::printable_text("abcdef", 6, 3), "abc...");
}
