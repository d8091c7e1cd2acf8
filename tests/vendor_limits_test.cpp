// The built agent against the lab with the vendors' own limits on: Snipe-IT's API throttle,
// which the agent paces itself by, and vCenter's cap on one machine list, which it gets under by
// listing the machines host by host. The management API is a test server that keeps each batch.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "http_test_server.h"
#include "support/lab.h"
#include "support/process.h"

namespace agent {
namespace {

using testing::isolated_agent_options;
using testing::lines_of;
using testing::Process;
using testing::read_text;
using testing::RecordedRequest;
using testing::TempDir;
using testing::TestServer;
using testing::wait_until;
using testing::write_text;

constexpr const char* kSnipeitWarn = " WARN halvix_agent::collectors::snipeit: ";

// The lab serving the sources, and a management API that accepts every batch and keeps it.
class VendorLimits : public ::testing::Test {
 protected:
  VendorLimits()
      : api_([](const RecordedRequest& request) {
          if (request.target == "/v1/ingest") {
            // Held a moment, so that what the lab was asked can be read while the agent waits
            // for this answer, before its next cycle can ask anything more.
            testing::TestReply accepted =
                testing::reply(202, R"({"batchId":"b-1","status":"accepted","normalisedCount":0})",
                               {{"content-type", "application/json"}});
            accepted.delay = std::chrono::milliseconds(3000);
            return accepted;
          }
          return testing::reply(200, "{}", {{"content-type", "application/json"}});
        }) {}

  ~VendorLimits() override { stop_processes(); }

  // Each process is killed as it ends, the agent first.
  void stop_processes() {
    agent_.reset();
    lab_.reset();
  }

  // Ends the agent and the lab of one case and starts the next in a fresh folder.
  void restart() {
    stop_processes();
    root_ = std::make_unique<TempDir>();
  }

  void start_lab(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"--threads", "4"});
    lab_ = std::make_unique<testing::RunningLab>(root_->path(), flags, std::chrono::seconds(60));
    ASSERT_TRUE(lab_->ready()) << lab_->errors();
  }

  // What the lab's endpoints were asked, and what its limits turned away.
  nlohmann::json lab_summary() {
    std::optional<nlohmann::json> summary = lab_->summary();
    EXPECT_TRUE(summary.has_value());
    return summary ? *std::move(summary) : nlohmann::json();
  }

  // `sections`: "s" for Snipe-IT, "v" for vCenter, "p" for Proxmox VE. The first cycle starts
  // `period` seconds in.
  void start_agent(const std::string& sections, bool service, int period = 1) {
    std::string conf =
        "[agent]\nname = \"limits\"\ntenant_id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n"
        "[api]\nendpoint = \"" +
        api_.url("") +
        "\"\n[schedule]\n"
        "heartbeat_interval_seconds = 3600\ncollection_interval_seconds = " +
        std::to_string(period) + "\n";
    if (sections.find('s') != std::string::npos) {
      conf += "[collectors.snipeit]\nurl = \"" + lab_->address("snipeit") +
              "\"\napi_token = \"lab-snipeit-token\"\n";
    }
    if (sections.find('v') != std::string::npos) {
      conf +=
          "[collectors.vmware]\nurl = \"" + lab_->address("vcenter") +
          "\"\nusername = \"administrator@vsphere.local\"\npassword = \"lab-vcenter-password\"\n";
    }
    if (sections.find('p') != std::string::npos) {
      conf += "[collectors.proxmox]\nurl = \"" + lab_->address("proxmox") +
              "\"\ntoken_id = \"agent@pve!halvix\"\ntoken_secret = \"lab-proxmox-secret\"\n";
    }
    write_text(root_->path() / "work" / "agent.conf", conf);
    std::vector<std::string> args;
    if (service) args = {"service", "run"};
    agent_ = std::make_unique<Process>(isolated_agent_options(root_->path(), args));
  }

  std::vector<std::string> agent_lines() {
    return lines_of(read_text(root_->path() / "agent.out"));
  }

  // Waits until a line of the agent's output starts with `prefix`; returns the lines so far.
  std::vector<std::string> wait_for_line(const std::string& prefix, std::chrono::seconds limit) {
    std::vector<std::string> lines;
    const bool seen = wait_until(
        [&] {
          lines = agent_lines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
        },
        limit);
    if (!seen) {
      ADD_FAILURE() << "no line starting with \"" << prefix << "\"; the output:\n"
                    << read_text(root_->path() / "agent.out");
    }
    return lines;
  }

  // The lines from the first one that starts with `first` up to the first one that starts
  // with `last`, both included, without the time-independent noise of heartbeats.
  static std::vector<std::string> between(const std::vector<std::string>& lines,
                                          const std::string& first, const std::string& last) {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : lines) {
      if (!inside && line.starts_with(first)) inside = true;
      if (!inside) continue;
      if (line != " INFO halvix_agent: Sending heartbeat" &&
          line != " INFO halvix_agent: Heartbeat successful") {
        out.push_back(line);
      }
      if (line.starts_with(last)) break;
    }
    return out;
  }

  // Waits for the batch number `count` to reach the API; then the lab's summary, read while
  // the agent still waits for the batch's answer.
  nlohmann::json summary_at_batch(size_t count, std::chrono::seconds limit) {
    api_.wait_for_requests("/v1/ingest", count, limit);
    nlohmann::json summary = lab_summary();
    EXPECT_EQ(count, api_.count("/v1/ingest")) << read_text(root_->path() / "agent.out");
    return summary;
  }

  // Every batch the API was sent, parsed whole.
  std::vector<nlohmann::json> batches() const {
    std::vector<nlohmann::json> out;
    for (const RecordedRequest& request : api_.requests()) {
      if (request.target == "/v1/ingest") out.push_back(nlohmann::json::parse(request.body));
    }
    return out;
  }

  std::unique_ptr<TempDir> root_ = std::make_unique<TempDir>();
  TestServer api_;
  std::unique_ptr<testing::RunningLab> lab_;
  std::unique_ptr<Process> agent_;
};

std::vector<std::string> ids_of(const nlohmann::json& batch) {
  std::vector<std::string> ids;
  for (const nlohmann::json& record : batch["records"]) {
    ids.push_back(record["recordType"].get<std::string>() + " " +
                  record["sourceRecordId"].get<std::string>());
  }
  return ids;
}

// The lab's budget is spent after every 20 pages; each time the agent waits before the next
// page, and as Snipe-IT 6 names no time on a good page, 60 seconds.
TEST_F(VendorLimits, SnipeitPacesItselfByTheThrottleAndCollectsEveryAssetOnce) {
  start_lab({"--snipeit-assets", "30000", "--snipeit-rate", "20/2", "--snipeit-release", "6"});
  start_agent("s", false);
  const nlohmann::json summary = summary_at_batch(1, std::chrono::seconds(200));
  const auto lines = wait_for_line(" INFO halvix_agent: SnipeIT ", std::chrono::seconds(20));
  EXPECT_EQ(
      (std::vector<std::string>{
          " INFO halvix_agent: Collecting from SnipeIT (default)",
          std::string(kSnipeitWarn) +
              "Snipe-IT rate limit reached: waiting 60 seconds before offset 10000",
          std::string(kSnipeitWarn) +
              "Snipe-IT rate limit reached: waiting 60 seconds before offset 20000",
          " INFO halvix_agent: Collected 30000 records from SnipeIT",
          " INFO halvix_agent::ingest: Ingest accepted: batchId=b-1 status=accepted records=0",
          " INFO halvix_agent: SnipeIT ingest complete"}),
      between(lines, " INFO halvix_agent: Collecting from", " INFO halvix_agent: SnipeIT "));
  const auto sent = batches();
  ASSERT_EQ(1u, sent.size());
  const std::vector<std::string> ids = ids_of(sent[0]);
  ASSERT_EQ(30000u, ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ("hardware " + std::to_string(i + 1), ids[i]);
  }
  EXPECT_EQ(60u, summary["requests"]["snipeit"]) << summary.dump();
  EXPECT_FALSE(summary["refused"].contains("snipeit")) << summary.dump();
}

// A total that claims more assets than the server holds: the listing ends at the first empty
// page, and that page is the last one asked for.
TEST_F(VendorLimits, SnipeitAsksForNoPageAfterTheOneThatEndsTheListing) {
  start_lab(
      {"--snipeit-assets", "1500", "--snipeit-rate", "0", "--fault", "snipeit:overstate=5000"});
  start_agent("s", false);
  const nlohmann::json summary = summary_at_batch(1, std::chrono::seconds(60));
  const auto sent = batches();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(1500u, sent[0]["records"].size());
  EXPECT_EQ(4u, summary["requests"]["snipeit"]) << summary.dump();
}

// Snipe-IT as administrators run it: MAX_RESULTS lowered below the agent's page size, assets
// imported in bulk (eight a second, so `created_at` ties), one created while the agent lists.
// Every asset reaches the batch exactly once, in id order.
TEST_F(VendorLimits, SnipeitCollectsEveryAssetOnceWhateverItsPagesAndOrder) {
  struct Case {
    std::vector<std::string> flags;
    size_t assets;
    uint64_t requests;
  };
  const Case cases[] = {
      {{"--snipeit-assets", "1323", "--snipeit-max-results", "100"}, 1323, 14},
      {{"--snipeit-assets", "1200"}, 1200, 3},
      {{"--snipeit-assets", "1200", "--snipeit-asset-created-after", "1"}, 1201, 3},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& flag : c.flags) name += flag + " ";
    SCOPED_TRACE(name);
    restart();
    const size_t batches_before = api_.count("/v1/ingest");
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--snipeit-rate", "0"});
    start_lab(flags);
    start_agent("s", false);
    const nlohmann::json summary = summary_at_batch(batches_before + 1, std::chrono::seconds(60));
    const auto sent = batches();
    ASSERT_EQ(batches_before + 1, sent.size());
    std::vector<std::string> expected;
    for (size_t id = 1; id <= c.assets; ++id) expected.push_back("hardware " + std::to_string(id));
    EXPECT_EQ(expected, ids_of(sent.back()));
    EXPECT_EQ(c.requests, summary["requests"]["snipeit"]) << summary.dump();
  }
}

// Proxmox VE before 8.2 writes a container's vmid as a string, and before 7 a machine's too:
// every guest keeps its own id, and its entry goes as it came. An offline node is sent as
// listed, without guests, and each of its guest lists answered 595 is one WARN line.
TEST_F(VendorLimits, ProxmoxGuestsKeepTheirIdsOnEveryRelease) {
  for (const char* release : {"8", "7", "6"}) {
    SCOPED_TRACE(release);
    restart();
    const size_t batches_before = api_.count("/v1/ingest");
    start_lab({"--proxmox-nodes", "2", "--proxmox-qemu", "2", "--proxmox-lxc", "3",
               "--proxmox-release", release, "--proxmox-offline-nodes", "1"});
    start_agent("p", false);
    summary_at_batch(batches_before + 1, std::chrono::seconds(60));
    // Taken while the batch's answer is held, before a next cycle can send another.
    const auto sent = batches();
    const auto lines = wait_for_line(" INFO halvix_agent: Proxmox ", std::chrono::seconds(20));
    const std::string offline = lab_->address("proxmox") + "/api2/json/nodes/pve02/";
    const std::string warn = " WARN halvix_agent::collectors::proxmox: ";
    EXPECT_EQ((std::vector<std::string>{
                  " INFO halvix_agent: Collecting from Proxmox (default)",
                  warn +
                      "Failed to list QEMU VMs on pve02: HTTP status server error (595) for "
                      "url (" +
                      offline + "qemu)",
                  warn +
                      "Failed to list LXC containers on pve02: HTTP status server error (595) "
                      "for url (" +
                      offline + "lxc)",
                  " INFO halvix_agent: Collected 7 records from Proxmox",
                  " INFO halvix_agent::ingest: Ingest accepted: batchId=b-1 status=accepted "
                  "records=0",
                  " INFO halvix_agent: Proxmox ingest complete"}),
              between(lines, " INFO halvix_agent: Collecting from",
                      " INFO halvix_agent: Proxmox "));
    ASSERT_EQ(batches_before + 1, sent.size());
    EXPECT_EQ((std::vector<std::string>{"node node/pve01", "qemu pve01/qemu/100",
                                        "qemu pve01/qemu/101", "lxc pve01/lxc/600",
                                        "lxc pve01/lxc/601", "lxc pve01/lxc/602",
                                        "node node/pve02"}),
              ids_of(sent.back()));
    const nlohmann::json& records = sent.back()["records"];
    const bool strings = std::string(release) != "8";
    EXPECT_EQ(std::string(release) == "6", records[1]["payload"]["vmid"].is_string());
    EXPECT_EQ(strings, records[3]["payload"]["vmid"].is_string());
    EXPECT_EQ("offline", records[6]["payload"]["status"]);
  }
}

// Snipe-IT 8 names the wait until its window closes on every answer; the agent waits that
// long, not a minute, whether Retry-After comes in seconds or (rewritten by a proxy in front)
// as an HTTP date, and is never refused.
TEST_F(VendorLimits, SnipeitWaitsAsLongAsSnipeit8Says) {
  for (const char* fault : {"", "retry-date"}) {
    SCOPED_TRACE(fault);
    restart();
    const size_t batches_before = api_.count("/v1/ingest");
    std::vector<std::string> flags = {"--snipeit-assets", "12000", "--snipeit-rate", "20/3"};
    if (*fault != 0) flags.insert(flags.end(), {"--fault", std::string("snipeit:") + fault});
    start_lab(flags);
    start_agent("s", false);
    const nlohmann::json summary = summary_at_batch(batches_before + 1, std::chrono::seconds(60));
    const auto sent = batches();
    const auto lines = wait_for_line(" INFO halvix_agent: SnipeIT ", std::chrono::seconds(20));
    const auto collector =
        between(lines, " INFO halvix_agent: Collecting from", " INFO halvix_agent: Collected ");
    ASSERT_EQ(3u, collector.size()) << read_text(root_->path() / "agent.out");
    const std::string waiting = std::string(kSnipeitWarn) + "Snipe-IT rate limit reached: waiting ";
    EXPECT_TRUE(collector[1].starts_with(waiting)) << collector[1];
    EXPECT_TRUE(collector[1].ends_with(" before offset 10000")) << collector[1];
    const int seconds = std::atoi(collector[1].c_str() + waiting.size());
    EXPECT_TRUE(seconds >= 0 && seconds <= 4) << collector[1];
    EXPECT_EQ(" INFO halvix_agent: Collected 12000 records from SnipeIT", collector[2]);
    ASSERT_EQ(batches_before + 1, sent.size());
    EXPECT_EQ(12000u, sent.back()["records"].size());
    EXPECT_EQ(24u, summary["requests"]["snipeit"]) << summary.dump();
    EXPECT_FALSE(summary["refused"].contains("snipeit")) << summary.dump();
  }
}

// A 429 the agent did not see coming (another client spent the budget) is waited out and the
// same page asked again; without a wait named, a wait over two minutes, or a third 429 in a row
// the collector fails as on any other error status, and nothing else is asked again.
TEST_F(VendorLimits, SnipeitWaitsOutA429WithinItsBoundsAndFailsBeyondThem) {
  struct Case {
    std::string fault;
    std::vector<std::string> expected;  // the collector's lines, "{page N}" for its page URL
    uint64_t requests;
  };
  const std::string failed =
      "ERROR halvix_agent: SnipeIT collection failed: Snipe-IT returned error status: HTTP status "
      "client error (429 Too Many Requests) for url ({page ";
  const std::string collecting = " INFO halvix_agent: Collecting from SnipeIT (default)";
  const std::string again = std::string(kSnipeitWarn) + "Snipe-IT answered 429 Too Many Requests: ";
  const Case cases[] = {
      {"status=429", {collecting, failed + "0})"}, 1},
      {"throttled=121", {collecting, failed + "0})"}, 1},
      {"throttled=1,after=1",
       {collecting, again + "waiting 1 second before asking for offset 500 again",
        again + "waiting 1 second before asking for offset 500 again", failed + "500})"},
       4},
      {"throttled=2,after=1,times=2",
       {collecting, again + "waiting 2 seconds before asking for offset 500 again",
        again + "waiting 2 seconds before asking for offset 500 again",
        " INFO halvix_agent: Collected 1200 records from SnipeIT"},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    restart();
    start_lab({"--snipeit-assets", "1200", "--fault", "snipeit:" + c.fault});
    // The cycle starts 6 s in; a failed one is over well before the next is due at 12 s, and
    // a successful one is counted while its batch is held.
    const size_t batches_before = api_.count("/v1/ingest");
    start_agent("s", false, 6);
    const bool succeeds = c.expected.back().find("Collected") != std::string::npos;
    const uint64_t held =
        succeeds
            ? summary_at_batch(batches_before + 1, std::chrono::seconds(30))["requests"]["snipeit"]
                  .get<uint64_t>()
            : 0;
    const auto lines =
        wait_for_line(" INFO halvix_agent: Collection cycle complete", std::chrono::seconds(30));
    const uint64_t requests = succeeds ? held
                                       : lab_summary()["requests"]["snipeit"].get<uint64_t>();
    std::vector<std::string> expected = c.expected;
    for (std::string& line : expected) {
      const size_t at = line.find("{page ");
      if (at == std::string::npos) continue;
      const size_t end = line.find('}', at);
      line.replace(at, end + 1 - at,
                   lab_->address("snipeit") + "/api/v1/hardware?limit=500&offset=" +
                       line.substr(at + 6, end - at - 6) + "&sort=id&order=asc");
    }
    EXPECT_EQ(expected, between(lines, collecting, expected.back()));
    EXPECT_EQ(c.requests, requests);
  }
}

// vCenter refuses to list 4,500 machines at once; the agent lists them host by host, in the
// host list's order, and sends each machine once and then the hosts.
TEST_F(VendorLimits, VcenterListsMachinesHostByHostWhenTheListIsRefused) {
  for (const char* status : {"400", "500"}) {
    SCOPED_TRACE(status);
    restart();
    const size_t batches_before = api_.count("/v1/ingest");
    start_lab({"--vcenter-vms", "4500", "--vcenter-hosts", "5", "--vcenter-list-status", status});
    start_agent("v", false);
    const nlohmann::json summary = summary_at_batch(batches_before + 1, std::chrono::seconds(60));
    const auto lines = wait_for_line(" INFO halvix_agent: VMware ", std::chrono::seconds(20));
    EXPECT_EQ((std::vector<std::string>{
                  " INFO halvix_agent: Collecting from VMware (default)",
                  " INFO halvix_agent: Collected 4505 records from VMware",
                  " INFO halvix_agent::ingest: Ingest accepted: batchId=b-1 status=accepted "
                  "records=0",
                  " INFO halvix_agent: VMware ingest complete"}),
              between(lines, " INFO halvix_agent: Collecting from", " INFO halvix_agent: VMware "));
    const auto sent = batches();
    ASSERT_EQ(batches_before + 1, sent.size());
    std::vector<std::string> expected;
    for (int host = 0; host < 5; ++host) {
      for (int vm = host; vm < 4500; vm += 5)
        expected.push_back("vm vm-" + std::to_string(1001 + vm));
    }
    for (int host = 0; host < 5; ++host)
      expected.push_back("host host-" + std::to_string(10 + host));
    EXPECT_EQ(expected, ids_of(sent.back()));
    EXPECT_EQ(6u, summary["requests"]["vcenter-vm-list"]) << summary.dump();
    EXPECT_EQ(1u, summary["refused"]["vcenter-vm-list"]) << summary.dump();
    EXPECT_EQ(1u, summary["requests"]["vcenter-host"]) << summary.dump();
    EXPECT_EQ(4500u, summary["requests"]["vcenter-vm-detail"]) << summary.dump();
  }
}

// The machines cannot be listed host by host when the host list is refused or empty: the
// refusal stands, and no batch claims an estate of none.
TEST_F(VendorLimits, VcenterRefusalStandsWhenTheHostsCannotCoverTheEstate) {
  for (const char* hosts : {"empty", "refused"}) {
    SCOPED_TRACE(hosts);
    restart();
    const size_t batches_before = api_.count("/v1/ingest");
    start_lab({"--vcenter-vms", "4500", "--vcenter-hosts", "5", "--vcenter-host-list", hosts});
    start_agent("v", false, 2);
    const auto lines =
        wait_for_line(" INFO halvix_agent: Collection cycle complete", std::chrono::seconds(30));
    EXPECT_EQ((std::vector<std::string>{
                  " INFO halvix_agent: Collecting from VMware (default)",
                  "ERROR halvix_agent: VMware collection failed: vCenter VM list returned error: "
                  "HTTP status server error (500 Internal Server Error) for url (" +
                      lab_->address("vcenter") + "/api/vcenter/vm)",
                  " INFO halvix_agent: Collection cycle complete"}),
              between(lines, " INFO halvix_agent: Collecting from",
                      " INFO halvix_agent: Collection cycle complete"));
    EXPECT_EQ(batches_before, api_.count("/v1/ingest"));
    const nlohmann::json summary = lab_summary();
    EXPECT_EQ(1u, summary["requests"]["vcenter-vm-list"]) << summary.dump();
    EXPECT_EQ(1u, summary["requests"]["vcenter-host"]) << summary.dump();
    EXPECT_FALSE(summary["requests"].contains("vcenter-vm-detail")) << summary.dump();
  }
}

TEST_F(VendorLimits, VcenterListRefusedForAnotherReasonStillFails) {
  start_lab({"--vcenter-vms", "2", "--fault", "vcenter-vm-list:status=400"});
  start_agent("v", false, 2);
  const auto lines =
      wait_for_line(" INFO halvix_agent: Collection cycle complete", std::chrono::seconds(30));
  EXPECT_EQ(
      (std::vector<std::string>{
          " INFO halvix_agent: Collecting from VMware (default)",
          "ERROR halvix_agent: VMware collection failed: vCenter VM list returned error: HTTP "
          "status client error (400 Bad Request) for url (" +
              lab_->address("vcenter") + "/api/vcenter/vm)",
          " INFO halvix_agent: Collection cycle complete"}),
      between(lines, " INFO halvix_agent: Collecting from",
              " INFO halvix_agent: Collection cycle complete"));
  const nlohmann::json summary = lab_summary();
  EXPECT_EQ(1u, summary["requests"]["vcenter-vm-list"]) << summary.dump();
  EXPECT_FALSE(summary["requests"].contains("vcenter-host")) << summary.dump();
}

// A stop while the agent waits out Snipe-IT's minute ends the wait at once: no batch, and the
// service is down within a second.
TEST_F(VendorLimits, StopDuringAPacingWaitEndsTheServiceAtOnce) {
  start_lab({"--snipeit-assets", "1500", "--snipeit-rate", "2/60"});
  start_agent("s", true);
  const std::string waiting = std::string(kSnipeitWarn) +
                              "Snipe-IT rate limit reached: waiting 60 seconds before offset 1000";
  wait_for_line(waiting, std::chrono::seconds(30));
  const auto sent_at = std::chrono::steady_clock::now();
  agent_->signal(SIGTERM);
  const std::optional<int> status = agent_->wait(std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - sent_at;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(0, *status);
  // The design makes it immediate (the wait sleeps on the stop itself); the bound leaves room
  // for a busy machine and is still far below the minute the wait would have lasted.
  EXPECT_LT(took, std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::printf("[ stop took ] %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const std::vector<std::string> lines = agent_lines();
  EXPECT_EQ((std::vector<std::string>{
                " INFO halvix_agent: Collecting from SnipeIT (default)", waiting,
                " INFO halvix_agent: SnipeIT collection abandoned: the agent is stopping",
                " INFO halvix_agent: Shutdown signal received, stopping agent"}),
            between(lines, " INFO halvix_agent: Collecting from", " INFO halvix_agent: Shutdown"));
  EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent", lines.back());
  EXPECT_TRUE(batches().empty());
}

}  // namespace
}  // namespace agent
