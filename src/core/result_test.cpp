#include "core/result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.want);
  }
}

}  // namespace
}  // namespace agent
