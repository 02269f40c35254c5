/*
 * Checks the integer packing routines byte for byte: a variable-length code whose first byte's low
 * set bits give its length, fixed-width bit packing at widths 1 to 32, and frame-of-reference
 * groups of at most 128 values made of a header, a reference and a packed body. A string-backed
 * sink and source offer the archives' write, read and skip calls, so each test can compare exact
 * bytes and count how many bytes a decode or skip consumed. Worked examples, random groups and
 * damaged input all check that encoding, decoding and skipping agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gridel/blocks/integer_pack.hpp>

#include "block_test_util.hpp"

using namespace orvane::integer_pack;
using blocks_test::hex;
using blocks_test::to_hex;

namespace {

/// A byte sink with the output archive's write(), for exact byte checks.
struct string_sink {
  // Each written byte is appended in order, so the string is the exact encoded form.
  std::string bytes;
  void write(const char* p, std::streamsize n) { bytes.append(p, n); }
};

/// A bounded byte source with the input archive's read() and the block
/// reader's skip().
struct string_source {
  std::string bytes;
  size_t pos = 0;
  void read(char* out, size_t n) {
    // n is compared with the bytes remaining; pos never passes size, so the subtraction cannot
    // wrap, and a short source throws out_of_range instead of reading past the string, which the
    // skip test relies on.
    if (n > bytes.size() - pos) throw std::out_of_range("past end");
    bytes.copy(out, n, pos);
    pos += n;
  }
  // Advances like read but copies nothing, so a skip and a read of the same length end at the same
  // position.
  void skip(size_t n) {
    if (n > bytes.size() - pos) throw std::out_of_range("past end");
    pos += n;
  }
};

std::string varint(uint64_t v) {
  string_sink s;
  variable_encode(s, v);
  return s.bytes;
}

std::string group(const std::vector<uint64_t>& values) {
  string_sink s;
  frame_of_reference_encode_128(values.data(), values.size(), s);
  return s.bytes;
}

// When consumed is given, it receives the number of bytes the decoder used, which tests compare
// with the encoded length to catch reading too much or too little.
std::vector<uint64_t> ungroup(const std::string& bytes, size_t n, size_t* consumed = nullptr) {
  string_source src{bytes};
  std::vector<uint64_t> out(n);
  frame_of_reference_decode_128(src, n, out.data());
  if (consumed) *consumed = src.pos;
  return out;
}

}  // namespace

// The expected bytes follow one layout: a k-byte form sets its k-1 lowest bits, clears the next,
// and holds the value above them, little-endian. For example, 300 becomes 300*4+1 = 1201 = 0x04B1,
// written B1 04. A first byte of 7F marks the 9-byte form, in which eight raw little-endian bytes
// follow.
TEST(IntegerPack, VariableLengthWorkedExamples) {
  struct Case {
    uint64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {1, "02"},
      {127, "FE"},
      {128, "01 02"},
      {300, "B1 04"},
      {16383, "FD FF"},
      {16384, "03 00 02"},
      {(uint64_t(1) << 49) - 1, "BF FF FF FF FF FF FF"},
      {uint64_t(1) << 49, "7F 00 00 00 00 00 00 02 00"},
      {~uint64_t(0), "7F FF FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_hex(varint(c.value)), c.bytes);
    string_source src{hex(c.bytes)};
    // Preset to a value that no case holds, so a decode that leaves back unwritten fails.
    uint64_t back = 12345;
    variable_decode(src, back);
    EXPECT_EQ(back, c.value);
    // The decoder must consume the whole encoding and nothing more.
    EXPECT_EQ(src.pos, src.bytes.size());
  }
}

TEST(IntegerPack, VariableLengthLengthBoundaries) {
  // Each form's largest value and the next one switch length.
  for (unsigned k = 1; k <= 7; ++k) {
    // A k-byte form holds 7k value bits, so limit-1 still fits in k bytes and limit needs one more
    // byte; after the 7-byte form the next length is 9.
    const uint64_t limit = uint64_t(1) << (7 * k);
    EXPECT_EQ(varint(limit - 1).size(), k);
    EXPECT_EQ(varint(limit).size(), k == 7 ? 9u : k + 1);
  }
}

TEST(IntegerPack, VariableLengthFirstByteFFReadsLike7F) {
  // Any first byte with its seven low bits set selects the 9-byte form and its top bit is ignored,
  // so FF followed by 2A and seven zeros reads 42.
  string_source src{hex("FF 2A 00 00 00 00 00 00 00")};
  uint64_t v = 0;
  variable_decode(src, v);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(src.pos, 9u);
}

// Below 8 bits, values fill slots from each byte's low bits upward, and the padding that completes
// the last byte comes first. For example, {1, 2, 3} at width 2 fills slots 0 to 3 with 0, 1, 2, 3,
// which gives 0 + 1*4 + 2*16 + 3*64 = 0xE4. At widths 16 and 32 the values are little-endian
// words.
TEST(IntegerPack, PackedBodyWorkedExamples) {
  struct Case {
    unsigned width;
    std::vector<uint64_t> values;
    const char* bytes;
  } cases[] = {
      {1, {1, 0, 1}, "A0"},
      {1, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "A0 AA"},
      {2, {1, 2, 3}, "E4"},
      {2, {1, 2, 3, 0, 1}, "40 4E"},
      {4, {1, 2, 3}, "10 32"},
      {4, {1, 2, 3, 4, 5, 6, 7, 8}, "21 43 65 87"},
      {8, {1, 255, 16}, "01 FF 10"},
      {16, {0x1234, 0xFFFF}, "34 12 FF FF"},
      {32, {0x12345678}, "78 56 34 12"},
      {1, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t out[64] = {0};
    size_t n = 0;
    switch (c.width) {
      case 1: n = pack_1(c.values.data(), c.values.size(), out); break;
      case 2: n = pack_2(c.values.data(), c.values.size(), out); break;
      case 4: n = pack_4(c.values.data(), c.values.size(), out); break;
      case 8: n = pack_8(c.values.data(), c.values.size(), out); break;
      case 16: n = pack_16(c.values.data(), c.values.size(), reinterpret_cast<uint16_t*>(out)); break;
      case 32: n = pack_32(c.values.data(), c.values.size(), reinterpret_cast<uint32_t*>(out)); break;
    }
    // The returned length must equal packed_size for the count and width, including zero bytes for
    // no values.
    EXPECT_EQ(n, packed_size(c.values.size(), c.width));
    EXPECT_EQ(to_hex(std::string((const char*)out, n)), c.bytes);
    // Filled with 99 so that an element the unpack routine leaves unwritten shows as a mismatch.
    std::vector<uint64_t> back(c.values.size(), 99);
    switch (c.width) {
      case 1: unpack_1(out, back.size(), back.data()); break;
      case 2: unpack_2(out, back.size(), back.data()); break;
      case 4: unpack_4(out, back.size(), back.data()); break;
      case 8: unpack_8(out, back.size(), back.data()); break;
      case 16: unpack_16(reinterpret_cast<uint16_t*>(out), back.size(), back.data()); break;
      case 32: unpack_32(reinterpret_cast<uint32_t*>(out), back.size(), back.data()); break;
    }
    EXPECT_EQ(back, c.values);
  }
}

// A header's top six bits give a width code (here 2 means 2 bits, 3 means 4, 4 means 8 and 7 means
// 64) and its low two bits give a mode. A varint reference and then the packed body follow. In
// mode 0 the body holds offsets from the smallest value: {3, 1, 2} has reference 1 and offsets 2,
// 0, 1 at width 2, with one padding slot first, which gives 0x48.
TEST(IntegerPack, GroupWorkedExamples) {
  std::vector<uint64_t> one_to_eleven;
  for (uint64_t i = 1; i <= 11; ++i) one_to_eleven.push_back(i);
  std::vector<uint64_t> ramp;
  std::string ramp_body;
  for (uint64_t i = 0; i < 128; ++i) {
    ramp.push_back(1000 + i);
    ramp_body += (char)i;
  }
  // In mode 2 the reference is the first value and the body holds zigzag differences, 100 as C8
  // and -100 as C7. For 0..300..100 offsets would need 16 bits each, while the differences fit in
  // 8. Width 0 has no body, only the reference.
  struct Case {
    std::vector<uint64_t> values;
    std::string bytes;
  } cases[] = {
      {{5}, hex("00 0A")},
      {{7, 7, 7}, hex("00 0E")},
      {{3, 1, 2}, hex("08 02 48")},
      {one_to_eleven, hex("0C 02 00 21 43 65 87 A9")},
      {{0, 100, 200, 300, 200, 100}, hex("12 00 C8 C8 C8 C7 C7")},
      {{0, ~uint64_t(0)}, hex("1C 00") + std::string(8, '\0') + std::string(8, '\xFF')},
      {{~uint64_t(0)}, hex("00 7F FF FF FF FF FF FF FF FF")},
      // Non-decreasing always uses offsets, even when differences are narrower.
      {ramp, hex("10 A1 0F") + ramp_body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_hex(c.bytes));
    EXPECT_EQ(to_hex(group(c.values)), to_hex(c.bytes));
    size_t consumed = 0;
    EXPECT_EQ(ungroup(c.bytes, c.values.size(), &consumed), c.values);
    // consumed equal to the encoded length shows that the decoder reads exactly one group.
    EXPECT_EQ(consumed, c.bytes.size());
  }
}

TEST(IntegerPack, ZeroCountWritesAndReadsNothing) {
  EXPECT_EQ(group({}), "");
  string_source src{"\x01"};
  // A count of zero reads no header at all: the source's one byte stays unread and the null output
  // is never touched.
  frame_of_reference_decode_128(src, 0, nullptr);
  EXPECT_EQ(src.pos, 0u);
}

// Modes 1 and 3 decode as shown: in mode 1 the reference 5 is followed by the nibbles 1 and 2 as
// plain additions, and in mode 3 raw bytes are read with no reference.
TEST(IntegerPack, DecoderAcceptsModesTheEncoderNeverWrites) {
  // Mode 1 (plain differences), width 4: 5, then +1, +2 -> 5 6 8.
  EXPECT_EQ(ungroup(hex("0D 0A 21"), 3), (std::vector<uint64_t>{5, 6, 8}));
  // Mode 3 (plain values), width 8, no reference.
  EXPECT_EQ(ungroup(hex("13 09 08 07"), 3), (std::vector<uint64_t>{9, 8, 7}));
  // Width 0 with mode bits set fills with the reference.
  EXPECT_EQ(ungroup(hex("01 0A"), 2), (std::vector<uint64_t>{5, 5}));
  EXPECT_EQ(ungroup(hex("02 0A"), 3), (std::vector<uint64_t>{5, 5, 5}));
}

TEST(IntegerPack, RefusesBadHeadersAndCounts) {
  // The 64 trailing zero bytes ensure that the refusal comes from the width code in the header,
  // not from running out of input.
  for (const char* header : {"20 00", "24 00", "FC 00"}) {  // width codes 8, 9, 63
    SCOPED_TRACE(header);
    EXPECT_THROW(ungroup(hex(header) + std::string(64, '\0'), 2), malformed_group);
  }
  // A group holds at most 128 values, so 129 is refused by both the encoder and the decoder; the
  // decoder has 2000 bytes available, so a shortage of input is not the cause.
  uint64_t values[129] = {0};
  string_sink sink;
  EXPECT_THROW(frame_of_reference_encode_128(values, 129, sink), malformed_group);
  string_source src{std::string(2000, '\0')};
  EXPECT_THROW(frame_of_reference_decode_128(src, 129, values), malformed_group);
}

TEST(IntegerPack, RoundTripsRandomGroups) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    // Counts range from 1 to 128 with spreads of 0 to 64 random bits above a random base, and
    // every third trial is sorted to cover non-decreasing input.
    const size_t n = 1 + rng() % 128;
    const unsigned bits = rng() % 65;
    std::vector<uint64_t> values(n);
    const uint64_t base = rng();
    for (auto& v : values) {
      // Shifting 1 left by 64 would be undefined, so the full 64-bit spread takes rng() as it is.
      v = base + (bits == 64 ? rng() : (rng() & ((uint64_t(1) << bits) - 1)));
    }
    if (trial % 3 == 0) std::sort(values.begin(), values.end());
    const std::string bytes = group(values);
    size_t consumed = 0;
    ASSERT_EQ(ungroup(bytes, n, &consumed), values);
    ASSERT_EQ(consumed, bytes.size());
    // Every encoded group must have a width code below 8.
    ASSERT_LT((unsigned char)bytes[0] >> 2, 8);
    // The encoder only writes modes 0 and 2.
    ASSERT_TRUE(((unsigned char)bytes[0] & 3) == 0 || ((unsigned char)bytes[0] & 3) == 2);
  }
}

// Stepping over a group reads its header and reference as decoding does and
// passes its body unread: it ends where decoding ends, in every mode and
// width, and refuses the headers and short bytes that decoding refuses.
TEST(IntegerPack, SkippingAGroupEndsWhereDecodingEnds) {
  // The four hand-made groups cover modes 1 and 3 and width 0 with mode bits set, none of which
  // the encoder writes; random groups at 0 to 64 bits follow.
  std::mt19937_64 rng(11);
  std::vector<std::pair<std::string, size_t>> groups = {
      {hex("0D 0A 21"), 3}, {hex("13 09 08 07"), 3}, {hex("01 0A"), 2}, {hex("02 0A"), 3}};
  for (int trial = 0; trial < 500; ++trial) {
    const size_t n = 1 + rng() % 128;
    const unsigned bits = rng() % 65;
    std::vector<uint64_t> values(n);
    for (auto& v : values) v = bits == 64 ? rng() : (rng() & ((uint64_t(1) << bits) - 1));
    groups.push_back({group(values), n});
  }
  for (const auto& g : groups) {
    SCOPED_TRACE(to_hex(g.first));
    size_t decoded = 0;
    ungroup(g.first, g.second, &decoded);
    string_source src{g.first};
    frame_of_reference_skip_128(src, g.second);
    EXPECT_EQ(src.pos, decoded);
    // Every strict prefix of a group must throw out_of_range, so a skip never stops early on a
    // group that is cut short.
    for (size_t cut = 0; cut < g.first.size(); ++cut) {
      string_source part{g.first.substr(0, cut)};
      EXPECT_THROW(frame_of_reference_skip_128(part, g.second), std::out_of_range) << cut;
    }
  }
  // A bad width code and a count over 128 are refused by skip with malformed_group, as decode
  // refuses them.
  string_source bad{hex("20 00") + std::string(64, '\0')};
  EXPECT_THROW(frame_of_reference_skip_128(bad, 2), malformed_group);
  string_source big{std::string(2000, '\0')};
  EXPECT_THROW(frame_of_reference_skip_128(big, 129), malformed_group);
}
