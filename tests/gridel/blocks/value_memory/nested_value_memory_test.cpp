// Reading a stored value holds at most a fixed multiple of its own bytes,
// however its lists nest: a value whose nested lists each claim as many
// elements as bytes remain is refused before the levels multiply, by archive
// loading and by the typed block decoder alike, and honest values of the
// same size and depth still read. This binary replaces the global allocation
// functions to count the bytes alive, and fails an allocation past a ceiling
// so that a reading without a bound ends in bad_alloc instead of taking the
// machine's memory.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <logger/assertions.hpp>
#include <serialization/serialize.hpp>

#include "../typed_block_util.hpp"

namespace {

// Before each block, its size; 16 bytes keep the alignment of new.
constexpr size_t HEADER_BYTES = 16;
constexpr size_t CEILING_BYTES = size_t(128) << 20;

std::atomic<size_t> bytes_alive{0};
std::atomic<size_t> most_bytes_alive{0};

void* counted_allocation(std::size_t size) {
  const size_t now = bytes_alive.fetch_add(size) + size;
  char* block = now > CEILING_BYTES ? nullptr : static_cast<char*>(std::malloc(size + HEADER_BYTES));
  if (block == nullptr) {
    bytes_alive.fetch_sub(size);
    throw std::bad_alloc();
  }
  size_t most = most_bytes_alive.load();
  while (now > most && !most_bytes_alive.compare_exchange_weak(most, now)) {
  }
  std::memcpy(block, &size, sizeof size);
  return block + HEADER_BYTES;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - HEADER_BYTES;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  bytes_alive.fetch_sub(size);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace orvane;

namespace {

constexpr size_t VALUE_BYTES = size_t(1) << 20;
// A value of undefined elements, each one byte and a 16-byte slot, takes
// the most per byte of any; payloads of nested lists add a little more.
constexpr size_t MOST_BYTES_PER_VALUE_BYTE = 24;

// The most bytes alive at once while `read` runs, beyond those alive before.
template <typename F>
size_t peak_bytes_of(F&& read) {
  const size_t before = bytes_alive.load();
  most_bytes_alive.store(before);
  read();
  return most_bytes_alive.load() - before;
}

std::string u64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// VALUE_BYTES of `depth` lists, each the first element of the one around
// it, the innermost holding undefined values up to the end. Lying, every
// level claims as many elements as bytes follow its count; honest, the
// outer levels hold their one element.
std::string nested_lists(size_t depth, bool lying) {
  std::string b;
  for (size_t level = 0; level < depth; ++level) {
    b += '\x84';
    const size_t after = VALUE_BYTES - b.size() - 8;
    b += u64(lying || level + 1 == depth ? after : 1);
  }
  b.resize(VALUE_BYTES, '\x87');
  return b;
}

struct shape {
  size_t depth;
  bool lying;
};

std::vector<shape> shapes() {
  std::vector<shape> all;
  for (size_t depth : {16, 64, 512}) {
    all.push_back({depth, true});
    all.push_back({depth, false});
  }
  return all;
}

std::string name_of(const shape& s) {
  return (s.lying ? "lying lists, depth " : "honest lists, depth ") + std::to_string(s.depth);
}

}  // namespace

TEST(NestedValueMemory, ArchiveLoadingHoldsAFixedMultipleOfTheValuesBytes) {
  for (const shape& s : shapes()) {
    SCOPED_TRACE(name_of(s));
    const std::string bytes = nested_lists(s.depth, s.lying);
    std::string refusal;
    size_t read = 0;
    const size_t peak = peak_bytes_of([&] {
      iarchive iarc(bytes.data(), bytes.size());
      flexible_type v;
      try {
        iarc >> v;
        read = iarc.offset;
      } catch (const io_failure& e) {
        refusal = e.what();
      } catch (const std::bad_alloc&) {
        refusal = "bad_alloc";
      }
    });
    EXPECT_LE(peak, MOST_BYTES_PER_VALUE_BYTE * VALUE_BYTES);
    if (s.lying) {
      EXPECT_NE(refusal.find("Cannot read value: a list or dictionary announces"), std::string::npos)
          << refusal;
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(read, bytes.size());
    }
  }
}

TEST(NestedValueMemory, TypedBlockDecodingHoldsAFixedMultipleOfTheBlocksBytes) {
  for (const shape& s : shapes()) {
    SCOPED_TRACE(name_of(s));
    // One list value: the block's own list is the outermost level.
    const std::string block = "\x01\x04" + nested_lists(s.depth, s.lying).substr(1);
    std::vector<flexible_type> out;
    bool decoded = false;
    blocks_test::logged_errors logged;
    const size_t peak = peak_bytes_of([&] { decoded = blocks_test::decode(block, 1, out); });
    EXPECT_LE(peak, MOST_BYTES_PER_VALUE_BYTE * VALUE_BYTES);
    if (s.lying) {
      EXPECT_FALSE(decoded);
      ASSERT_EQ(logged.lines.size(), 1u);
      EXPECT_NE(logged.lines[0].find("Corrupt typed block: serialised list longer than the block"),
                std::string::npos)
          << logged.lines[0];
    } else {
      EXPECT_TRUE(decoded);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].get_type(), flex_type_enum::LIST);
    }
  }
}
