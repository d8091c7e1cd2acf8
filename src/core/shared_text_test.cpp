#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace agent {
namespace {

TEST(SharedText, CopiesShareTheBytesAndAMovedFromTextIsEmpty) {
  SharedText owned(std::string(100, 'q'));
  const SharedText copy = owned;
  EXPECT_EQ(owned.data(), copy.data());
  SharedText moved = std::move(owned);
  EXPECT_TRUE(owned.empty());  // NOLINT(bugprone-use-after-move): the state after a move
  EXPECT_EQ(std::string(100, 'q'), moved);
  EXPECT_EQ(copy, moved);
  EXPECT_EQ("abc", SharedText("abc"));
}

}  // namespace
}  // namespace agent
