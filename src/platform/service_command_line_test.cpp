/*
 * Table tests that pin the exact strings quote_windows_argument, quote_systemd_argument and
 * windows_command_line return. Each table row pairs a raw input with the full expected text,
 * compared byte for byte, and the rows cover both items left plain and items that need quoting.
 */
#include "platform/service_command_line.h"

#include <gtest/gtest.h>

namespace agent::platform {
namespace {

struct Case {
  std::string in;
  std::string want;
};

// Backslashes count only in front of a quote. One before a quote inside the item becomes three
// (two for itself, one for the quote), two become five, and a trailing one is doubled only when
// the item gets a closing quote.
TEST(ServiceCommandLine, WindowsQuotingFollowsTheArgumentRules) {
  const Case cases[] = {
      {"", "\"\""},
      {"run", "run"},
      {"C:\\Halvix\\halvix-agent.exe", "C:\\Halvix\\halvix-agent.exe"},
      {"C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe",
       "\"C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"dir with space\\", "\"dir with space\\\\\""},
      {"dir with space\\\\", "\"dir with space\\\\\\\\\""},
      {"a b\\c", "\"a b\\c\""},
      {"no\\quote\\", "no\\quote\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, quote_windows_argument(c.in));
  }
}

TEST(ServiceCommandLine, WindowsLineIsProgramThenArguments) {
  EXPECT_EQ("\"C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe\" service run",
            windows_command_line("C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe",
                                 {"service", "run"}));
  EXPECT_EQ("C:\\agent.exe service run", windows_command_line("C:\\agent.exe", {"service", "run"}));
}

// A line feed in a path must come out as the four characters \x0a, or the rest of the path would
// start a directive of its own in the unit file.
TEST(ServiceCommandLine, SystemdQuotingLeavesNothingToInterpret) {
  const Case cases[] = {
      {"", "\"\""},
      {"/usr/local/bin/halvix-agent", "/usr/local/bin/halvix-agent"},
      {"/opt/my agent/halvix-agent", "\"/opt/my agent/halvix-agent\""},
      {"/opt/100%/a", "/opt/100%%/a"},
      {"/opt/$HOME/a", "/opt/$$HOME/a"},
      {"/opt/a\"b", "\"/opt/a\\\"b\""},
      {"/opt/a\\b", "\"/opt/a\\\\b\""},
      {"/opt/a\nExecStartPre=/bin/x", "\"/opt/a\\x0aExecStartPre=/bin/x\""},
      {"/opt/a;b", "\"/opt/a;b\""},
      {"/opt/it's", "\"/opt/it's\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, quote_systemd_argument(c.in));
  }
}

}  // namespace
}  // namespace agent::platform
