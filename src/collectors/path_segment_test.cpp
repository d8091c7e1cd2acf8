#include "collectors/path_segment.h"

#include <gtest/gtest.h>

namespace agent::collectors {
namespace {

TEST(PathSegment, BaseUrlDropsEveryTrailingSlashOnly) {
  EXPECT_EQ("https://h/snipe", base_url("https://h/snipe//"));
  EXPECT_EQ("https://h", base_url("https://h/"));
  EXPECT_EQ("https://h/a/b", base_url("https://h/a/b"));
  EXPECT_EQ("", base_url("///"));
}

TEST(PathSegment, PathSegmentEncodesAllButUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {"pve-01", "pve-01"}, {"a/b", "a%2Fb"}, {"a?b#c", "a%3Fb%23c"}, {"%2F", "%252F"},
      {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {"a.b_c~d", "a.b_c~d"},
      {"\xC3\xA9 \x01", "%C3%A9%20%01"}, {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(want, path_segment(text));
  }
}

}  // namespace
}  // namespace agent::collectors
