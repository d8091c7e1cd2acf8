// The built agent as a service (`service run`), stopped by SIGTERM while a source or the
// management API holds it up: whatever a source does, the service has stopped within 2 s of the
// stop, with nothing more sent; a post to the management API already going out is finished
// first, bounded by its 30 s.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/lab.h"
#include "support/process.h"

namespace agent {
namespace {

using testing::isolated_agent_options;
using testing::lines_of;
using testing::Process;
using testing::ProcessOptions;
using testing::read_text;
using testing::RunningLab;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

// Polls until `target` has received at least `count` requests.
bool wait_for_requests(const RunningLab& lab, const std::string& target, uint64_t count) {
  return wait_until(
      [&] {
        const auto seen = lab.requests();
        const auto found = seen.find(target);
        return found != seen.end() && found->second >= count;
      },
      std::chrono::seconds(30));
}

// The configuration: every source of the lab that `sections` names ("s", "v", "p"), the first
// cycle a second after start, no heartbeat but the first.
std::string config_for(const RunningLab& lab, const std::string& sections) {
  std::string text =
      "[agent]\nname = \"stopping\"\ntenant_id = \"0F8FAD5B-D9CB-469F-A165-70867728950E\"\n"
      "[api]\nendpoint = \"" +
      lab.address("api") +
      "\"\n[schedule]\nheartbeat_interval_seconds = 3600\ncollection_interval_seconds = 1\n";
  if (sections.find('s') != std::string::npos) {
    text += "[collectors.snipeit]\nurl = \"" + lab.address("snipeit") +
            "\"\napi_token = \"lab-snipeit-token\"\n";
  }
  if (sections.find('v') != std::string::npos) {
    text += "[collectors.vmware]\nurl = \"" + lab.address("vcenter") +
            "\"\nusername = \"administrator@vsphere.local\"\npassword = \"lab-vcenter-password\"\n";
  }
  if (sections.find('p') != std::string::npos) {
    text += "[collectors.proxmox]\nurl = \"" + lab.address("proxmox") +
            "\"\ntoken_id = \"agent@pve!halvix\"\ntoken_secret = \"lab-proxmox-secret\"\n";
  }
  return text;
}

struct StopCase {
  std::string name;
  std::string fault;                // the lab's --fault
  std::string sections;             // the sources configured
  std::string target;               // the endpoint that holds the agent up
  uint64_t seen;                    // the requests it has seen when the stop comes
  std::chrono::milliseconds limit;  // from the stop to the end of the process
  // The last lines of the log, and the endpoints that must have seen no request at all.
  std::vector<std::string> last_lines;
  std::vector<std::string> untouched;
};

const std::string kShutdown = " INFO halvix_agent: Shutdown signal received, stopping agent";

std::string abandoned(const std::string& name) {
  return " INFO halvix_agent: " + name + " collection abandoned: the agent is stopping";
}

TEST(Stop, EndsTheServiceWhateverTheServersDo) {
  using std::chrono::milliseconds;
  const StopCase cases[] = {
      {"a Snipe-IT listing without end",
       "snipeit:endless",
       "svp",
       "snipeit",
       30,
       milliseconds(2000),
       {abandoned("SnipeIT"), kShutdown},
       {"api-ingest", "vcenter-session", "proxmox-nodes"}},
      {"a Snipe-IT page that stalls",
       "snipeit:stall",
       "svp",
       "snipeit",
       1,
       milliseconds(2000),
       {abandoned("SnipeIT"), kShutdown},
       {"api-ingest", "vcenter-session", "proxmox-nodes"}},
      {"a vCenter machine detail that stalls",
       "vcenter-vm-detail:stall",
       "vp",
       "vcenter-vm-detail",
       1,
       milliseconds(2000),
       {abandoned("VMware"), kShutdown},
       {"api-ingest", "vcenter-host", "proxmox-nodes"}},
      {"a Proxmox guest list that stalls",
       "proxmox-qemu:stall",
       "p",
       "proxmox-qemu",
       1,
       milliseconds(2000),
       {abandoned("Proxmox"), kShutdown},
       {"api-ingest", "proxmox-lxc"}},
      // The heartbeat goes out at start and is finished: it fails at its time limit.
      {"a management API that stalls",
       "api-heartbeat:stall",
       "",
       "api-heartbeat",
       1,
       milliseconds(31'000),
       {" INFO halvix_agent: Shutdown signal received, stopping agent"},
       {}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    RunningLab lab(root.path(), {"--threads", "4", "--snipeit-rate", "0", "--snipeit-assets", "3",
                                 "--vcenter-vms", "3", "--proxmox-nodes", "2", "--fault", c.fault});
    ASSERT_TRUE(lab.ready()) << lab.errors();
    write_text(root.path() / "work" / "agent.conf", config_for(lab, c.sections));
    const ProcessOptions options = isolated_agent_options(root.path(), {"service", "run"});
    Process agent(options);
    ASSERT_TRUE(wait_for_requests(lab, c.target, c.seen)) << read_text(options.stdout_path);

    agent.signal(SIGTERM);
    const std::optional<int> status = agent.wait(c.limit);
    EXPECT_TRUE(status.has_value())
        << "still running " << c.limit.count() << " ms after the stop:\n"
        << read_text(options.stdout_path);
    if (!status) continue;
    EXPECT_EQ(0, *status);
    const std::vector<std::string> lines = lines_of(read_text(options.stdout_path));
    ASSERT_GE(lines.size(), c.last_lines.size());
    EXPECT_EQ(c.last_lines, std::vector<std::string>(
                                lines.end() - static_cast<long>(c.last_lines.size()), lines.end()))
        << read_text(options.stdout_path);
    const auto seen = lab.requests();
    for (const std::string& target : c.untouched) EXPECT_EQ(0u, seen.count(target)) << target;
    EXPECT_EQ("", read_text(options.stderr_path));
  }
}

}  // namespace
}  // namespace agent
