// Values nest up to 512 list or dict levels in a typed block as everywhere
// else: every depth the encoder writes decodes, on a pool thread too, and a
// deeper value is refused before any byte of its block is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <parallel/lambda_omp.hpp>
#include <parallel/thread_pool.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

#include "block_test_util.hpp"
#include "typed_block_util.hpp"
#include "common/nested_values.hpp"

using namespace orvane;
using namespace orvane::v2_block_impl;
using nested_values::nested_dict;
using nested_values::nested_list;
using blocks_test::decode;
using blocks_test::typed_info;

namespace {

// The exact message that every refusal of a too-deep value must carry, from the typed encoder and
// from the serialised form alike.
const std::string TOO_DEEP =
    "Cannot store a value whose lists and dictionaries nest deeper than 512 levels";

// Only the oarc.offset bytes actually written are kept, not the whole buffer.
std::string encode(const std::vector<flexible_type>& values) {
  std::vector<char> buf;
  block_info info;
  oarchive oarc(buf);
  typed_encode(values, info, oarc);
  return std::string(buf.data(), oarc.offset);
}

// The thrown message is returned whether it comes as std::string, std::exception or C string, so
// refusals from different paths compare against one text. A call that returns yields "<no throw>",
// which fails the comparison readably.
std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::string& s) {
    return s;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s;
  }
  return "<no throw>";
}

// Ordinary values around a deep one: an unreadable deep value would take
// them with it.
std::vector<flexible_type> block_around(const flexible_type& deep, bool dicts) {
  const auto ordinary = [&](int i) {
    return dicts ? nested_dict(1, flexible_type(i)) : nested_list(1, flexible_type(i));
  };
  // The deep value sits second among ordinary values, with a missing value after it, so a misread
  // shifts or breaks its neighbours.
  return {ordinary(1), deep, FLEX_UNDEFINED, ordinary(2)};
}

void expect_equal(const std::vector<flexible_type>& a, const std::vector<flexible_type>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // Kinds are compared as well as values, since == alone may equate values of different kinds.
    EXPECT_EQ(a[i].get_type(), b[i].get_type());
    EXPECT_TRUE(a[i] == b[i]);
  }
}

TEST(TypedBlockNesting, EveryDepthUpToTheLimitReadsBack) {
  for (bool dicts : {false, true}) {
    // The depths lie on both sides of 256 and run up to the limit of 512 itself.
    for (size_t levels : {1, 256, 257, 258, 300, 511, 512}) {
      SCOPED_TRACE(std::string(dicts ? "dicts " : "lists ") + std::to_string(levels));
      const flexible_type deep = dicts ? nested_dict(levels, flexible_type("inner"))
                                       : nested_list(levels, flexible_type("inner"));
      const std::vector<flexible_type> values = block_around(deep, dicts);
      std::vector<flexible_type> out;
      ASSERT_TRUE(decode(encode(values), values.size(), out));
      expect_equal(out, values);
    }
  }
}

TEST(TypedBlockNesting, DeeperValuesAreRefusedBeforeAnyByteIsWritten) {
  for (bool dicts : {false, true}) {
    SCOPED_TRACE(dicts ? "dicts" : "lists");
    const flexible_type deep = dicts ? nested_dict(513, flexible_type(1))
                                     : nested_list(513, flexible_type(1));
    std::vector<char> buf;
    oarchive oarc(buf);
    block_info info;
    EXPECT_EQ(thrown_text([&] { typed_encode(block_around(deep, dicts), info, oarc); }), TOO_DEEP);
    // An offset of 0 shows that the refusal came before any byte of the block reached the archive.
    EXPECT_EQ(oarc.offset, 0u);
  }
}

TEST(TypedBlockNesting, TheSerialisedFormRefusesDeeperValuesToo) {
  std::vector<char> buf;
  oarchive oarc(buf);
  // A value's own save applies the same limit, again before writing anything. The archive is then
  // reused for the deepest allowed value, 512 dict levels, which loads back equal.
  EXPECT_EQ(thrown_text([&] { nested_list(513, flexible_type(1)).save(oarc); }), TOO_DEEP);
  EXPECT_EQ(oarc.offset, 0u);

  const flexible_type deepest = nested_dict(512, flexible_type(1));
  deepest.save(oarc);
  iarchive iarc(buf.data(), oarc.offset);
  flexible_type back;
  back.load(iarc);
  EXPECT_TRUE(back == deepest);
}

// A block of one list value whose single element is written in the
// serialised form with `levels` levels: levels + 1 in all.
std::string block_around_element(size_t levels) {
  // The block has the list header 01 04, the row's element count of 1 as a 64-bit little-endian
  // word, then the element as saved; the row's own list adds one more level.
  std::vector<char> element;
  oarchive oarc(element);
  nested_list(levels, flexible_type(1)).save(oarc);
  return blocks_test::hex("01 04") + blocks_test::le64(1) + std::string(element.data(), oarc.offset);
}

TEST(TypedBlockNesting, ABlockHoldingADeeperValueIsCorrupt) {
  std::vector<flexible_type> out;
  // 511 saved levels plus the row's list make 512, which decodes; 512 saved levels make 513, which
  // no writer produces, so that block is refused.
  ASSERT_TRUE(decode(block_around_element(511), 1, out));
  EXPECT_TRUE(out[0] == nested_list(512, flexible_type(1)));
  // 513 levels, which no writer produces.
  EXPECT_FALSE(decode(block_around_element(512), 1, out));
}

TEST(TypedBlockNesting, TheDeepestValuesDecodeOnPoolThreads) {
  thread_pool& pool = thread_pool::get_instance();
  const size_t previous = pool.size();
  // Four pool threads decode the same bytes 16 times, and the previous pool size is restored
  // before the results are checked.
  pool.resize(4);
  const std::vector<flexible_type> values =
      block_around(nested_list(512, flexible_type("x")), false);
  const std::string bytes = encode(values);
  // int rather than bool, because std::vector<bool> packs elements into shared words and
  // concurrent writes to neighbouring elements would race.
  std::vector<int> ok(16, 0);
  parallel_for(size_t(0), ok.size(), [&](size_t i) {
    std::vector<flexible_type> out;
    ok[i] = decode(bytes, values.size(), out) && out[1] == values[1];
  });
  pool.resize(previous);
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
