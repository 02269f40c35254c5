// Pieces of the export road that run inside one process: the range line,
// credentials in arguments, the row dict and the encoded line.
#include "lambda/python_fixture.hpp"

#include <lambda/base64_text.hpp>
#include <lambda/export_rows.hpp>
#include <lambda/pyflex.hpp>
#include <lambda/python_init.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace orvane;
using namespace orvane::lambda;

// Each line splits on colons, empty pieces are dropped and only the first two remaining pieces
// count, so "::5::10::" gives 5 and 10 and "7x:9y:1" gives 7 and 9. A piece converts with leading
// whitespace skipped and trailing non-digits ignored. A negative result is widened to 64 bits and
// read as unsigned, so "-1" becomes 2^64-1 and "-2" becomes 2^64-2.
TEST(parse_range_line, pieces_become_unsigned_row_numbers) {
  struct {
    const char* line;
    uint64_t first, end;
  } cases[] = {
      {"0:-1", 0, ~uint64_t(0)},
      {"5:10", 5, 10},
      {"::5::10::", 5, 10},
      {" 5:\t10\r", 5, 10},
      {"7x:9y:1", 7, 9},
      {"-2:3", uint64_t(-2), 3},
      {"2147483647:-2147483648", 2147483647, uint64_t(int64_t(-2147483648LL))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_range_line(c.line), std::make_pair(c.first, c.end));
  }
}

// Fewer than two non-empty pieces throws the C string "assertion failure" rather than a
// std::exception, so it is caught as const char*. Once two pieces exist, conversion failures
// surface as std::invalid_argument or std::out_of_range. "5: " has a second piece holding only a
// space, unlike "5:", and 2147483648 is one past the largest 32-bit int that the cases above
// accept.
TEST(parse_range_line, errors_keep_the_standard_conversion_types) {
  for (const char* line : {"", "5", ":5", "5:", ":::"}) {
    SCOPED_TRACE(line);
    try {
      parse_range_line(line);
      ADD_FAILURE() << "no error";
    } catch (const char* e) {
      EXPECT_STREQ(e, "assertion failure");
    }
  }
  EXPECT_THROW(parse_range_line("a:5"), std::invalid_argument);
  EXPECT_THROW(parse_range_line("5: "), std::invalid_argument);
  EXPECT_THROW(parse_range_line("5:2147483648"), std::out_of_range);
}

TEST(hide_credentials_in_place, object_store_secrets_are_overwritten) {
  struct {
    const char* argument;
    const char* shown;
  } cases[] = {
      {"s3://KEY:SECRET:bucket/table", "s3://bucket/table"},
      {"s3://KEY:SECRET:s3.example.com/bucket/t", "s3://s3.example.com/bucket/t"},
      {"/local/path/table", "/local/path/table"},
      {"cache://table", "cache://table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string storage(c.argument);
    const size_t length = storage.size();
    hide_credentials_in_place(&storage[0]);
    EXPECT_STREQ(storage.c_str(), c.shown);
    EXPECT_EQ(storage.size(), length);  // the argument area keeps its size
    EXPECT_EQ(storage.find("SECRET"), std::string::npos);
    EXPECT_EQ(storage.find("KEY"), std::string::npos);
  }
}

// The search descends through list elements and dict values at any depth. A container holding only
// integers, strings and nested such containers gives false, and so does undefined.
TEST(holds_image, finds_images_at_any_depth) {
  const flexible_type image{flex_image()};
  EXPECT_TRUE(holds_image(image));
  EXPECT_TRUE(holds_image(flexible_type(flex_list{1, flex_list{image}})));
  EXPECT_TRUE(holds_image(flexible_type(flex_dict{{"k", flex_dict{{"i", image}}}})));
  EXPECT_FALSE(holds_image(flexible_type(flex_list{1, "a", flex_dict{{"k", 2}}})));
  EXPECT_FALSE(holds_image(FLEX_UNDEFINED));
}

// `size` bytes: every byte value first (ascending or descending), then
// pseudo-random ones from `seed`.
std::string byte_pool(size_t size, uint32_t seed, bool descending) {
  std::string pool;
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    // The state advances on every index, also while the first 256 bytes are written, so each later
    // byte depends on the seed and its position. That later byte is the state's top eight bits.
    state = state * 1103515245u + 12345u;
    // Indexes 0 to 255 write each byte value once, ascending or reversed, so any pool of 256 or
    // more bytes holds all of them.
    if (i < 256) pool.push_back(char(descending ? 255 - i : i));
    else pool.push_back(char(state >> 24));
  }
  return pool;
}

// Runs on the shared interpreter from python_test, which also fails any test that leaves a Python
// error pending.
class row_encoding : public orv_test::python_test {};

// Lengths 0 to 69 cover every remainder modulo 3, so each base64 padding form (no '=', one or two)
// is met many times. The byte is appended after the check, so the first round encodes the empty
// string. char(n * 37 + 11) wraps modulo 256.
TEST_F(row_encoding, base64_text_matches_the_python_module_for_every_length) {
  py_object b64encode = import_module("base64").attr("b64encode");
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    std::string ours;
    append_base64(bytes.data(), bytes.size(), ours);
    EXPECT_EQ(ours, str_bytes(b64encode(py_str(bytes))));
    bytes.push_back(char(n * 37 + 11));
  }
}

TEST_F(row_encoding, base64_text_matches_the_python_module_for_random_bytes_of_every_length) {
  // Long enough for the wide rounds and every tail after them, with every
  // byte value.
  py_object b64encode = import_module("base64").attr("b64encode");
  const std::string pool = byte_pool(1024, 12345, false);
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n + offset <= 300; ++n) {
      SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(n));
      // The start moves with offset and n, so each length meets different bytes and alignments.
      // The farthest start, 3 * 61 + 149 = 332, plus at most 300 bytes ends at 632, inside the
      // 1024-byte pool, so the size check holds.
      const std::string bytes = pool.substr(offset * 61 + n % 150, n);
      ASSERT_EQ(bytes.size(), n);
      const std::string expected = str_bytes(b64encode(py_str(bytes)));
      // The prefix shows that the text is appended after existing content, not written over it.
      std::string ours = "kept";
      append_base64(bytes.data(), bytes.size(), ours);
      ASSERT_EQ(ours, "kept" + expected);
      byte_buffer buffer;
      buffer.append("x", 1);
      append_base64(bytes.data(), bytes.size(), buffer);
      ASSERT_EQ(std::string(buffer.data(), buffer.size()), "x" + expected);
      // From a buffer whose room past the end is used, into one that
      // already holds text.
      byte_buffer source;
      source.append(bytes);
      append_base64_of(source, buffer);
      ASSERT_EQ(std::string(buffer.data(), buffer.size()), "x" + expected + expected);
      ASSERT_EQ(std::string(source.data(), source.size()), bytes);
    }
  }
}

// Every kind of rounds this processor has, each forced in turn, with and
// without slack, over lengths around each round's size (48 bytes the widest)
// and every tail after whole rounds.
TEST_F(row_encoding, base64_text_is_the_same_with_every_kind_of_rounds_the_processor_has) {
  py_object b64encode = import_module("base64").attr("b64encode");
  const std::string pool = byte_pool(1400, 777, true);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n = 1000; n <= 1100; ++n) lengths.push_back(n);
  const base64_rounds all[] = {base64_rounds::scalar, base64_rounds::ssse3, base64_rounds::avx2,
                               base64_rounds::avx512vbmi};
  int forced = 0;
  for (const base64_rounds rounds : all) {
    if (!base64_rounds_supported(rounds)) continue;
    ++forced;
    for (const size_t n : lengths) {
      SCOPED_TRACE(std::to_string(int(rounds)) + " " + std::to_string(n));
      // Starts are at most 96, so even 1100 bytes end at 1196, inside the 1400-byte pool.
      const std::string bytes = pool.substr(n % 97, n);
      const std::string expected = str_bytes(b64encode(py_str(bytes)));
      // base64_length is the full padded size, four characters per started group of three bytes: 4
      // bytes give 8.
      ASSERT_EQ(base64_length(n), expected.size());
      // Eight '#' bytes past the expected text catch any write beyond it. The returned end must
      // point just after the text.
      std::string out(expected.size() + 8, '#');
      char* end = write_base64_using(rounds, bytes.data(), n, &out[0]);
      ASSERT_EQ(end - &out[0], ptrdiff_t(expected.size()));
      ASSERT_EQ(out, expected + "########");
      // With slack: readable zeroes past the bytes, room past the text.
      std::string padded = bytes + std::string(BASE64_SLACK, '\0');
      std::string room(expected.size() + BASE64_SLACK, '#');
      end = write_base64_with_slack_using(rounds, padded.data(), n, &room[0]);
      ASSERT_EQ(end - &room[0], ptrdiff_t(expected.size()));
      ASSERT_EQ(room.substr(0, expected.size()), expected);
    }
  }
  // Fails if no kind was supported, so the loops cannot pass by running nothing.
  EXPECT_GE(forced, 1);
}

// Memory whose last byte is followed by an unmapped page.
class bytes_before_a_hole {
 public:
  // The mapping is the size rounded up to whole pages plus one more page, which is then made
  // inaccessible. With 4096-byte pages and size 5, length is 8192 and start lies 5 bytes before
  // the second page, so touching the byte after the data faults. Size 0 puts start on the
  // inaccessible page itself.
  explicit bytes_before_a_hole(size_t size) : page(size_t(sysconf(_SC_PAGESIZE))) {
    length = (size + page - 1) / page * page + page;
    base = static_cast<char*>(
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) throw std::runtime_error("mmap");
    mprotect(base + length - page, page, PROT_NONE);
    start = base + length - page - size;
  }
  ~bytes_before_a_hole() { munmap(base, length); }
  bytes_before_a_hole(const bytes_before_a_hole&) = delete;
  bytes_before_a_hole& operator=(const bytes_before_a_hole&) = delete;
  char* data() const { return start; }

 private:
  size_t page;
  size_t length = 0;
  char* base = nullptr;
  char* start = nullptr;
};

// Without slack no rounds read past the last byte or write past the text:
// the bytes end where an unmapped page begins, and so does the text.
TEST_F(row_encoding, base64_without_slack_stays_within_the_bytes_and_the_text) {
  py_object b64encode = import_module("base64").attr("b64encode");
  const base64_rounds all[] = {base64_rounds::scalar, base64_rounds::ssse3, base64_rounds::avx2,
                               base64_rounds::avx512vbmi};
  for (const base64_rounds rounds : all) {
    if (!base64_rounds_supported(rounds)) continue;
    for (size_t n = 0; n <= 160; ++n) {
      SCOPED_TRACE(std::to_string(int(rounds)) + " " + std::to_string(n));
      bytes_before_a_hole in(n);
      for (size_t i = 0; i < n; ++i) in.data()[i] = char(i * 53 + n);
      const std::string expected = str_bytes(b64encode(py_str(std::string(in.data(), n))));
      // Output space is exactly the text length, so a write past the last character faults as
      // well.
      bytes_before_a_hole out(expected.size());
      write_base64_using(rounds, in.data(), n, out.data());
      ASSERT_EQ(std::string(out.data(), expected.size()), expected);
    }
  }
}

// Names map to cells in order, so the second "a" replaces 1 with "second". The NUL-holding name is
// cut to "cut", and undefined becomes None. Seconds 0 with 2 half-hours becomes the text
// 19700101T010000, the time at that offset without the offset itself. Sorting the items keeps dict
// order out of the comparison.
TEST_F(row_encoding, row_dict_keeps_later_duplicates_and_turns_date_times_into_text) {
  std::vector<std::string> names = {"a", "when", "a", std::string("cut\0here", 8)};
  std::vector<flexible_type> row = {1, flexible_type(flex_date_time(0, 2)), "second",
                                    FLEX_UNDEFINED};
  py_object d = row_to_dict(names, row);
  EXPECT_EQ(orv_test::eval_str("sorted(x.items())", d),
            "[('a', 'second'), ('cut', None), ('when', '19700101T010000')]");
}

// The line decodes to a pickle that cPickle loads back as the dict, with the integer as a long
// (5L). Its first two bytes are the protocol 2 header, 0x80 followed by 2.
TEST_F(row_encoding, encoded_line_is_the_base64_of_a_protocol_2_pickle) {
  row_encoder encoder;
  std::vector<std::string> names = {"n", "s"};
  std::vector<flexible_type> row = {5, "x"};
  std::string line;
  encoder.encode(row_to_dict(names, row), line);
  py_object text = py_str(line);
  EXPECT_EQ(orv_test::eval_str("__import__('cPickle').loads(__import__('base64').b64decode(x))",
                               text),
            "{'s': 'x', 'n': 5L}");
  EXPECT_EQ(orv_test::eval_str("__import__('base64').b64decode(x)[:2] == '\\x80\\x02'", text),
            "True");
}

}  // namespace
