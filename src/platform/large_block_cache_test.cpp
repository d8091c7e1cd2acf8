#include "platform/large_block_cache.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace agent::platform {
namespace {

// What a Linux heap block holds; the Windows build hands the cache _msize.
size_t usable_size(void* block) { return malloc_usable_size(block); }

size_t reported = 0;
size_t reported_size(void*) { return reported; }

TEST(LargeBlockCache, KeepsOnlyBlocksOfTheLargeSizes) {
  struct Case {
    size_t bytes;
    size_t kept;
  };
  const size_t min = LargeBlockCache::kMinBytes, max = LargeBlockCache::kMaxBytes;
  const Case cases[] = {{100, 0}, {min - 1, 0}, {min, min}, {max, max}, {max + 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    LargeBlockCache cache(&reported_size);
    reported = c.bytes;
    void* block = cache.allocate(c.bytes);
    ASSERT_NE(nullptr, block);
    cache.release(block);
    EXPECT_EQ(c.kept, cache.kept_bytes());
  }
}

TEST(LargeBlockCache, HandsTheFreedBlockToTheNextLargeAllocationThatFits) {
  LargeBlockCache cache(&usable_size);
  void* roots = cache.allocate(221427);
  std::memset(roots, 'x', 221427);
  cache.release(roots);
  void* small = cache.allocate(1000);  // small ones never take it
  EXPECT_NE(roots, small);
  cache.release(small);
  EXPECT_EQ(usable_size(roots), cache.kept_bytes());
  EXPECT_EQ(roots, cache.allocate(221427));
  EXPECT_EQ(0u, cache.kept_bytes());
  cache.release(roots);
  EXPECT_EQ(roots, cache.allocate(LargeBlockCache::kMinBytes));  // a smaller large one does
  // A block from the cache is malloc's: realloc takes it like any other.
  void* grown = std::realloc(roots, 300000);
  ASSERT_NE(nullptr, grown);
  std::free(grown);
}

TEST(LargeBlockCache, KeepsTheLargestBlocksWhenAKeptOneIsTooSmall) {
  LargeBlockCache cache(&usable_size);
  void* small = cache.allocate(100000);
  const size_t small_bytes = usable_size(small);
  cache.release(small);
  void* large = cache.allocate(200000);  // the kept block is too small for it
  const size_t large_bytes = usable_size(large);
  EXPECT_NE(small, large);
  EXPECT_EQ(small_bytes, cache.kept_bytes());
  cache.release(large);
  EXPECT_EQ(small_bytes + large_bytes, cache.kept_bytes());
  void* larger = cache.allocate(250000);
  const size_t larger_bytes = usable_size(larger);
  EXPECT_EQ(small, cache.allocate(90000));  // the smallest kept block that fits
  EXPECT_EQ(large_bytes, cache.kept_bytes());
  cache.release(larger);
  EXPECT_EQ(large_bytes + larger_bytes, cache.kept_bytes());
  cache.release(small);  // the cache is full of larger ones: freed
  EXPECT_EQ(large_bytes + larger_bytes, cache.kept_bytes());
  void* largest = cache.allocate(400000);
  const size_t largest_bytes = usable_size(largest);
  cache.release(largest);  // takes the place of the smallest kept block, which is freed
  EXPECT_EQ(larger_bytes + largest_bytes, cache.kept_bytes());
}

TEST(LargeBlockCache, ZeroesAKeptBlockForCallocAndRefusesAnOverflowingOne) {
  LargeBlockCache cache(&usable_size);
  void* dirty = cache.allocate(100000);
  std::memset(dirty, 0xab, 100000);
  cache.release(dirty);
  auto* zeroed = static_cast<unsigned char*>(cache.allocate_zeroed(1000, 100));
  ASSERT_EQ(dirty, zeroed);
  EXPECT_EQ(std::vector<unsigned char>(100000, 0),
            std::vector<unsigned char>(zeroed, zeroed + 100000));
  const size_t dirty_bytes = usable_size(dirty);
  cache.release(zeroed);
  EXPECT_EQ(nullptr, cache.allocate_zeroed(std::numeric_limits<size_t>::max() / 2, 3));
  void* small = cache.allocate_zeroed(10, 10);
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(std::vector<char>(100, 0),
            std::vector<char>(static_cast<char*>(small), static_cast<char*>(small) + 100));
  EXPECT_EQ(dirty_bytes, cache.kept_bytes());
  std::free(small);
}

// Each thread writes its own bytes into each block it holds: a block handed to two threads at
// once shows as the other's bytes.
TEST(LargeBlockCache, GivesEachBlockToOneThreadAtATime) {
  LargeBlockCache cache(&usable_size);
  constexpr int kThreads = 4;
  constexpr size_t kBytes = 100000;
  std::vector<int> corrupted(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, &corrupted, t] {
      for (int round = 0; round < 2000; ++round) {
        auto* block = static_cast<unsigned char*>(cache.allocate(kBytes));
        block[0] = block[kBytes - 1] = static_cast<unsigned char>(t);
        std::this_thread::yield();
        if (block[0] != t || block[kBytes - 1] != t) ++corrupted[t];
        cache.release(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), corrupted);
  void* block = std::malloc(kBytes);
  EXPECT_LE(cache.kept_bytes(), LargeBlockCache::kSlots * usable_size(block));
  std::free(block);
}

}  // namespace
}  // namespace agent::platform
