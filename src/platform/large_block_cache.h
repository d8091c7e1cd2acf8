#pragma once

// Keeps the last few freed large heap blocks for the next allocation they fit. libcurl on
// Windows copies the TLS roots (a quarter of a megabyte) into each transfer's settings and
// frees the copy when the transfer has found its connection; the Windows heap gives such a
// block's pages back to the system when it is freed and takes fresh ones for the next, so every
// request would pay page faults for it. With this cache the copy goes into the block the last
// request used.
// Portable so that it is tested on every build; only the Windows build hands it to libcurl.

#include <array>
#include <cstddef>
#include <mutex>

namespace agent::platform {

class LargeBlockCache {
 public:
  // Blocks from kMinBytes to kMaxBytes are kept, at most kSlots of them: what sits idle in the
  // cache is at most 2 MiB, in practice one copy of the roots for each thread that sends.
  static constexpr size_t kMinBytes = size_t{64} << 10;
  static constexpr size_t kMaxBytes = size_t{1} << 20;
  static constexpr size_t kSlots = 2;

  // `block_size` tells the usable size of a block from malloc (_msize, malloc_usable_size).
  explicit LargeBlockCache(size_t (*block_size)(void*)) : block_size_(block_size) {}
  LargeBlockCache(const LargeBlockCache&) = delete;
  LargeBlockCache& operator=(const LargeBlockCache&) = delete;
  ~LargeBlockCache();  // frees the kept blocks

  // malloc, calloc and free, safe from any thread. Every block they hand out is malloc's and
  // may be given to realloc or free, and any block from malloc may be given to release(): the
  // cache holds nothing but malloc's blocks.
  void* allocate(size_t bytes);
  void* allocate_zeroed(size_t count, size_t size);
  void release(void* block);

  // The bytes the cache keeps now.
  size_t kept_bytes();

 private:
  // The smallest kept block of at least `bytes`, taken out of the cache, or nullptr.
  void* take(size_t bytes);

  struct Slot {
    void* block = nullptr;
    size_t bytes = 0;
  };
  size_t (*block_size_)(void*);
  std::mutex mutex_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace agent::platform
