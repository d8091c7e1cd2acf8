// Starts the real halvix-lab binary on free ports and drives it like the agent would.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "collectors/path_segment.h"
#include "collectors/snipeit/snipeit_collector.h"
#include "support/lab.h"
#include "support/process.h"

namespace {

using agent::testing::lab_options;
using agent::testing::Process;
using agent::testing::read_text;
using agent::testing::RunningLab;
using agent::testing::TempDir;

// Returns the value of the first header whose name matches exactly, letter case included, so
// callers pass names in lower case. A missing header gives "(none)", which a test can tell apart
// from a header sent with an empty value.
std::string header(const agent::http::Response& response, const std::string& name) {
  for (const agent::http::Header& h : response.headers) {
    if (h.name == name) return h.value;
  }
  return "(none)";
}

// A failure to get any answer is recorded as a non-fatal test failure and yields a default
// Response, so the caller runs on and its own checks fail too. An HTTP error status is not such a
// failure: 401 and 429 come back as ordinary answers for the tests to inspect.
agent::http::Response get(agent::http::HttpClient& client, const std::string& url,
                          std::vector<agent::http::Header> headers) {
  agent::http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  auto response = client.send(request);
  EXPECT_TRUE(response.ok()) << response.error().chain();
  return response.ok() ? std::move(response.value()) : agent::http::Response{};
}

TEST(Lab, ServesInventoriesAndReportsWhatItReceived) {
  TempDir dir;
  RunningLab lab(dir.path(),
                 {"--threads", "2", "--snipeit-assets", "1200", "--snipeit-token", "t0k"});
  ASSERT_TRUE(lab.ready());
  EXPECT_TRUE(lab.address("snipeit").starts_with("http://127.0.0.1:"));

  // The address comes without a trailing slash, as the hand-built URLs in these tests show; the
  // one added here makes the collector cope with a base URL that ends in one.
  agent::config::SnipeITCollectorConfig section{lab.address("snipeit") + "/", "t0k", "default"};
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  auto records = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_TRUE(records.ok()) << records.error().chain();
  ASSERT_EQ(1200u, records.value().size());
  EXPECT_EQ("1", records.value().front().source_record_id);
  EXPECT_EQ("1200", records.value().back().source_record_id);

  // By default the pages are written as Snipe-IT's PHP writes them: slashes and every
  // character outside ASCII escaped, and the records hold the characters themselves.
  agent::http::Request page;
  // Ids start at 1, so offset 4 begins at asset 5. `total` still counts the whole inventory, not
  // the two rows asked for.
  page.url = lab.address("snipeit") + "/api/v1/hardware?limit=2&offset=4";
  page.headers = {{"authorization", "Bearer t0k"}};
  auto answer = client.value().send(page);
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  const std::string& body = answer.value().body;
  EXPECT_TRUE(body.starts_with(R"({"total":1200,"rows":[{"id":5,)")) << body;
  EXPECT_NE(std::string::npos,
            body.find(R"("image":"https:\/\/snipeit.lab.example\/uploads\/assets\/0000005-)"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\\u")) << body;
  for (const char c : body) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << body;
  // Index 4 of the collected records is the same asset 5. Its payload has plain slashes where the
  // page has `\/`, which shows that the escapes were decoded on the way.
  EXPECT_NE(std::string::npos, records.value()[4].payload_json.find(
                                   R"("image":"https://snipeit.lab.example/uploads/assets/0000005-)"));

  // Each collection builds a new collector from `section`, so changing the token here affects the
  // next one and leaves the records already collected alone.
  section.api_token = "wrong";
  auto refused = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("Snipe-IT returned error status", refused.error().context());

  // The summary is printed during shutdown, so the output is read after the process has ended.
  lab.process().signal(SIGTERM);
  EXPECT_EQ(0, lab.process().wait());
  const std::string output = lab.output();
  // The address lines before "ready" hold ports that differ from run to run, so the comparison
  // starts after the six characters of "ready\n". The request count spans the whole run, both
  // collections and the single page included, so a request added to this test can change the 5.
  EXPECT_EQ(
      "summary heartbeats=0 batches=0 records=0 bytes=0\n"
      "limits snipeit-rate=120/60 vcenter-list-limit=4000 vcenter-list-status=400\n"
      "requests snipeit=5\n",
      output.substr(output.find("ready\n") + 6));
}

// Snipe-IT's throttle as its framework ships it: a window opened by the first request, the
// budget counted down in headers, then 429s with the wait; unauthenticated requests uncounted.
TEST(Lab, ThrottlesEachTokenAsSnipeitDoes) {
  TempDir dir;
  RunningLab lab(dir.path(),
                 {"--threads", "2", "--snipeit-assets", "10", "--snipeit-rate", "2/60"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  const std::string page = lab.address("snipeit") + "/api/v1/hardware?limit=5&offset=0";
  const agent::http::Header token{"authorization", "Bearer lab-snipeit-token"};

  // Sent before the counted requests: had it used up part of the budget of 2, the first step below
  // would report 0 remaining instead of 1.
  EXPECT_EQ(401, get(client.value(), page, {{"authorization", "Bearer other"}}).status);
  struct Step {
    int status;
    std::string remaining;
  };
  // A budget of 2 leaves 1, then 0, then refuses. The second 429 checks that a refused request
  // does not push the remaining count below 0.
  const Step steps[] = {{200, "1"}, {200, "0"}, {429, "0"}, {429, "0"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    const auto answer = get(client.value(), page, {token});
    EXPECT_EQ(step.status, answer.status);
    EXPECT_EQ("2", header(answer, "x-ratelimit-limit"));
    EXPECT_EQ(step.remaining, header(answer, "x-ratelimit-remaining"));
    if (step.status == 200) {
      EXPECT_EQ("(none)", header(answer, "retry-after"));
      // The page holds at most 5 rows, but `total` gives all 10 assets.
      EXPECT_EQ(10u, nlohmann::json::parse(answer.body)["total"]);
      continue;
    }
    const std::string wait = header(answer, "retry-after");
    // If the header is missing, stoi throws on "(none)" and the test fails here.
    const int seconds = std::stoi(wait);
    // The window of 60 seconds opened with the first counted request a moment ago, so nearly all
    // of it is left; the lower bound of 55 allows for a slow machine.
    EXPECT_TRUE(seconds >= 55 && seconds <= 60) << wait;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const long long reset = std::stoll(header(answer, "x-ratelimit-reset"));
    // The reset is a point in Unix time, while retry-after is a span, so the two must agree once
    // the current time is added. Either clock reading may fall just across a second: with now 1000
    // and a wait of 60, anything from 1058 to 1061 passes.
    EXPECT_TRUE(reset >= now + seconds - 2 && reset <= now + seconds + 1) << reset;
    EXPECT_EQ(R"({"status":"error","messages":"Too many requests. Try again in )" + wait +
                  R"( seconds.","retryAfter":)" + wait + R"(,"status_code":429})",
              answer.body);
  }
}

// 130 requests is more than the default budget of 120 per 60 seconds, so a throttle left on would
// refuse the 121st. The missing header shows that no budget is being counted at all.
TEST(Lab, SnipeitRateZeroTurnsTheThrottleOff) {
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "10", "--snipeit-rate", "0"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  for (int i = 0; i < 130; ++i) {
    const auto answer = get(client.value(), lab.address("snipeit") + "/api/v1/hardware",
                            {{"authorization", "Bearer lab-snipeit-token"}});
    ASSERT_EQ(200, answer.status) << i;
    ASSERT_EQ("(none)", header(answer, "x-ratelimit-remaining"));
  }
  lab.process().signal(SIGTERM);
  EXPECT_EQ(0, lab.process().wait());
  // The leading newline ties the match to the start of a line, and "off" stands where the rate
  // would be.
  EXPECT_NE(std::string::npos, lab.output().find("\nlimits snipeit-rate=off vcenter-list-limit="
                                                 "4000 vcenter-list-status=400\n"));
}

// vCenter's list cap, and the `hosts` filter that gets under it: machines are dealt out over
// the hosts in turn, so host-11 of five holds machines 2, 7, 12, ... (vm-1002, vm-1007, ...).
TEST(Lab, RefusesLongMachineListsAsVcenterDoes) {
  // One body serves for both refusal statuses; --vcenter-list-status changes the status alone.
  constexpr const char* kRefusal =
      R"({"error_type":"UNABLE_TO_ALLOCATE_RESOURCE","messages":[{"args":[],"default_message":"Too many virtual machines. Add more filter criteria to reduce the number.","id":"com.vmware.api.vcenter.vm.too_many_matches"}]})";
  struct Case {
    std::vector<std::string> flags;
    std::string query;
    int status;
    size_t machines;  // when listed
    std::string first, last;
  };
  // 4500 machines exceed the default list limit of 4000, yet five hosts carry 900 each, below the
  // 1024 at which the lab would refuse to start.
  const std::vector<std::string> base = {"--threads", "2", "--vcenter-vms", "4500",
                                          "--vcenter-hosts", "5"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  // Ids run from vm-1001 to vm-5500. The limit is inclusive and applies to what is left after
  // filtering: 4500 passes a limit of 4500, one host's 900 fail a limit of 899, and naming all
  // five hosts brings back the full 4500 and the refusal. An unknown host gives an empty list, not
  // an error. The last machine of host-11 is number 4497 counting from 1, hence vm-5497.
  const Case cases[] = {
      {with({}), "", 400, 0, "", ""},
      {with({"--vcenter-list-status", "500"}), "", 500, 0, "", ""},
      {with({"--vcenter-list-limit", "0"}), "", 200, 4500, "vm-1001", "vm-5500"},
      {with({"--vcenter-list-limit", "4500"}), "", 200, 4500, "vm-1001", "vm-5500"},
      {with({}), "?hosts=host-11", 200, 900, "vm-1002", "vm-5497"},
      {with({}), "?hosts=host-10&hosts=host-14", 200, 1800, "vm-1001", "vm-5500"},
      {with({}), "?hosts=host-10&hosts=host-11&hosts=host-12&hosts=host-13&hosts=host-14", 400,
       0, "", ""},
      {with({"--vcenter-list-limit", "899"}), "?hosts=host-11", 400, 0, "", ""},
      {with({}), "?hosts=host-99", 200, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& flag : c.flags) name += flag + " ";
    SCOPED_TRACE(name + c.query);
    TempDir dir;
    // The limits are fixed by flags at start, so each case needs a process of its own.
    RunningLab lab(dir.path(), c.flags);
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    agent::http::Request login;
    login.method = agent::http::Method::kPost;
    login.url = lab.address("vcenter") + "/api/session";
    login.basic_auth = agent::http::BasicAuth{"administrator@vsphere.local", "lab-vcenter-password"};
    auto session = client.value().send(login);
    ASSERT_TRUE(session.ok());
    // The session answer is a bare JSON string; parsing it removes the quotes, which must not end
    // up in the header.
    const std::string id = nlohmann::json::parse(session.value().body).get<std::string>();
    const auto answer = get(client.value(), lab.address("vcenter") + "/api/vcenter/vm" + c.query,
                            {{"vmware-api-session-id", id}});
    EXPECT_EQ(c.status, answer.status);
    if (c.status != 200) {
      EXPECT_EQ(kRefusal, answer.body);
      continue;
    }
    const auto list = nlohmann::json::parse(answer.body);
    ASSERT_EQ(c.machines, list.size());
    // front() and back() need at least one element, so the empty list stops here.
    if (c.machines == 0) continue;
    EXPECT_EQ(c.first, list.front()["vm"]);
    EXPECT_EQ(c.last, list.back()["vm"]);
  }
}

// 3073 is one more than three hosts can carry (3 * 1024 = 3072). The lab exits before it prints
// "ready", so the test drives a plain Process and not RunningLab, and reads the message from the
// error output.
TEST(Lab, RefusesMoreMachinesThanItsHostsCanCarry) {
  TempDir dir;
  Process lab(lab_options(dir.path(), {"--vcenter-vms", "3073", "--vcenter-hosts", "3"}));
  EXPECT_EQ(2, lab.wait());
  EXPECT_EQ(
      "halvix-lab: 3073 machines need at least 4 hosts (--vcenter-hosts): one host carries at "
      "most 1024\n(see --help)\n",
      read_text(dir.path() / "lab.err"));
}

// A stop that comes while a large inventory is still being built is kept, not lost: the lab
// comes up, reports and ends.
TEST(Lab, StopSentDuringStartUpEndsIt) {
  TempDir dir;
  Process lab(lab_options(dir.path(), {"--snipeit-assets", "100000", "--threads", "2"}));
  // The pause has to fall between two events: the lab must already have blocked SIGTERM, or the
  // signal's default action would kill it, and it should still be building its 100000 assets.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lab.signal(SIGTERM);
  // The signal is acted on only after start-up has finished, so the wait must cover the rest of
  // the build as well.
  EXPECT_EQ(0, lab.wait(std::chrono::seconds(60)));
  // "ready" directly followed by the summary shows that start-up ran to its end before the stop
  // was taken.
  EXPECT_NE(std::string::npos,
            read_text(dir.path() / "lab.out").find("ready\nsummary heartbeats=0 batches=0"));
}

}  // namespace
