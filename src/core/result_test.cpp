#include "core/result.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace agent {
namespace {

// The accessors' asserts are the invariant every caller leans on; the trees that run the tests
// keep them live, so asking the wrong side of a Result must end the process there.
TEST(ResultDeathTest, AskingTheWrongSideAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::function<void()> misuse;
    std::string want;
  };
  const Case cases[] = {
      {"error of a success without value",
       [] {
         const Result<void> done;
         (void)done.error().chain();
       },
       "Assertion `!ok\\(\\)' failed"},
      {"error of a success with value",
       [] {
         const Result<int> number = 7;
         (void)number.error().chain();
       },
       "Assertion `!ok\\(\\)' failed"},
      {"value of a failure",
       [] {
         const Result<int> number = Error("no number");
         (void)number.value();
       },
       "Assertion `ok\\(\\)' failed"},
      {"dereference of a failure",
       [] {
         const Result<int> number = Error("no number");
         (void)*number;
       },
       "Assertion `ok\\(\\)' failed"},
      {"member of a failure",
       [] {
         Result<std::string> text = Error("no text");
         (void)text->size();
       },
       "Assertion `ok\\(\\)' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.want);
  }
}

// operator* and operator-> reach the value exactly as value() does: the same object, changes
// through them kept, and a Result taken as an rvalue gives its value up by moving.
TEST(Result, DereferenceAndArrowReachTheValueItself) {
  Result<std::vector<std::string>> names = std::vector<std::string>{"alpha"};
  EXPECT_EQ(&names.value(), &*names);
  EXPECT_EQ(&names.value(), names.operator->());
  names->push_back("beta");
  (*names)[0] = "gamma";
  EXPECT_EQ((std::vector<std::string>{"gamma", "beta"}), names.value());

  const Result<std::string> text = std::string("halvix");
  EXPECT_EQ(6u, text->size());
  EXPECT_EQ("halvix", *text);

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  const std::unique_ptr<int> taken = *std::move(owned);
  ASSERT_NE(nullptr, taken);
  EXPECT_EQ(7, *taken);
  EXPECT_EQ(nullptr, owned.value());  // moved out, not copied
}

}  // namespace
}  // namespace agent
