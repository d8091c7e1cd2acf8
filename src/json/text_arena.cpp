/*
 * Serves texts from one current block by advancing an offset, and starts another block when the
 * rest is too small. The caller fills what room() returns, then take() advances the offset and
 * hands the text its block to share.
 */
#include "json/text_arena.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

namespace agent::json {

TextArena::TextArena(size_t first_block)
    : next_size_(std::clamp(first_block, kSmallest, platform::largest_text_block())) {}

char* TextArena::room(size_t size) {
  // Before the first block both are 0, so any non-empty request allocates.
  if (capacity_ - used_ < size) next_block(size);
  return block_.get() + used_;
}

SharedText TextArena::take(size_t size) {
  const std::string_view text(block_.get() + used_, size);
  used_ += size;
  return SharedText(block_, text);
}

SharedText TextArena::copy(std::string_view text) {
  if (text.empty()) return {};
  std::memcpy(room(text.size()), text.data(), text.size());
  return take(text.size());
}

// The mark's own reference has kept its block alive; next_size_ stays grown.
void TextArena::rewind(const Mark& mark) {
  block_ = mark.block;
  used_ = mark.used;
  capacity_ = mark.capacity;
}

void TextArena::next_block(size_t at_least) {
  size_t size = std::max(next_size_, at_least);
  std::shared_ptr<char> block;
  // Small blocks (a short document's few texts) come from the allocator; from the bulk unit on,
  // the blocks are whole units, as allocate_bulk takes them.
  if (size >= platform::kBulkUnit) {
    // Rounds up: one unit plus a byte becomes two units.
    size = (size + platform::kBulkUnit - 1) / platform::kBulkUnit * platform::kBulkUnit;
    block = platform::allocate_bulk(size);
  }
  // Also reached when allocate_bulk returns null.
  if (block == nullptr)
    block = std::shared_ptr<char>(new char[size], std::default_delete<char[]>());
  block_ = std::move(block);
  used_ = 0;
  capacity_ = size;
  next_size_ = std::min(platform::largest_text_block(), size * 2);
}

}  // namespace agent::json
