#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/shared_text.h"

namespace agent::json {

// Room for many texts that are made one after another and freed together, such as the records of
// one collection: they are written back to back into blocks that grow to
// platform::largest_text_block(), so a text costs no allocation of its own; blocks from
// platform::kBulkUnit on come from platform::allocate_bulk. A block lives as long as any text
// taken from it.
class TextArena {
 public:
  // `first_block`: the size of the first block, a guess at what the texts will take.
  explicit TextArena(size_t first_block = kSmallest);

  // Room for `size` bytes at the end of the texts taken so far. They may be written there, and
  // then taken; the next call to room or take gives the room up.
  char* room(size_t size);
  // The `size` bytes just written at room() (size at most what was asked for) as a text.
  SharedText take(size_t size);
  // `text` copied in.
  SharedText copy(std::string_view text);

  // Where the next text would go. Rewinding to it drops every text taken since (they must be
  // gone) and lets their room be used again.
  struct Mark {
    std::shared_ptr<char> block;
    size_t used = 0;
    size_t capacity = 0;
  };
  Mark mark() const { return {block_, used_, capacity_}; }
  void rewind(const Mark& mark);

  static constexpr size_t kSmallest = 4096;

 private:
  void next_block(size_t at_least);

  std::shared_ptr<char> block_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t next_size_;
};

}  // namespace agent::json
