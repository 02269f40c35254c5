/*
 * Exercises two concurrency helpers: a bounded pool that hands out shared buffers and takes them
 * back cleared, and a lock that serves waiting threads by a per-thread priority number and adapts
 * an interval. The pool tests check how many buffers are tracked and kept free, the order in which
 * idle buffers return, and that no buffer reaches two holders at once. The lock tests stage who
 * holds and who waits with atomics and spin loops, reading num_waiters to learn when a thread is
 * blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gridel/blocks/buffer_pool.hpp>
#include <parallel/unfair_lock.hpp>

using namespace orvane;

TEST(BufferPool, BoundOfTwo) {
  // With a bound of 2, only the first two buffers handed out are tracked; the third is still
  // given, but untracked.
  buffer_pool<std::vector<int>> pool(2);
  auto a = pool.get_new_buffer();
  auto b = pool.get_new_buffer();
  auto c = pool.get_new_buffer();
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(pool.num_tracked(), 2u);
  std::vector<int>* pa = a.get();
  std::vector<int>* pb = b.get();
  a->push_back(1);
  b->push_back(2);
  // Releasing takes ownership, so a is empty afterwards. c is not kept, since tracked plus free
  // already reaches the bound.
  pool.release_buffer(std::move(a));
  pool.release_buffer(std::move(b));
  pool.release_buffer(std::move(c));
  EXPECT_FALSE(a);
  EXPECT_EQ(pool.num_free(), 0u);  // tracked 2 + free 0 is not below 2
  // The idle tracked buffers are queued in tracked order; the last comes first.
  auto first = pool.get_new_buffer();
  auto second = pool.get_new_buffer();
  EXPECT_EQ(first.get(), pb);
  EXPECT_EQ(second.get(), pa);
  // Values pushed before release have been cleared.
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(second->empty());
}

TEST(BufferPool, ReleasedBufferComesBackEmptyWithCapacity) {
  buffer_pool<std::vector<char>> pool(4);
  auto a = pool.get_new_buffer();
  a->resize(1000, 'x');
  std::vector<char>* pa = a.get();
  pool.release_buffer(std::move(a));
  EXPECT_EQ(pool.num_free(), 1u);
  auto again = pool.get_new_buffer();
  EXPECT_EQ(again.get(), pa);
  EXPECT_TRUE(again->empty());
  // Clearing keeps the allocation, so the capacity of at least 1000 remains.
  EXPECT_GE(again->capacity(), 1000u);
  std::shared_ptr<std::vector<char>> none;
  // A null pointer adds nothing: num_free drops to 0 because the one free buffer was just taken.
  pool.release_buffer(std::move(none));
  EXPECT_EQ(pool.num_free(), 0u);
}

TEST(BufferPool, DroppedBuffersAreHandedOutEmpty) {
  buffer_pool<std::vector<int>> pool(2);
  {
    // Dropped without release_buffer; the next buffer handed out must still be empty.
    auto a = pool.get_new_buffer();
    a->assign(10, 7);
  }
  auto again = pool.get_new_buffer();
  EXPECT_TRUE(again->empty());
}

TEST(BufferPool, ConcurrentUseNeverSharesABuffer) {
  buffer_pool<std::vector<int>> pool(8);
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread tags its buffer with its own id and yields before checking it, so a buffer
        // given to two threads at once would show another id or a second element.
        auto b = pool.get_new_buffer();
        if (!b->empty()) ++errors;
        b->push_back(t);
        std::this_thread::yield();
        if (b->size() != 1 || (*b)[0] != t) ++errors;
        // Only odd rounds release; even rounds drop the buffer, so both ways a buffer can end are
        // mixed.
        if (i % 2) pool.release_buffer(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
}

// A lock taken and given back in one thread is taken at once in another;
// while that one holds it, a third thread waits for it until it is given
// back.
TEST(UnfairLock, ALockIsHeldByOneThreadAtATimeWhicheverTookItBefore) {
  unfair_lock lock;
  lock.lock();
  lock.unlock();
  std::atomic<bool> held{false}, release{false}, acquired_by_waiter{false};
  std::thread other([&] {
    lock.lock();
    held = true;
    while (!release) std::this_thread::yield();
    lock.unlock();
  });
  while (!held) std::this_thread::yield();
  // The thread holding the lock is not counted as a waiter.
  EXPECT_EQ(lock.num_waiters(), 0u);
  std::thread waiter([&] {
    lock.lock();
    acquired_by_waiter = true;
    lock.unlock();
  });
  while (lock.num_waiters() < 1) std::this_thread::yield();
  EXPECT_FALSE(acquired_by_waiter.load());
  release = true;
  other.join();
  waiter.join();
  EXPECT_TRUE(acquired_by_waiter.load());
  EXPECT_EQ(lock.num_waiters(), 0u);
}

TEST(UnfairLock, ReleaseWakesTheSmallestPriorityNumber) {
  unfair_lock lock;
  lock.lock();
  std::mutex order_lock;
  std::vector<int> order;
  std::atomic<int> registered{0};
  // The early thread takes its priority number first, so it is preferred.
  auto worker = [&](int id, std::atomic<bool>& go) {
    // The first call gives the thread its priority number, so the order of these calls, not the
    // order of waiting, decides which thread is preferred.
    unfair_lock::thread_priority();
    ++registered;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    {
      std::lock_guard<std::mutex> g(order_lock);
      order.push_back(id);
    }
    lock.unlock();
  };
  std::atomic<bool> go_early{false}, go_late{false};
  std::thread early(worker, 1, std::ref(go_early));
  while (registered < 1) std::this_thread::yield();
  std::thread late(worker, 2, std::ref(go_late));
  while (registered < 2) std::this_thread::yield();
  // The main thread is given a number too, below the all-ones value.
  EXPECT_LT(unfair_lock::thread_priority(), ~uint64_t(0));
  go_late = true;  // the late thread starts waiting first
  while (lock.num_waiters() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go_early = true;
  while (lock.num_waiters() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both threads wait when the main thread releases; the early thread, holding the smaller number,
  // goes first although the late one began waiting earlier.
  lock.unlock();
  early.join();
  late.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(UnfairLock, FirstAdaptationSetsIntervalToZero) {
  unfair_lock lock;
  // The interval starts at 50 ms and stays there through 99 acquisitions; the 100th sets it to 0.
  EXPECT_EQ(lock.current_interval_ms(), 50);
  for (int i = 0; i < 99; ++i) {
    lock.lock();
    lock.unlock();
  }
  EXPECT_EQ(lock.current_interval_ms(), 50);
  lock.lock();
  lock.unlock();
  EXPECT_EQ(lock.current_interval_ms(), 0);
}

TEST(UnfairLock, MutualExclusionUnderContention) {
  unfair_lock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        lock.lock();
        ++counter;
        lock.unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 300 increments; if two threads held the lock at once, a lost update would
  // leave fewer than 1200.
  EXPECT_EQ(counter, 1200);
}
