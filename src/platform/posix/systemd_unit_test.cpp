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

// The package's unit runs as its system user; the one `service install` writes on a machine
// without the package runs as root and says so. Both read the optional environment file.
TEST(SystemdUnit, RunsAsTheGivenUserOrAsRootWithANote) {
  const ServiceDefinition service{
      "halvix-agent", "Halvix Agent", "d", "/usr/sbin/halvix-agent", {"service", "run"}};
  const std::string head = "[Service]\nType=notify\n";
  const std::string tail = "ExecStart=/usr/sbin/halvix-agent service run\n"
                           "EnvironmentFile=-/etc/default/halvix-agent\n";
  const std::string packaged = systemd_unit(service, "halvix");
  EXPECT_NE(std::string::npos, packaged.find(head + "User=halvix\nGroup=halvix\n" + tail))
      << packaged;
  const std::string own = systemd_unit(service);
  EXPECT_NE(std::string::npos,
            own.find(head +
                     "# Runs as root: this machine has no system user of the package. With the "
                     "package\n# installed, its own unit runs the agent as the user halvix (see "
                     "halvix-agent(8)).\n" +
                     tail))
      << own;
  EXPECT_EQ("(none)", line_of(own, "User"));
}

}  // namespace
}  // namespace agent::platform
