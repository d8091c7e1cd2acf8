/*
 * Serves malloc-style requests from a few freed blocks before turning to the C heap. Both
 * allocation paths go through take(), which moves a block out of its slot, and release() moves one
 * in, so a block is never both kept and handed out. The mutex covers only the slots; heap calls
 * and zeroing run outside it.
 */
#include "platform/large_block_cache.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace agent::platform {

LargeBlockCache::~LargeBlockCache() {
  for (Slot& slot : slots_) std::free(slot.block);
}

void* LargeBlockCache::take(size_t bytes) {
  if (bytes < kMinBytes || bytes > kMaxBytes) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    if (slot.block == nullptr || slot.bytes < bytes) continue;
    // Best fit: with 100000 and 200000 bytes kept, a request for 90000 takes the first and leaves
    // the larger.
    if (best == nullptr || slot.bytes < best->bytes) best = &slot;
  }
  if (best == nullptr) return nullptr;
  void* block = best->block;
  *best = Slot{};
  return block;
}

void* LargeBlockCache::allocate(size_t bytes) {
  void* block = take(bytes);
  return block != nullptr ? block : std::malloc(bytes);
}

void* LargeBlockCache::allocate_zeroed(size_t count, size_t size) {
  // Checked before multiplying, since a wrapped product could match a block that is too small.
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
  void* block = take(count * size);
  if (block == nullptr) return std::calloc(count, size);
  // A kept block still holds its last user's bytes.
  std::memset(block, 0, count * size);
  return block;
}

void LargeBlockCache::release(void* block) {
  if (block == nullptr) return;
  const size_t bytes = block_size_(block);
  if (bytes >= kMinBytes && bytes <= kMaxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty slot, or else the smallest kept block when this one is larger: the cache
    // follows the largest blocks in use, and what it gives up is freed below.
    Slot* target = &slots_[0];
    for (Slot& slot : slots_) {
      if (slot.block == nullptr) {
        target = &slot;
        break;
      }
      if (slot.bytes < target->bytes) target = &slot;
    }
    if (target->block == nullptr || target->bytes < bytes) {
      // Afterwards `block` is null or the displaced block, so the free below suits every outcome.
      std::swap(target->block, block);
      target->bytes = bytes;
    }
  }
  std::free(block);
}

size_t LargeBlockCache::kept_bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = 0;
  for (const Slot& slot : slots_) bytes += slot.block != nullptr ? slot.bytes : 0;
  return bytes;
}

}  // namespace agent::platform
