// The small-object heap of the exporter program: sizes it holds, reuse of
// freed objects, the end of a class's room, and objects made and freed by
// several threads at once.
#include <util/small_object_heap.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using orvane::small_object_heap;

// Releases the heap's address space when a test ends.
struct heap_for_test {
  explicit heap_for_test(size_t class_bytes) : heap(class_bytes) {}
  ~heap_for_test() { heap.release(); }
  small_object_heap heap;
};

TEST(small_object_heap, holds_sizes_up_to_the_largest_class_aligned_and_apart) {
  heap_for_test h(size_t(1) << 20);
  std::vector<std::pair<char*, size_t>> objects;
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(100),
                      size_t(255), small_object_heap::MAX_SMALL}) {
    for (int i = 0; i < 3; ++i) {
      auto* p = static_cast<char*>(h.heap.allocate(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_TRUE(h.heap.owns(p));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, int(objects.size()), size);
      objects.emplace_back(p, size);
    }
  }
  // Every object still holds what was written to it: none overlaps another.
  for (size_t i = 0; i < objects.size(); ++i)
    for (size_t b = 0; b < objects[i].second; ++b) ASSERT_EQ(objects[i].first[b], char(i));
  EXPECT_EQ(h.heap.allocate(small_object_heap::MAX_SMALL + 1), nullptr);
  int outside = 0;
  EXPECT_FALSE(h.heap.owns(&outside));
  EXPECT_FALSE(h.heap.owns(nullptr));
  for (auto& object : objects) h.heap.deallocate(object.first);
}

TEST(small_object_heap, a_full_class_declines_until_an_object_of_it_is_freed) {
  // Room for four objects of 64 bytes per class.
  heap_for_test h(256);
  std::vector<void*> objects;
  for (int i = 0; i < 4; ++i) objects.push_back(h.heap.allocate(64));
  for (void* p : objects) ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.heap.allocate(50), nullptr);
  // Other classes keep their own room.
  void* small = h.heap.allocate(8);
  EXPECT_NE(small, nullptr);
  h.heap.deallocate(objects[2]);
  EXPECT_EQ(h.heap.allocate(49), objects[2]);
  EXPECT_EQ(h.heap.allocate(64), nullptr);
  h.heap.deallocate(small);
  for (void* p : objects) h.heap.deallocate(p);
}

TEST(small_object_heap, a_stretch_of_many_chunks_holds_whole_objects_of_its_class_only) {
  // Four chunks per class. Sizes that do not divide a chunk leave its tail
  // unused; every object must still lie inside one chunk of its own class.
  const size_t chunk = size_t(1) << small_object_heap::CHUNK_SHIFT;
  heap_for_test h(4 * chunk);
  for (size_t size : {size_t(48), size_t(240), size_t(16)}) {
    SCOPED_TRACE(size);
    std::vector<char*> objects;
    while (char* p = static_cast<char*>(h.heap.allocate(size))) objects.push_back(p);
    EXPECT_EQ(objects.size(), 4 * (chunk / size));
    std::set<uintptr_t> chunks;
    const uintptr_t first = reinterpret_cast<uintptr_t>(objects.front());
    for (char* p : objects) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(p);
      // A whole object in one chunk, and chunks of one class are NUM_CLASSES chunks apart.
      EXPECT_EQ(at / chunk, (at + size - 1) / chunk);
      EXPECT_EQ((at / chunk - first / chunk) % small_object_heap::NUM_CLASSES, 0u);
      chunks.insert(at / chunk);
      std::memset(p, int(size), size);
    }
    EXPECT_EQ(chunks.size(), 4u);
    // Objects of other classes lie elsewhere: nothing written above is touched.
    std::vector<void*> others;
    for (size_t other : {size_t(1), size_t(100), small_object_heap::MAX_SMALL})
      if ((other - 1) / small_object_heap::GRANULE != (size - 1) / small_object_heap::GRANULE)
        others.push_back(h.heap.allocate(other));
    for (void* o : others) {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(chunks.count(reinterpret_cast<uintptr_t>(o) / chunk), 0u);
    }
    for (char* p : objects)
      for (size_t b = 0; b < size; ++b) ASSERT_EQ(p[b], char(size));
    // A freed object is made again for its own class.
    h.heap.deallocate(objects[objects.size() / 2]);
    EXPECT_EQ(h.heap.allocate(size), objects[objects.size() / 2]);
    for (void* o : others) h.heap.deallocate(o);
    for (char* p : objects) h.heap.deallocate(p);
  }
}

TEST(small_object_heap, objects_a_thread_freed_serve_other_threads_once_it_holds_two_batches) {
  // Class 0 has room for four batches of 16-byte objects.
  const size_t batch = small_object_heap::BATCH_OBJECTS;
  heap_for_test h(4 * batch * 16);
  std::set<void*> made;
  std::thread([&] {
    std::vector<void*> objects;
    while (void* p = h.heap.allocate(16)) objects.push_back(p);
    EXPECT_EQ(objects.size(), 4 * batch);
    // Two full batches and a few more freed; the rest stay in use.
    objects.resize(2 * batch + 10);
    for (void* p : objects) h.heap.deallocate(p);
    // The first batch went to the shared list when the second filled up.
    made.insert(objects.begin(), objects.begin() + batch);
  }).join();
  // The thread handed back its first batch; its reserve and the few it still
  // held when it ended are lost with it.
  std::vector<void*> again;
  while (void* p = h.heap.allocate(10)) again.push_back(p);
  EXPECT_EQ(again.size(), batch);
  for (void* p : again) EXPECT_TRUE(made.count(p)) << p;
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), again.size());
  for (void* p : again) h.heap.deallocate(p);
}

// Values made by a decoding thread and dropped by the thread that writes
// them: the freed objects must flow back to the maker in batches, or a class
// with room for a few batches runs dry.
TEST(small_object_heap, objects_made_on_one_thread_and_freed_on_another_come_back_in_batches) {
  const size_t batch = small_object_heap::BATCH_OBJECTS;
  heap_for_test h(4 * batch * 64);  // class 3: room for four batches
  std::mutex m;
  std::condition_variable changed;
  std::vector<unsigned char*> handed;  // objects for the freeing thread
  bool done = false;
  std::thread freer([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      changed.wait(lock, [&] { return done || !handed.empty(); });
      if (handed.empty()) return;
      for (unsigned char* p : handed) h.heap.deallocate(p);
      handed.clear();
      changed.notify_all();
    }
  });
  const int rounds = 40;
  std::vector<unsigned char*> objects;
  for (int round = 0; round < rounds; ++round) {
    objects.clear();
    for (size_t i = 0; i < batch; ++i) {
      auto* p = static_cast<unsigned char*>(h.heap.allocate(50));
      ASSERT_NE(p, nullptr) << "round " << round << ", object " << i;
      objects.push_back(p);
    }
    ASSERT_EQ(std::set<unsigned char*>(objects.begin(), objects.end()).size(), batch);
    std::unique_lock<std::mutex> lock(m);
    handed = objects;
    changed.notify_all();
    changed.wait(lock, [&] { return handed.empty(); });
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  changed.notify_all();
  freer.join();
}

// Several makers and freers at once: no object is handed to two owners.
TEST(small_object_heap, batches_moving_between_threads_at_once_never_share_an_object) {
  heap_for_test h(size_t(1) << 24);
  const int pairs = 2;
  const int per_maker = 60000;
  std::vector<int> failures(2 * pairs, 0);
  std::vector<std::thread> threads;
  struct channel {
    std::mutex m;
    std::condition_variable changed;
    std::vector<unsigned char*> items;
    bool done = false;
  };
  std::vector<channel> channels(pairs);
  for (int t = 0; t < pairs; ++t) {
    threads.emplace_back([&, t] {
      channel& c = channels[t];
      std::vector<unsigned char*> chunk;
      for (int i = 0; i < per_maker; ++i) {
        auto* p = static_cast<unsigned char*>(h.heap.allocate(24));
        if (p == nullptr) {
          ++failures[t];
          continue;
        }
        std::memset(p, t + 1, 24);
        chunk.push_back(p);
        if (chunk.size() == 300 || i + 1 == per_maker) {
          std::lock_guard<std::mutex> lock(c.m);
          c.items.insert(c.items.end(), chunk.begin(), chunk.end());
          chunk.clear();
          c.changed.notify_all();
        }
      }
      std::lock_guard<std::mutex> lock(c.m);
      c.done = true;
      c.changed.notify_all();
    });
    threads.emplace_back([&, t] {
      channel& c = channels[t];
      std::vector<unsigned char*> mine;
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(c.m);
          c.changed.wait(lock, [&] { return c.done || !c.items.empty(); });
          if (c.items.empty()) break;
          mine.swap(c.items);
        }
        for (unsigned char* p : mine) {
          for (size_t b = 0; b < 24; ++b)
            if (p[b] != t + 1) ++failures[pairs + t];
          std::memset(p, 0xee, 24);
          h.heap.deallocate(p);
        }
        mine.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2 * pairs; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(small_object_heap, a_heap_made_after_another_is_released_starts_afresh) {
  for (int round = 0; round < 3; ++round) {
    heap_for_test h(4096);
    std::set<void*> seen;
    for (int i = 0; i < 4096 / 32; ++i) {
      void* p = h.heap.allocate(32);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(h.heap.owns(p));
      ASSERT_TRUE(seen.insert(p).second);
    }
    EXPECT_EQ(h.heap.allocate(32), nullptr);
    for (void* p : seen) h.heap.deallocate(p);
  }
}

TEST(small_object_heap, threads_making_and_freeing_objects_never_share_one) {
  heap_for_test h(size_t(1) << 24);
  const int num_threads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(num_threads, 0);
  for (int t = 0; t < num_threads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::pair<unsigned char*, size_t>> live;
      for (int round = 0; round < 20000; ++round) {
        const size_t size = 1 + size_t(round * 7 + t) % small_object_heap::MAX_SMALL;
        auto* p = static_cast<unsigned char*>(h.heap.allocate(size));
        if (p == nullptr) {
          ++failures[t];
          continue;
        }
        std::memset(p, t + 1, size);
        live.emplace_back(p, size);
        // Free some, in another order than made, so free lists are used.
        if (round % 3 == 2) {
          for (size_t i = live.size() - 2; i < live.size(); ++i) {
            for (size_t b = 0; b < live[i].second; ++b)
              if (live[i].first[b] != t + 1) ++failures[t];
            h.heap.deallocate(live[i].first);
          }
          live.resize(live.size() - 2);
        }
      }
      for (auto& object : live) {
        for (size_t b = 0; b < object.second; ++b)
          if (object.first[b] != t + 1) ++failures[t];
        h.heap.deallocate(object.first);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < num_threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
