#include "json/text_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/fast_reader.h"
#include "platform/platform.h"

namespace agent::json {
namespace {

std::string filled(size_t size, char c) { return std::string(size, c); }

TEST(TextArena, TextsOutliveTheArenaAndEachOtherAcrossBlocks) {
  std::vector<SharedText> texts;
  std::vector<std::string> want;
  {
    TextArena arena;  // small first block: the texts below fill several, the last ones bulk
    for (size_t i = 0; i < 200; ++i) {
      // Sizes from a byte to past the largest block, so that some texts need a block of their own.
      const size_t size = i == 150 ? platform::largest_text_block() + platform::kBulkUnit + 3
                                   : 1 + i * 97 % 20000;
      want.push_back(filled(size, static_cast<char>('a' + i % 26)));
      texts.push_back(arena.copy(want.back()));
    }
    // Written through room() and then taken: less than the room asked for is fine.
    char* room = arena.room(10);
    std::memcpy(room, "abc", 3);
    texts.push_back(arena.take(3));
    want.push_back("abc");
  }
  texts.erase(texts.begin(), texts.begin() + 40);  // freeing some leaves the others intact
  want.erase(want.begin(), want.begin() + 40);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], texts[i]) << i;
}

TEST(TextArena, RewindingGivesTheRoomOfDroppedTextsBack) {
  TextArena arena(TextArena::kSmallest);
  const SharedText kept = arena.copy("kept");
  const TextArena::Mark mark = arena.mark();
  const char* dropped_at = nullptr;
  {
    const SharedText dropped = arena.copy(filled(3 * TextArena::kSmallest, 'x'));  // a new block
    dropped_at = dropped.data();
  }
  arena.rewind(mark);
  const SharedText next = arena.copy("next");
  EXPECT_EQ(kept.data() + kept.size(), next.data());  // where the dropped text would have gone
  EXPECT_NE(dropped_at, next.data());
  EXPECT_EQ("kept", kept);
  EXPECT_EQ("next", next);
}

// The pages of one listing share an arena; a page declined after some of its elements were
// written leaves the elements of the pages before it as they were.
TEST(TextArena, PagesOfOneListingShareItAndADeclinedPageLeavesTheOthersIntact) {
  TextArena arena(TextArena::kSmallest);
  const ListShape shape{"rows", "total", "id", SIZE_MAX, &arena};
  ListDocument first;
  ASSERT_EQ(ListRead::kDone,
            fast_read_list(R"({"total":3,"rows":[{"id":1,"b":2,"a":1},[1]]})", shape, first));
  const TextArena::Mark after_first = arena.mark();
  ListDocument declined;
  EXPECT_EQ(ListRead::kDeclined,
            fast_read_list(R"({"total":3,"rows":[{"id":2,"z":"long text"},{"id":3,)", shape,
                           declined));
  EXPECT_TRUE(declined.items.empty());
  EXPECT_EQ(after_first.used, arena.mark().used);
  ListDocument second;
  ASSERT_EQ(ListRead::kDone,
            fast_read_list(R"({"total":3,"rows":[{"id":3,"y":"\u00e3\/"}]})", shape, second));
  ASSERT_EQ(2u, first.items.size());
  EXPECT_EQ(R"({"a":1,"b":2,"id":1})", first.items[0].text);
  EXPECT_EQ("[1]", first.items[1].text);
  ASSERT_EQ(1u, second.items.size());
  EXPECT_EQ("{\"id\":3,\"y\":\"\xc3\xa3/\"}", second.items[0].text);
  EXPECT_EQ(first.items[1].text.data() + 3, second.items[0].text.data());
}

}  // namespace
}  // namespace agent::json
