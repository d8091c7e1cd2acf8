#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/memory.h"

namespace agent::json {

// Copies up to 32 bytes with two fixed-size (overlapping) moves, where a call to memcpy would
// cost more than the copy: most of what the one-pass reader copies is a short name or value.
// Only copy_bytes calls it, on the count it has just compared: no assertion in this, the
// hottest copy.
inline void copy_short(char* to, const char* from, size_t count) {
  const auto move = [&](auto word) {
    constexpr size_t kSize = sizeof word;
    std::memcpy(&word, from, kSize);
    decltype(word) last;
    std::memcpy(&last, from + count - kSize, kSize);
    std::memcpy(to, &word, kSize);
    std::memcpy(to + count - kSize, &last, kSize);
  };
  struct Pair {
    uint64_t a, b;
  };
  if (count >= 16) {
    move(Pair{});
  } else if (count >= 8) {
    move(uint64_t{});
  } else if (count >= 4) {
    move(uint32_t{});
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Copies more than 16 bytes in moves of 16, the last one over bytes already copied: with fewer
// than 16, that move would start before `from`. Out of line: where it is used at all, it stands
// for a call to memcpy.
[[gnu::noinline]] inline void copy_blocks(char* to, const char* from, size_t count) {
  assert(count > 16 && "a shorter run is copied by copy_short");
  struct Block {
    uint64_t a, b;
  };
  Block block;
  for (size_t at = 0; at + 16 < count; at += 16) {
    std::memcpy(&block, from + at, 16);
    std::memcpy(to + at, &block, 16);
  }
  std::memcpy(&block, from + count - 16, 16);
  std::memcpy(to + count - 16, &block, 16);
}

inline const size_t kInlineCopyLimit = platform::inline_copy_limit();

// The one-pass reader's copy of a run of bytes: short runs (most of them) without a call, and
// longer ones as the platform copies them best.
inline void copy_bytes(char* to, const char* from, size_t count) {
  if (count <= 32) {
    copy_short(to, from, count);
  } else if (count <= kInlineCopyLimit) {
    copy_blocks(to, from, count);
  } else {
    std::memcpy(to, from, count);
  }
}

// A growable byte buffer with inline appends: many of the one-pass reader's writes are a short
// run or a few bytes, where std::string's out-of-line append would cost a call each. Bytes
// from size() up to the capacity are room, never read before they are written.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Drops the bytes from `size` on; never makes the buffer longer.
  void truncate(size_t size) {
    assert(size <= size_ && "truncated past the end");
    size_ = size;
  }
  std::string_view view(size_t at, size_t size) const { return {data_.get() + at, size}; }

  void put(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* from, size_t count) {
    if (capacity_ - size_ < count) grow(count);
    copy_bytes(data_.get() + size_, from, count);
    size_ += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Room for `count` more bytes at the end: they may be written there, then `commit`ted (no
  // more than the room asked for).
  char* room(size_t count) {
    if (capacity_ - size_ < count) grow(count);
    return data_.get() + size_;
  }
  void commit(size_t count) {
    assert(count <= capacity_ - size_ && "committed past the room");
    size_ += count;
  }

 private:
  void grow(size_t more) {
    const size_t capacity = std::max({capacity_ * 2, size_ + more, size_t{256}});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace agent::json
