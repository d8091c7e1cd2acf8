/*
 * Builds a unit for a table of executable paths and compares its whole ExecStart and ProtectHome
 * lines with the expected text, so command quoting and home folder access are checked together.
 * The unit is only built as a string; nothing is installed or started.
 */
#include "platform/posix/systemd_unit.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::platform {
namespace {

// The leading newline in the search ties the key to the start of a line. The result keeps the key,
// as in "ProtectHome=yes", and a missing key gives "(none)", which matches no expected value.
std::string line_of(const std::string& unit, const std::string& key) {
  const size_t at = unit.find("\n" + key + "=");
  if (at == std::string::npos) return "(none)";
  return unit.substr(at + 1, unit.find('\n', at + 1) - at - 1);
}

// A binary under a home folder must stay reachable for the service to start; everywhere else
// the home folders are hidden.
TEST(SystemdUnit, HidesTheHomeFoldersUnlessTheExecutableLivesInOne) {
  // "/homeless/" shares its first letters with "/home/" but must still give yes.
  const struct {
    std::string executable;
    std::string exec_start;
    std::string protect_home;
  } cases[] = {
      {"/usr/sbin/halvix-agent", "ExecStart=/usr/sbin/halvix-agent service run", "ProtectHome=yes"},
      {"/opt/halvix agent/bin", "ExecStart=\"/opt/halvix agent/bin\" service run",
       "ProtectHome=yes"},
      {"/homeless/halvix-agent", "ExecStart=/homeless/halvix-agent service run", "ProtectHome=yes"},
      {"/home/ops/halvix-agent", "ExecStart=/home/ops/halvix-agent service run",
       "ProtectHome=read-only"},
      {"/root/build/halvix-agent", "ExecStart=/root/build/halvix-agent service run",
       "ProtectHome=read-only"},
      {"/run/user/0/halvix-agent", "ExecStart=/run/user/0/halvix-agent service run",
       "ProtectHome=read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const std::string unit = systemd_unit(
        {"halvix-agent", "Halvix Agent", "description", c.executable, {"service", "run"}});
    EXPECT_EQ(c.exec_start, line_of(unit, "ExecStart"));
    EXPECT_EQ(c.protect_home, line_of(unit, "ProtectHome"));
  }
}

}  // namespace
}  // namespace agent::platform
