// Every request of the three collectors against an answer whose head is too broken to judge:
// such an answer is no answer, so each request reports it as it reports a transport failure,
// with its own context or its own WARN line, never as an answer whose body could not be read.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collectors/proxmox/proxmox_collector.h"
#include "collectors/snipeit/snipeit_collector.h"
#include "collectors/vmware/vmware_collector.h"
#include "core/log.h"
#include "http_test_server.h"
#include "test_client.h"

namespace agent {
namespace {

using testing::make_client;
using testing::RecordedRequest;
using testing::reply;
using testing::TestReply;
using testing::TestServer;

struct BrokenHead {
  std::string name;
  std::string head;   // after the status line, up to the blank line
  std::string cause;  // the client's description of it
};

const BrokenHead kBrokenHeads[] = {
    {"a line without a colon", "content-length: 2\r\nnot a header line\r\n",
     "malformed response head"},
    {"a status line inside the head", "content-length: 2\r\nHTTP/1.1 200 OK\r\n",
     "malformed response head"},
    {"conflicting content-length values", "content-length: 2\r\ncontent-length: 3\r\n",
     "conflicting content-length values"},
};

TestReply broken(const BrokenHead& head) {
  TestReply answer;
  answer.raw = "HTTP/1.1 200 OK\r\n" + head.head + "\r\n[]";
  answer.close = true;
  return answer;
}

struct Endpoint {
  std::string name;
  std::string source;  // "snipeit", "vmware" or "proxmox"
  std::string target;  // the request that gets the broken head, method and target
  // What the collector then reports, {url} standing for that request's URL and {cause} for the
  // client's description: the failure's whole chain, or the log lines of a run that succeeds.
  std::string failure;
  std::vector<std::string> lines;
  size_t records = 0;  // of a run that succeeds
};

const std::string kSnipeitPage = "/api/v1/hardware?limit=500&offset=0&sort=id&order=asc";
const std::string kSent = "error sending request for url ({url}): {cause}";

const Endpoint kEndpoints[] = {
    {"Snipe-IT page",
     "snipeit",
     "GET " + kSnipeitPage,
     "Failed to reach Snipe-IT at {url}: " + kSent,
     {},
     0},
    {"vCenter login",
     "vmware",
     "POST /api/session",
     "Failed to reach vCenter at {url}: " + kSent,
     {},
     0},
    {"vCenter machine list",
     "vmware",
     "GET /api/vcenter/vm",
     "Failed to list vCenter VMs: " + kSent,
     {},
     0},
    {"vCenter machine detail",
     "vmware",
     "GET /api/vcenter/vm/vm-1",
     "",
     {" WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for vm-1: " + kSent},
     1},
    {"vCenter host list", "vmware", "GET /api/vcenter/host", "", {}, 1},
    {"Proxmox nodes",
     "proxmox",
     "GET /api2/json/nodes",
     "Failed to reach Proxmox at {url}: " + kSent,
     {},
     0},
    {"Proxmox QEMU list",
     "proxmox",
     "GET /api2/json/nodes/pve1/qemu",
     "",
     {" WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on pve1: " + kSent},
     1},
    {"Proxmox LXC list",
     "proxmox",
     "GET /api2/json/nodes/pve1/lxc",
     "",
     {" WARN halvix_agent::collectors::proxmox: Failed to list LXC containers on pve1: " + kSent},
     2},
};

// The answers of healthy servers, one guest of each kind and one machine, one host.
const std::map<std::string, TestReply>& healthy() {
  static const std::map<std::string, TestReply> answers = {
      {"GET " + kSnipeitPage, reply(200, R"({"total":1,"rows":[{"id":1}]})")},
      {"POST /api/session", reply(201, R"("session-1")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":"vm-1"}])")},
      {"GET /api/vcenter/vm/vm-1", reply(200, R"({"name":"a"})")},
      {"GET /api/vcenter/host", reply(200, R"([{"host":"host-1"}])")},
      {"GET /api2/json/nodes", reply(200, R"({"data":[{"node":"pve1"}]})")},
      {"GET /api2/json/nodes/pve1/qemu", reply(200, R"({"data":[{"vmid":100}]})")},
      {"GET /api2/json/nodes/pve1/lxc", reply(200, R"({"data":[]})")},
  };
  return answers;
}

std::string filled(std::string text, const std::string& url, const std::string& cause) {
  for (const auto& [name, value] : {std::pair{std::string("{url}"), url}, {"{cause}", cause}}) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

TEST(BrokenHead, IsNoAnswerForEveryCollectorRequest) {
  for (const Endpoint& endpoint : kEndpoints) {
    for (const BrokenHead& head : kBrokenHeads) {
      SCOPED_TRACE(endpoint.name + ", " + head.name);
      TestServer server([&](const RecordedRequest& request) {
        const std::string key = request.method + " " + request.target;
        if (key == endpoint.target) return broken(head);
        const auto found = healthy().find(key);
        return found == healthy().end() ? reply(404, "{}") : found->second;
      });
      const std::string base = server.url("");
      const config::SnipeITCollectorConfig snipeit{.url = base, .api_token = "t", .instance = "i"};
      const config::VMwareCollectorConfig vmware{
          .url = base, .username = "u", .password = "p", .instance = "i"};
      const config::ProxmoxCollectorConfig proxmox{
          .url = base, .token_id = "u@pve!t", .token_secret = "s", .instance = "i"};
      std::unique_ptr<collectors::Collector> collector;
      if (endpoint.source == "snipeit") {
        collector = std::make_unique<collectors::SnipeITCollector>(snipeit);
      } else if (endpoint.source == "vmware") {
        collector = std::make_unique<collectors::VMwareCollector>(vmware);
      } else {
        collector = std::make_unique<collectors::ProxmoxCollector>(proxmox);
      }
      http::HttpClient client = make_client();
      log::Capture capture;
      Result<ingest::RecordList> records = collector->collect(client);

      const std::string url = base + endpoint.target.substr(endpoint.target.find(' ') + 1);
      std::vector<std::string> want_lines;
      for (const std::string& line : endpoint.lines)
        want_lines.push_back(filled(line, url, head.cause));
      EXPECT_EQ(want_lines, capture.lines());
      if (!endpoint.failure.empty()) {
        ASSERT_FALSE(records.ok());
        EXPECT_EQ(filled(endpoint.failure, url, head.cause), records.error().chain());
        continue;
      }
      ASSERT_TRUE(records.ok()) << records.error().chain();
      EXPECT_EQ(endpoint.records, records->size());
    }
  }
}

}  // namespace
}  // namespace agent
