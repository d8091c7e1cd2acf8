#include "core/error.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(Error, ChainPutsContextBeforeCausesInOrder) {
  struct Case {
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {Error("cannot load config"), "cannot load config"},
      {Error("cannot load config").because("not found"), "cannot load config: not found"},
      {Error("inner").because("denied").wrap("outer"), "outer: inner: denied"},
      {Error("outer").because(Error("mid").because("deep")), "outer: mid: deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.error.chain());
  }
}

TEST(Error, ReportLaysOutCausesByCount) {
  struct Case {
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {Error("Failed to parse config file: ./agent.conf"),
       "Error: Failed to parse config file: ./agent.conf\n"},
      {Error("IO error in winapi call").because("Access is denied. (os error 5)"),
       "Error: IO error in winapi call\n\nCaused by:\n    Access is denied. (os error 5)\n"},
      {Error("top").because("first\nsecond line"),
       "Error: top\n\nCaused by:\n    first\n    second line\n"},
      {Error("top").because("a").because("b\nb2"),
       "Error: top\n\nCaused by:\n    0: a\n    1: b\n       b2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.error.report());
  }
}

TEST(Error, ReportRightAlignsIndexesPastNine) {
  Error error("top");
  for (int i = 0; i < 11; ++i) error.because("c" + std::to_string(i));
  const std::string report = error.report();
  EXPECT_NE(std::string::npos, report.find("\n    9: c9\n   10: c10\n"));
}

}  // namespace
}  // namespace agent
