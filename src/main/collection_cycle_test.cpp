/*
 * Runs whole collection cycles against a test HTTP server, with collectors whose outcomes are
 * fixed in advance. The tests compare up to three views of a cycle: the captured log lines, the
 * returned report and the requests the server recorded. The factories helper builds the collector
 * table from outcomes keyed by display name, base_config points the API endpoint at the server,
 * and the batches and outcomes helpers flatten requests and reports into strings that compare in
 * one step. Each log capture is opened just before the cycle, so that its lines start with the
 * cycle's own.
 */
#include "main/collection_cycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "http_test_server.h"
#include "test_client.h"
#include "json/json.h"

namespace agent {
namespace {

using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

// Hands back what it was given, once per cycle.
class FixedCollector : public collectors::Collector {
 public:
  explicit FixedCollector(Result<ingest::RecordList> outcome) : outcome_(std::move(outcome)) {}
  Result<ingest::RecordList> collect(http::HttpClient&, const collectors::Pause&) override {
    // Returns a copy and keeps the member, so a further call would get the same outcome.
    return outcome_;
  }

 private:
  Result<ingest::RecordList> outcome_;
};

// Makes distinct records from a counter: records(2) gives "r-0" with {"n":0} and "r-1" with
// {"n":1}, and records(0) an empty list, which is still a success and not a failure.
ingest::RecordList records(int count) {
  ingest::RecordList list;
  for (int i = 0; i < count; ++i) {
    list.push_back({"r-" + std::to_string(i), "vm", R"({"n":)" + std::to_string(i) + "}"});
  }
  return list;
}

// Each collector answers with the outcome kept under its display name.
CollectorFactories factories(std::map<std::string, Result<ingest::RecordList>> outcomes) {
  // Both lambdas capture by value because the std::function objects outlive this call; a reference
  // to the map or the name would dangle by the time the cycle runs.
  auto make = [outcomes](const std::string& name) {
    return [outcomes, name](const auto&) -> std::unique_ptr<collectors::Collector> {
      // The lookup happens when the row runs, not when the table is built. A test may therefore
      // leave out the collectors it does not configure, while a configured one without an outcome
      // makes at() throw std::out_of_range.
      return std::make_unique<FixedCollector>(outcomes.at(name));
    };
  };
  // Aggregate initialisation goes by position, so this order must match the members of
  // CollectorFactories. The generic parameter of the inner lambda lets one maker serve all three
  // section types.
  return {make("SnipeIT"), make("VMware"), make("Proxmox")};
}

// Leaves every collector section absent, so each test switches on just the rows it wants. The
// endpoint is the server's base address; the ingest path is added when a batch is sent.
config::Config base_config(const TestServer& server) {
  config::Config config;
  config.agent.name = "agent";
  config.api.endpoint = server.url("");
  return config;
}

// What the API saw: one "sourceType/sourceInstance/record count" per batch, in order.
std::vector<std::string> batches(const TestServer& server) {
  std::vector<std::string> seen;
  for (const RecordedRequest& request : server.requests()) {
    // A body that does not parse still takes its place in the list, so that a broken batch shows
    // up as a mismatch instead of a missing entry.
    Result<json::Value> body = json::parse(request.body);
    if (!body.ok()) {
      seen.push_back(request.target + " unparseable");
      continue;
    }
    const json::Value& value = body.value();
    // Two records from SnipeIT under the default instance read "/v1/ingest SnipeIT/default/2".
    seen.push_back(request.target + " " + value["sourceType"].get<std::string>() + "/" +
                   value["sourceInstance"].get<std::string>() + "/" +
                   std::to_string(value["records"].size()));
  }
  return seen;
}

// What the cycle reported of each collector: "{name} {kind} {records}", in order.
std::vector<std::string> outcomes(const CycleReport& report) {
  std::vector<std::string> seen;
  for (const CollectorOutcome& outcome : report.collectors) {
    const char* kind = outcome.kind == CollectorOutcome::Kind::kAccepted           ? "accepted"
                       : outcome.kind == CollectorOutcome::Kind::kCollectionFailed ? "collection"
                                                                                   : "ingest";
    // The number is 0 for both kinds of failure, since the cycle fills it in on acceptance alone:
    // four records collected and then rejected read "SnipeIT ingest 0".
    seen.push_back(outcome.name + " " + kind + " " + std::to_string(outcome.records));
  }
  return seen;
}

// The same line is expected after batches of 2, 0 and 3 records, so its records=0 is not the
// number sent. The server answers these batches with a bare 202, which leaves the batch id and
// status shown as question marks.
const std::string kAccepted = " INFO halvix_agent::ingest: Ingest accepted: batchId=? status=? "
                              "records=0";

// The outcome map is empty, so a factory called by mistake would throw. The opening and closing
// log lines are still expected, because they belong to the cycle and not to a collector.
TEST(CollectionCycle, NothingConfiguredSendsNothing) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  log::Capture capture;
  const CycleReport report =
      run_collection_cycle(client, base_config(server), Uuid{}, factories({}));
  EXPECT_EQ(CycleEnd::kComplete, report.end);
  EXPECT_EQ(std::vector<std::string>{}, outcomes(report));
  EXPECT_EQ((std::vector<std::string>{" INFO halvix_agent: Running collectors",
                                      " INFO halvix_agent: Collection cycle complete"}),
            capture.lines());
  EXPECT_TRUE(server.requests().empty());
}

TEST(CollectionCycle, RunsTheCollectorsInTheirFixedOrder) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  config::Config config = base_config(server);
  // Filled in from last to first, so that the expected order can come only from the cycle's table
  // and not from the order of assignment.
  config.collectors.proxmox.emplace().instance = "cluster-a";
  config.collectors.vmware.emplace().instance = "vc 1";
  config.collectors.snipeit = config::SnipeITCollectorConfig{};  // instance left as default
  log::Capture capture;
  const CycleReport report = run_collection_cycle(
      client, config, Uuid{},
      factories({{"SnipeIT", records(2)}, {"VMware", records(0)}, {"Proxmox", records(3)}}));
  EXPECT_EQ(CycleEnd::kComplete, report.end);
  EXPECT_EQ((std::vector<std::string>{"SnipeIT accepted 2", "VMware accepted 0",
                                      "Proxmox accepted 3"}),
            outcomes(report));
  EXPECT_EQ((std::vector<std::string>{
                " INFO halvix_agent: Running collectors",
                " INFO halvix_agent: Collecting from SnipeIT (default)",
                " INFO halvix_agent: Collected 2 records from SnipeIT",
                kAccepted,
                " INFO halvix_agent: SnipeIT ingest complete",
                " INFO halvix_agent: Collecting from VMware (vc 1)",
                " INFO halvix_agent: Collected 0 records from VMware",
                kAccepted,
                " INFO halvix_agent: VMware ingest complete",
                " INFO halvix_agent: Collecting from Proxmox (cluster-a)",
                " INFO halvix_agent: Collected 3 records from Proxmox",
                kAccepted,
                " INFO halvix_agent: Proxmox ingest complete",
                " INFO halvix_agent: Collection cycle complete",
            }),
            capture.lines());
  // A collector with nothing found still sends its (empty) batch.
  EXPECT_EQ((std::vector<std::string>{"/v1/ingest SnipeIT/default/2", "/v1/ingest VMware/vc 1/0",
                                      "/v1/ingest Proxmox/cluster-a/3"}),
            batches(server));
}

// A collector whose wait the stop cut short is abandoned, and so is the rest of the cycle:
// nothing is sent, no later collector runs, and the cycle says it was stopped.
TEST(CollectionCycle, AStopDuringACollectorsWaitAbandonsTheCycle) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  config::Config config = base_config(server);
  config.collectors.snipeit = config::SnipeITCollectorConfig{};
  config.collectors.vmware = config::VMwareCollectorConfig{};
  config.collectors.proxmox = config::ProxmoxCollectorConfig{};
  log::Capture capture;
  // The stop falls on the middle row to show both sides of it: SnipeIT before it keeps its batch
  // and its report entry, while Proxmox after it has a good outcome ready that must not be used.
  const CycleReport report = run_collection_cycle(
      client, config, Uuid{},
      factories({{"SnipeIT", records(2)},
                 {"VMware", Error("Stopped while waiting", ErrorKind::kStopped)},
                 {"Proxmox", records(3)}}));
  EXPECT_EQ(CycleEnd::kStopped, report.end);
  EXPECT_EQ(std::vector<std::string>{"SnipeIT accepted 2"}, outcomes(report));
  // The closing "Collection cycle complete" line is absent, because a stopped cycle returns before
  // logging it.
  EXPECT_EQ((std::vector<std::string>{
                " INFO halvix_agent: Running collectors",
                " INFO halvix_agent: Collecting from SnipeIT (default)",
                " INFO halvix_agent: Collected 2 records from SnipeIT",
                kAccepted,
                " INFO halvix_agent: SnipeIT ingest complete",
                " INFO halvix_agent: Collecting from VMware (default)",
                " INFO halvix_agent: VMware collection abandoned: the agent is stopping",
            }),
            capture.lines());
  EXPECT_EQ((std::vector<std::string>{"/v1/ingest SnipeIT/default/2"}), batches(server));
}

// Every collector is handed the cycle's pause.
TEST(CollectionCycle, CollectorsWaitThroughTheCyclesPause) {
  // Asks for one wait of seven seconds and follows the contract of the pause: false means the
  // agent is stopping and becomes a kStopped error, true lets the collection finish, here with no
  // records.
  class Waiting : public collectors::Collector {
   public:
    Result<ingest::RecordList> collect(http::HttpClient&, const collectors::Pause& pause) override {
      if (!pause(std::chrono::seconds(7))) return Error("stopped", ErrorKind::kStopped);
      return ingest::RecordList{};
    }
  };
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  config::Config config = base_config(server);
  // VMware stays absent, so exactly two collectors ask for a wait.
  config.collectors.snipeit = config::SnipeITCollectorConfig{};
  config.collectors.proxmox = config::ProxmoxCollectorConfig{};
  const auto make = [](const auto&) -> std::unique_ptr<collectors::Collector> {
    return std::make_unique<Waiting>();
  };
  const CollectorFactories waiting{make, make, make};
  std::vector<long long> asked;
  bool go_on = true;
  // Notes the length asked for and returns at once, so the test takes no real time over the waits.
  const collectors::Pause pause = [&](std::chrono::seconds wait) {
    asked.push_back(wait.count());
    // std::exchange returns the old value and stores false: the first call answers true and
    // SnipeIT finishes, the second answers false and Proxmox gives up. Hence two waits of 7 and a
    // stopped cycle.
    return std::exchange(go_on, false);
  };
  log::Capture capture;
  EXPECT_EQ(CycleEnd::kStopped, run_collection_cycle(client, config, Uuid{}, waiting, pause).end);
  EXPECT_EQ((std::vector<long long>{7, 7}), asked);
  EXPECT_EQ(" INFO halvix_agent: Proxmox collection abandoned: the agent is stopping",
            capture.lines().back());
}

// An error of any kind but kStopped costs one collector its turn and nothing more: run_collector
// logs it, records it and returns kComplete, so VMware still runs and the cycle ends as complete.
TEST(CollectionCycle, AFailedCollectorSendsNoBatchAndTheCycleGoesOn) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  config::Config config = base_config(server);
  config.collectors.snipeit = config::SnipeITCollectorConfig{};
  config.collectors.vmware = config::VMwareCollectorConfig{};
  log::Capture capture;
  // Each because() adds a deeper cause, and the log joins them from the outermost inwards with ":
  // ", ending here in "error sending request: connection refused".
  const CycleReport report = run_collection_cycle(
      client, config, Uuid{},
      factories({{"SnipeIT", Error("Failed to reach Snipe-IT at https://assets.invalid/api/v1/"
                                   "hardware?limit=500&offset=0")
                                 .because("error sending request")
                                 .because("connection refused")},
                 {"VMware", records(1)}}));
  EXPECT_EQ((std::vector<std::string>{
                " INFO halvix_agent: Running collectors",
                " INFO halvix_agent: Collecting from SnipeIT (default)",
                "ERROR halvix_agent: SnipeIT collection failed: Failed to reach Snipe-IT at "
                "https://assets.invalid/api/v1/hardware?limit=500&offset=0: error sending "
                "request: connection refused",
                " INFO halvix_agent: Collecting from VMware (default)",
                " INFO halvix_agent: Collected 1 records from VMware",
                kAccepted,
                " INFO halvix_agent: VMware ingest complete",
                " INFO halvix_agent: Collection cycle complete",
            }),
            capture.lines());
  // One batch and two report entries: the failed collector is reported although the API never
  // hears of it.
  EXPECT_EQ((std::vector<std::string>{"/v1/ingest VMware/default/1"}), batches(server));
  EXPECT_EQ((std::vector<std::string>{"SnipeIT collection 0", "VMware accepted 1"}),
            outcomes(report));
}

TEST(CollectionCycle, ARejectedBatchIsLoggedAndTheNextCollectorRuns) {
  // The reply depends on the body, so that one server can refuse SnipeIT and accept Proxmox. The
  // search matches compact JSON; a space after the colon would make every batch pass.
  TestServer server([](const RecordedRequest& request) {
    const bool snipeit = request.body.find(R"("sourceType":"SnipeIT")") != std::string::npos;
    return snipeit ? reply(409, "duplicate batch") : reply(202);
  });
  http::HttpClient client = make_client();
  config::Config config = base_config(server);
  config.collectors.snipeit = config::SnipeITCollectorConfig{};
  config.collectors.proxmox = config::ProxmoxCollectorConfig{};
  log::Capture capture;
  const CycleReport report = run_collection_cycle(
      client, config, Uuid{}, factories({{"SnipeIT", records(4)}, {"Proxmox", records(2)}}));
  EXPECT_EQ((std::vector<std::string>{"SnipeIT ingest 0", "Proxmox accepted 2"}), outcomes(report));
  // The failure line carries the status and the address but not the "duplicate batch" text of the
  // reply. The address comes from the running server, so it is put together at run time.
  EXPECT_EQ((std::vector<std::string>{
                " INFO halvix_agent: Running collectors",
                " INFO halvix_agent: Collecting from SnipeIT (default)",
                " INFO halvix_agent: Collected 4 records from SnipeIT",
                "ERROR halvix_agent: SnipeIT ingest failed: Ingest rejected by API: HTTP status "
                "client error (409 Conflict) for url (" +
                    server.url("/v1/ingest") + ")",
                " INFO halvix_agent: Collecting from Proxmox (default)",
                " INFO halvix_agent: Collected 2 records from Proxmox",
                kAccepted,
                " INFO halvix_agent: Proxmox ingest complete",
                " INFO halvix_agent: Collection cycle complete",
            }),
            capture.lines());
  // The refused batch is listed too: the server records what it receives, whatever it answers.
  // SnipeIT appears once, which shows that the 409 is not retried.
  EXPECT_EQ((std::vector<std::string>{"/v1/ingest SnipeIT/default/4",
                                      "/v1/ingest Proxmox/default/2"}),
            batches(server));
}

// Here sending itself fails, where the test above had a reply to work with. Each collector must
// still collect, try its own batch and log its own failure.
TEST(CollectionCycle, UnreachableApiFailsEachBatchOnItsOwn) {
  std::string endpoint;
  {
    // The server exists just long enough to give a usable address. It is destroyed at the end of
    // this block, before the cycle starts, so the batches find nobody there.
    TestServer gone([](const RecordedRequest&) { return reply(202); });
    endpoint = gone.url("");
  }
  http::HttpClient client = make_client();
  config::Config config;
  config.api.endpoint = endpoint;
  config.collectors.vmware = config::VMwareCollectorConfig{};
  config.collectors.proxmox = config::ProxmoxCollectorConfig{};
  log::Capture capture;
  run_collection_cycle(client, config, Uuid{},
                       factories({{"VMware", records(1)}, {"Proxmox", records(1)}}));
  const std::vector<std::string> lines = capture.lines();
  // One opening line, three for each of the two collectors (collecting, collected, failed) and one
  // closing line make 1 + 2 * 3 + 1 = 8. VMware's failure is thus at index 3 and Proxmox begins at
  // 4. ASSERT ends the test on a mismatch, since the indexing below would otherwise run past the
  // end.
  ASSERT_EQ(8u, lines.size());
  const std::string failed = "ERROR halvix_agent: VMware ingest failed: Failed to send ingest "
                             "batch to " +
                             endpoint + "/v1/ingest: ";
  // Compares the beginning alone: what follows the last ": " is the cause given by the HTTP layer,
  // which this test leaves open.
  EXPECT_EQ(failed, lines[3].substr(0, failed.size()));
  EXPECT_EQ(" INFO halvix_agent: Collecting from Proxmox (default)", lines[4]);
  EXPECT_EQ(" INFO halvix_agent: Collection cycle complete", lines[7]);
}

}  // namespace
}  // namespace agent
