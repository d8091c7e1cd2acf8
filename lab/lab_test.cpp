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

// Returns the first header whose name matches exactly, so names must be spelled in the case the
// client stores them; the tests here pass lower case. "(none)" keeps a missing header apart from
// one sent with an empty value.
std::string header(const agent::http::Response& response, const std::string& name) {
  for (const agent::http::Header& h : response.headers) {
    if (h.name == name) return h.value;
  }
  return "(none)";
}

// Sends one GET and passes on an answer of whatever status. A transport failure is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value; the caller then gets a
// default Response, so its own checks still run. Use it only where an answer is expected.
agent::http::Response get(agent::http::HttpClient& client, const std::string& url,
                          std::vector<agent::http::Header> headers) {
  agent::http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  auto response = client.send(request);
  EXPECT_TRUE(response.ok()) << response.error().chain();
  return response.ok() ? std::move(response.value()) : agent::http::Response{};
}

// Logs in and returns the new session's id. The server sends the id as a JSON string, so it is
// parsed to take the quotes off before it can go into a header. A failed login is recorded and
// yields an empty id, and the requests that follow go on with that.
std::string vcenter_session(agent::http::HttpClient& client, const RunningLab& lab) {
  agent::http::Request login;
  login.method = agent::http::Method::kPost;
  login.url = lab.address("vcenter") + "/api/session";
  login.basic_auth = agent::http::BasicAuth{"administrator@vsphere.local", "lab-vcenter-password"};
  auto session = client.send(login);
  EXPECT_TRUE(session.ok());
  return session.ok() ? nlohmann::json::parse(session.value().body).get<std::string>() : "";
}

// Runs the collector against the lab, then looks at one raw page, a refused token and the closing
// report. The order matters to the end of the test, because the last line of the report counts the
// requests sent before it.
TEST(Lab, ServesInventoriesAndReportsWhatItReceived) {
  // Declared before the lab, so it is destroyed after it: the directory outlives the process that
  // writes its output there.
  TempDir dir;
  RunningLab lab(dir.path(),
                 {"--threads", "2", "--snipeit-assets", "1200", "--snipeit-token", "t0k"});
  ASSERT_TRUE(lab.ready());
  EXPECT_TRUE(lab.address("snipeit").starts_with("http://127.0.0.1:"));

  // The base URL ends in a slash here, unlike the addresses used for the hand-made requests, so
  // this also covers how the collector joins such an address with its path.
  agent::config::SnipeITCollectorConfig section{lab.address("snipeit") + "/", "t0k", "default"};
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  auto records = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_TRUE(records.ok()) << records.error().chain();
  ASSERT_EQ(1200u, records.value().size());
  // Ids run from 1 to 1200, so the first and last record together with the count show that the
  // pages were joined in ascending order.
  EXPECT_EQ("1", records.value().front().source_record_id);
  EXPECT_EQ("1200", records.value().back().source_record_id);

  // By default the pages are written as Snipe-IT's PHP writes them: slashes and every
  // character outside ASCII escaped, and the records hold the characters themselves.
  agent::http::Request page;
  // Offset 4 in ascending id order skips assets 1 to 4, so the page starts at id 5, whose image
  // name holds 0000005.
  page.url = lab.address("snipeit") + "/api/v1/hardware?limit=2&offset=4&sort=id&order=asc";
  page.headers = {{"authorization", "Bearer t0k"}};
  auto answer = client.value().send(page);
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  const std::string& body = answer.value().body;
  EXPECT_TRUE(body.starts_with(R"({"total":1200,"rows":[{"id":5,)")) << body;
  EXPECT_NE(std::string::npos,
            body.find(R"("image":"https:\/\/snipeit.lab.example\/uploads\/assets\/0000005-)"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\\u")) << body;
  // The cast is needed because plain char may be signed: a byte such as 0xC3 would then be
  // negative and pass the comparison. ASSERT stops at the first bad byte instead of printing the
  // whole body for each one.
  for (const char c : body) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << body;
  EXPECT_NE(std::string::npos,
            records.value()[4].payload_json.view().find(
                R"("image":"https://snipeit.lab.example/uploads/assets/0000005-)"));

  // The collector above was built from the section as it was then; a new one is built here to pick
  // up the changed token.
  section.api_token = "wrong";
  auto refused = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("Snipe-IT returned error status", refused.error().context());

  // The report is read only after the process has ended, so its closing lines are complete.
  lab.process().signal(SIGTERM);
  EXPECT_EQ(0, lab.process().wait());
  const std::string output = lab.output();
  // 6 is the length of "ready\n", so the comparison starts at the summary and covers all the
  // output after it. The five requests are three by the collector (1200 rows at 500 a page: 500,
  // 500 and 200), the hand-made page and the refused one.
  EXPECT_EQ("summary heartbeats=0 batches=0 records=0 bytes=0\n"
            "limits snipeit-rate=120/60 snipeit-max-results=500 vcenter-list-limit=4000 "
            "vcenter-list-status=500\n"
            "releases snipeit=8 proxmox=8\n"
            "requests snipeit=5\n",
            output.substr(output.find("ready\n") + 6));
}

// Snipe-IT's throttle as its framework ships it: a window opened by the first request, the
// budget counted down in headers, then 429s; unauthenticated requests uncounted. Snipe-IT 8
// names the wait until the window closes on every answer; 6 names none, not even on a 429.
TEST(Lab, ThrottlesEachTokenAsSnipeitDoes) {
  for (const char* release : {"8", "6"}) {
    SCOPED_TRACE(release);
    TempDir dir;
    RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "10", "--snipeit-rate",
                                "2/60", "--snipeit-release", release});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const std::string page = lab.address("snipeit") + "/api/v1/hardware?limit=5&offset=0";
    const agent::http::Header token{"authorization", "Bearer lab-snipeit-token"};

    // Sent before the counted requests: had it used up budget, the first step below would find 0
    // remaining instead of 1.
    EXPECT_EQ(401, get(client.value(), page, {{"authorization", "Bearer other"}}).status);
    struct Step {
      int status;
      std::string remaining;
    };
    // A budget of 2 leaves 1 after the first answer and 0 after the second. The refusals that
    // follow stay at 0 rather than going below it.
    const Step steps[] = {{200, "1"}, {200, "0"}, {429, "0"}, {429, "0"}};
    const auto unix_now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    // The window opens at the first counted request: every wait is what is left of its minute
    // when answered, however slowly the requests go.
    const long long opened = unix_now();
    // The clock is read on both sides of each request, because the server works out its times
    // somewhere between the two readings.
    for (const Step& step : steps) {
      SCOPED_TRACE(step.status);
      const long long before = unix_now();
      const auto answer = get(client.value(), page, {token});
      const long long after = unix_now();
      EXPECT_EQ(step.status, answer.status);
      EXPECT_EQ("2", header(answer, "x-ratelimit-limit"));
      EXPECT_EQ(step.remaining, header(answer, "x-ratelimit-remaining"));
      // Made into a std::string so that the text is compared; two const char pointers would be
      // compared by address.
      if (std::string(release) == "6") {
        for (const char* name :
             {"retry-after", "x-ratelimit-reset", "x-ratelimit-reset-timestamp"}) {
          EXPECT_EQ("(none)", header(answer, name)) << name;
        }
        // Release 6 puts the status number itself in `messages`, where release 8 writes a
        // sentence.
        if (step.status == 429) {
          EXPECT_EQ(R"({"status":"error","messages":429,"payload":null})", answer.body);
        }
        // Goes on before the conversions below: std::stoi throws on the "(none)" that a missing
        // header gives.
        continue;
      }
      const std::string wait = header(answer, "retry-after");
      const int seconds = std::stoi(wait);
      // The wait shrinks as the window runs down. With the window opened at second 100 and an
      // answer in by 103, anything from 56 to 60 is accepted: 60 - 3, less one second for clocks
      // cut to whole seconds.
      EXPECT_TRUE(seconds >= 60 - (after - opened) - 1 && seconds <= 60) << wait;
      EXPECT_EQ(wait, header(answer, "x-ratelimit-reset"));
      const long long reset = std::stoll(header(answer, "x-ratelimit-reset-timestamp"));
      // The timestamp must name the moment the wait ends. For a request between seconds 102 and
      // 103 with a wait of 57, it must lie from 158 to 161, one second of rounding being allowed
      // at each end.
      EXPECT_TRUE(reset >= before + seconds - 1 && reset <= after + seconds + 1) << reset;
      if (step.status == 200) {
        // `total` counts the assets, not the rows of the page, so it is 10 although the limit is
        // 5.
        EXPECT_EQ(10u, nlohmann::json::parse(answer.body)["total"]);
        continue;
      }
      // The wait taken from the header is built into the expected body twice, once in the sentence
      // and once as a number, so header and body have to agree.
      EXPECT_EQ(R"({"status":"error","messages":"Too many requests. Try again in )" + wait +
                    R"( seconds.","status_code":429,"retryAfter":)" + wait + "}",
                answer.body);
    }
  }
}

// The hardware list as AssetsController answers it: newest first unless sort=id, any order but
// "asc" descending, `limit` capped at MAX_RESULTS, an offset past the total clamped to it.
// Assets created in one second (ids 1-8, 9-16, 17-20 here) come in another order on every
// other page, so the default order pages 17 twice and never 20.
TEST(Lab, PagesTheHardwareListAsSnipeitDoes) {
  // The throttle is off, so the number of cases cannot bring on a 429. A maximum of 5 rows is
  // small enough for the 20 assets to show the cap.
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "20", "--snipeit-rate", "0",
                              "--snipeit-max-results", "5"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  struct Case {
    std::string query;
    std::vector<int> ids;
  };
  // In the default order the seconds come newest first: 17-20, 9-16, 1-8. Pages at offsets 0 and 6
  // list the ids within a second upwards, so row 6 is 11, after 17-20, 9 and 10. The page at
  // offset 3 lists them downwards: 20, 19 and 18 are skipped and 17, 16, 15 follow. A sort by name
  // gives the same page as no sort, and a limit of 0 gives the maximum, 5.
  const Case cases[] = {
      {"limit=3&offset=0&sort=id&order=asc", {1, 2, 3}},
      {"limit=3&offset=3&sort=id&order=asc", {4, 5, 6}},
      {"limit=3&offset=0&sort=id&order=desc", {20, 19, 18}},
      {"limit=3&offset=0&sort=id", {20, 19, 18}},
      {"limit=0&offset=0&sort=id&order=asc", {1, 2, 3, 4, 5}},
      {"limit=9&offset=0&sort=id&order=asc", {1, 2, 3, 4, 5}},
      {"offset=18&sort=id&order=asc", {19, 20}},
      {"limit=3&offset=25&sort=id&order=asc", {}},
      {"limit=3&offset=0", {17, 18, 19}},
      {"limit=3&offset=3", {17, 16, 15}},
      {"limit=3&offset=3&sort=name", {17, 16, 15}},
      {"limit=3&offset=6", {11, 12, 13}},
      {"limit=3&offset=0&order=asc", {8, 7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto answer = get(client.value(), lab.address("snipeit") + "/api/v1/hardware?" + c.query,
                            {{"authorization", "Bearer lab-snipeit-token"}});
    // Ends the test on another status, before the body is read as a page of rows.
    ASSERT_EQ(200, answer.status);
    const auto page = nlohmann::json::parse(answer.body);
    // The total stays 20 on the empty page past the end as well.
    EXPECT_EQ(20u, page["total"]);
    std::vector<int> ids;
    for (const auto& row : page["rows"]) ids.push_back(row["id"].get<int>());
    // Comparing whole vectors checks the order and the number of rows together.
    EXPECT_EQ(c.ids, ids);
  }
  const auto refused = get(client.value(), lab.address("snipeit") + "/api/v1/hardware",
                           {{"authorization", "Bearer wrong"}});
  EXPECT_EQ(401, refused.status);
  EXPECT_EQ(R"({"error":"Unauthorized or unauthenticated."})", refused.body);
  // Sent with the accepted token, so what is refused here is the path and not the caller.
  const auto missing = get(client.value(), lab.address("snipeit") + "/api/v1/nothing",
                           {{"authorization", "Bearer lab-snipeit-token"}});
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ(R"({"status":"error","messages":"404 endpoint not found","payload":null})",
            missing.body);
}

// An asset created while a listing goes on is the newest: first in the default order, last by id.
TEST(Lab, CreatesAnAssetDuringAListingWhenAsked) {
  // The new asset appears once one listing request has been answered, so the order of the requests
  // below is part of the test.
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "20", "--snipeit-rate", "0",
                              "--snipeit-asset-created-after", "1"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  // Each call sends a request of its own and so counts towards the point at which the asset is
  // created.
  const auto page = [&](const std::string& query) {
    const auto answer = get(client.value(), lab.address("snipeit") + "/api/v1/hardware?" + query,
                            {{"authorization", "Bearer lab-snipeit-token"}});
    return nlohmann::json::parse(answer.body);
  };
  // Has to come first: this is the one answer that still counts 20 assets.
  EXPECT_EQ(20u, page("limit=1")["total"]);
  const auto newest = page("limit=1");
  EXPECT_EQ(21u, newest["total"]);
  EXPECT_EQ(21, newest["rows"][0]["id"]);
  // Offset 20 skips the original 20 rows and finds the new one as row 21; before it existed, the
  // same page would have been empty.
  EXPECT_EQ(21, page("limit=1&offset=20&sort=id&order=asc")["rows"][0]["id"]);
}

// Snipe-IT behind a rewrite that drops the query string, or ignoring `offset`: the same page
// for every offset; in the first case the server's own order, newest first (ids 1193-1200
// share the newest second, then 1185-1192 the one before).
TEST(Lab, ServesSnipeitPagesThatIgnoreTheQueryWhenAsked) {
  // `first_ids` is only the start of the expected page, while `rows` is its full length. Without
  // its query the server falls back to its maximum of 500 rows; with only the offset ignored, the
  // limit of 3 still holds, even for offset 5000 of 1200 assets.
  struct Case {
    std::string fault;
    std::string query;
    std::vector<int> first_ids;
    size_t rows;
  };
  const Case cases[] = {
      {"snipeit:noquery",
       "limit=3&offset=600&sort=id&order=asc",
       {1193, 1194, 1195, 1196, 1197, 1198, 1199, 1200, 1185},
       500},
      {"snipeit:nooffset", "limit=3&offset=600&sort=id&order=asc", {1, 2, 3}, 3},
      {"snipeit:nooffset", "limit=3&offset=5000&sort=id&order=asc", {1, 2, 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + " " + c.query);
    // Faults are given on the command line, so each case needs a lab of its own.
    TempDir dir;
    RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-rate", "0", "--fault", c.fault});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const auto answer = get(client.value(), lab.address("snipeit") + "/api/v1/hardware?" + c.query,
                            {{"authorization", "Bearer lab-snipeit-token"}});
    ASSERT_EQ(200, answer.status);
    const auto page = nlohmann::json::parse(answer.body);
    EXPECT_EQ(1200u, page["total"]);
    // ASSERT, because the loop below indexes the rows up to the length of `first_ids`.
    ASSERT_EQ(c.rows, page["rows"].size());
    std::vector<int> ids;
    for (size_t i = 0; i < c.first_ids.size(); ++i) ids.push_back(page["rows"][i]["id"].get<int>());
    EXPECT_EQ(c.first_ids, ids);
  }
}

// Answers that are no JSON at status 200: Snipe-IT's sign-in page after its redirect, and a PHP
// notice in front of the page, both with PHP's default content type.
TEST(Lab, ServesSnipeitLoginPagesAndPhpNoticesWhenAsked) {
  // Both faults arrive with status 200, so the content type and the body are what tell them from a
  // proper page.
  for (const char* fault : {"snipeit:login", "snipeit:notice"}) {
    SCOPED_TRACE(fault);
    TempDir dir;
    RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "2", "--fault", fault});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const std::string page = lab.address("snipeit") + "/api/v1/hardware?limit=500&offset=0";
    // The client follows the redirect by itself, so for the login fault this is already the answer
    // of the page it led to.
    const auto answer = get(client.value(), page, {{"authorization", "Bearer lab-snipeit-token"}});
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("text/html; charset=UTF-8", header(answer, "content-type"));
    if (std::string(fault) == "snipeit:login") {
      // `url` is where the answer came from in the end, which shows that the redirect was
      // followed; for the notice below it is still the address asked for.
      EXPECT_EQ(lab.address("snipeit") + "/login", answer.url);
      EXPECT_TRUE(answer.body.starts_with("<!DOCTYPE html>\n")) << answer.body;
      EXPECT_NE(std::string::npos, answer.body.find("<title>Snipe-IT Asset Management :: Login"));
      continue;
    }
    EXPECT_EQ(page, answer.url);
    const std::string notice = "<br />\n<b>Notice</b>:  Undefined index: HTTP_X_FORWARDED_PROTO in "
                               "<b>/var/www/snipeit/config/app.php</b> on line <b>117</b><br />\n";
    ASSERT_TRUE(answer.body.starts_with(notice)) << answer.body;
    // What follows the notice is the undamaged page: cut off the prefix and it parses, with both
    // assets counted.
    EXPECT_EQ(2u, nlohmann::json::parse(answer.body.substr(notice.size()))["total"]);
  }
}

// A session that ends in the middle of a listing: the request that found it ended and every
// later one of that session are answered 401 with vCenter's document; a new session works.
TEST(Lab, EndsVcenterSessionsWhenAsked) {
  // With after=1 and times=1 the fault lets the first detail request through and strikes only the
  // second. The refusals after that one come from the ended session, not from the fault.
  constexpr const char* kUnauthenticated =
      R"({"error_type":"UNAUTHENTICATED","messages":[{"args":[],"default_message":"Authentication required.","id":"com.vmware.vapi.endpoint.method.authentication.required"}]})";
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2", "--vcenter-vms", "3", "--vcenter-hosts", "1",
                              "--fault", "vcenter-vm-detail:expire,after=1,times=1"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  const std::string base = lab.address("vcenter");
  const std::string id = vcenter_session(client.value(), lab);
  const agent::http::Header session{"vmware-api-session-id", id};
  // Uses up the one detail request that is answered normally, so the next one, for vm-1002, ends
  // the session.
  EXPECT_EQ(200, get(client.value(), base + "/api/vcenter/vm/vm-1001", {session}).status);
  // vm-1002 must stay first, as it triggers the fault. The host and machine lists are other
  // endpoints, which the fault does not name, so their 401 shows that the whole session is gone.
  for (const char* path : {"/api/vcenter/vm/vm-1002", "/api/vcenter/vm/vm-1003",
                           "/api/vcenter/host", "/api/vcenter/vm"}) {
    SCOPED_TRACE(path);
    const auto refused = get(client.value(), base + path, {session});
    EXPECT_EQ(401, refused.status);
    EXPECT_EQ(kUnauthenticated, refused.body);
  }
  // The login comes after the refusals. vm-1002, refused before, is now answered: the one harmed
  // request has been spent and the new session is not touched by the old one's end.
  const agent::http::Header fresh{"vmware-api-session-id", vcenter_session(client.value(), lab)};
  EXPECT_EQ(200, get(client.value(), base + "/api/vcenter/vm/vm-1002", {fresh}).status);
}

// An answer from a reverse proxy whose upstream failed: nginx's HTML page in front of Proxmox
// VE, vCenter's own proxy's plain text while the API endpoint restarts; and the error
// documents vCenter answers an unauthorised request with.
TEST(Lab, AnswersAsAProxyOrWithVcentersErrorDocumentsWhenAsked) {
  // `server` is the name the lab's address is looked up by. Plain `proxy` means 502, and a value
  // replaces it; the page shows the status twice, in its title and its heading. The last case uses
  // `status` instead, which brings the server's own JSON error.
  struct Case {
    std::string fault;
    std::string server, path;
    int status;
    std::string type, body;
  };
  const Case cases[] = {
      {"proxmox-qemu:proxy", "proxmox", "/api2/json/nodes/pve01/qemu", 502, "text/html",
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
       "Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n"},
      {"proxmox-lxc:proxy=504", "proxmox", "/api2/json/nodes/pve01/lxc", 504, "text/html",
       "<html>\r\n<head><title>504 Gateway Time-out</title></head>\r\n<body>\r\n<center><h1>504 "
       "Gateway Time-out</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n"},
      {"vcenter-vm-detail:proxy=503", "vcenter", "/api/vcenter/vm/vm-1001", 503, "text/plain",
       "503 Service Unavailable (Failed to connect to endpoint: "
       "[N7Vmacore4Http16LocalServiceSpecE:0x00007f2c44a1d3b0] _serverNamespace = /api "
       "action = Allow _port = 12346)"},
      {"vcenter-host:status=403", "vcenter", "/api/vcenter/host", 403, "application/json",
       R"({"error_type":"UNAUTHORIZED","messages":[{"args":[],"default_message":"Unable to authorize user","id":"vapi.security.authorization.invalid"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    RunningLab lab(dir.path(), {"--threads", "2", "--proxmox-nodes", "1", "--vcenter-vms", "1",
                                "--vcenter-hosts", "1", "--fault", c.fault});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    std::vector<agent::http::Header> headers = {
        {"authorization", "PVEAPIToken=agent@pve!halvix=lab-proxmox-secret"}};
    // The faults name the detail and host endpoints and not the session endpoint, so the login
    // still works and only the request under test is bent.
    if (c.server == "vcenter") {
      headers = {{"vmware-api-session-id", vcenter_session(client.value(), lab)}};
    }
    const auto answer = get(client.value(), lab.address(c.server) + c.path, headers);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.type, header(answer, "content-type"));
    EXPECT_EQ(c.body, answer.body);
  }
}

// Proxmox VE's releases write `vmid` as they did; an offline node is listed by state alone
// and its guest lists answer 595 with nothing; a token it does not accept gets an empty 401.
TEST(Lab, PlaysProxmoxReleasesAndOfflineNodes) {
  // The expected ids are JSON text, so 600 is a number and "600" with its quotes is a string:
  // release 8 writes numbers for both kinds of guest, 7 strings for containers only, and 6 strings
  // for both.
  struct Case {
    std::string release;
    std::string qemu_vmid, lxc_vmid;
  };
  const Case cases[] = {{"8", "100", "600"},
                        {"7", "100", R"("600")"},
                        {"6", R"("100")", R"("600")"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    TempDir dir;
    // With one of two nodes offline, it is the last one, pve02, that goes down; pve01 still lists
    // its guests.
    RunningLab lab(dir.path(), {"--threads", "2", "--proxmox-nodes", "2", "--proxmox-release",
                                c.release, "--proxmox-offline-nodes", "1"});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const agent::http::Header token{"authorization",
                                    "PVEAPIToken=agent@pve!halvix=lab-proxmox-secret"};
    const std::string base = lab.address("proxmox") + "/api2/json/nodes";
    // `auto` copies the member out of the parsed document, which is a temporary; a reference to it
    // would dangle after this statement.
    const auto nodes = nlohmann::json::parse(get(client.value(), base, {token}).body)["data"];
    ASSERT_EQ(2u, nodes.size());
    EXPECT_EQ("online", nodes[0]["status"]);
    // dump() writes members in alphabetical order, whatever order the server used. Comparing the
    // whole text also shows that an offline node carries no members beyond these four.
    EXPECT_EQ(R"({"id":"node/pve02","node":"pve02","status":"offline","type":"node"})",
              nodes[1].dump());
    // dump() keeps the JSON type visible, which reading the id as a number or a string would not.
    const auto first = [&](const std::string& kind) {
      return nlohmann::json::parse(
                 get(client.value(), base + "/pve01/" + kind, {token}).body)["data"][0]["vmid"]
          .dump();
    };
    EXPECT_EQ(c.qemu_vmid, first("qemu"));
    EXPECT_EQ(c.lxc_vmid, first("lxc"));
    for (const char* kind : {"qemu", "lxc"}) {
      const auto offline = get(client.value(), base + "/pve02/" + kind, {token});
      EXPECT_EQ(595, offline.status);
      EXPECT_EQ("", offline.body);
    }
  }
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2"});
  ASSERT_TRUE(lab.ready());
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  const auto refused = get(client.value(), lab.address("proxmox") + "/api2/json/nodes",
                           {{"authorization", "PVEAPIToken=agent@pve!halvix=wrong"}});
  EXPECT_EQ(401, refused.status);
  EXPECT_EQ("", refused.body);
}

// 130 requests are more than the default budget of 120 in 60 seconds, so a throttle left on would
// show up as a 429 when they go through within one window.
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
    // With the throttle off the budget headers are left out altogether, not sent with some large
    // number.
    ASSERT_EQ("(none)", header(answer, "x-ratelimit-remaining"));
  }
  lab.process().signal(SIGTERM);
  EXPECT_EQ(0, lab.process().wait());
  EXPECT_NE(std::string::npos,
            lab.output().find("\nlimits snipeit-rate=off snipeit-max-results=500 "
                              "vcenter-list-limit=4000 vcenter-list-status=500\n"));
}

// A listing without end: one row a page, whatever the limit, the row after the offset, and a
// `total` the listing never reaches. A stalled request is held until its client hangs up.
TEST(Lab, ListsWithoutEndAndStallsWhenSwitched) {
  // Two faults on two different endpoints live in one lab, since neither affects the other.
  TempDir dir;
  RunningLab lab(dir.path(), {"--threads", "2", "--snipeit-assets", "3", "--snipeit-rate", "0",
                              "--fault", "snipeit:endless", "--fault", "proxmox-nodes:stall"});
  ASSERT_TRUE(lab.ready());
  agent::http::ClientOptions options;
  // This timeout is what ends the stalled request, and it holds for the listing requests as well,
  // so those must be answered within it.
  options.timeout = std::chrono::milliseconds(300);
  auto client = agent::http::HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  // The lab has three assets, yet offset 5000 still gives a row, id 5001. The row id is the offset
  // plus one throughout, and the limit of 500 is ignored.
  for (const int offset : {0, 2, 5000}) {
    SCOPED_TRACE(offset);
    const auto answer = get(client.value(),
                            lab.address("snipeit") + "/api/v1/hardware?limit=500&offset=" +
                                std::to_string(offset) + "&sort=id&order=asc",
                            {{"authorization", "Bearer lab-snipeit-token"}});
    const auto page = nlohmann::json::parse(answer.body);
    EXPECT_EQ(4294967295u, page["total"].get<uint64_t>());
    ASSERT_EQ(1u, page["rows"].size());
    EXPECT_EQ(offset + 1, page["rows"][0]["id"].get<int>());
  }
  // Sent directly rather than through get(), which would record the missing answer as a failure.
  agent::http::Request nodes;
  nodes.url = lab.address("proxmox") + "/api2/json/nodes";
  const auto stalled = client->send(nodes);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(agent::ErrorKind::kTimeOut, stalled.error().kind());
  // The stalled handler let go when the client hung up: the lab ends at once.
  lab.process().signal(SIGTERM);
  // The 20 seconds are well below the 90 an idle kept-alive connection may take to time out, so a
  // shutdown that waited for one would fail here.
  EXPECT_EQ(0, lab.process().wait(std::chrono::seconds(20)));
}

// vCenter's list cap, and the `hosts` filter that gets under it: machines are dealt out over
// the hosts in turn, so host-11 of five holds machines 2, 7, 12, ... (vm-1002, vm-1007, ...).
TEST(Lab, RefusesLongMachineListsAsVcenterDoes) {
  // The document is the same whichever status the lab is told to refuse with, so one text serves
  // the 400 and the 500 cases.
  constexpr const char* kRefusal =
      R"({"error_type":"UNABLE_TO_ALLOCATE_RESOURCE","messages":[{"args":[],"default_message":"Too many virtual machines. Add more filter criteria to reduce the number.","id":"com.vmware.api.vcenter.vm.too_many_matches"}]})";
  struct Case {
    std::vector<std::string> flags;
    std::string query;
    int status;
    size_t machines;  // when listed
    std::string first, last;
  };
  // 4500 machines are over the default cap of 4000 but within what five hosts may carry (5 x 1024
  // = 5120), so the lab agrees to start. Each host gets 900 of them.
  const std::vector<std::string> base = {"--threads",       "2", "--vcenter-vms", "4500",
                                         "--vcenter-hosts", "5"};
  // Takes its argument by value and puts the common flags in front, leaving `base` unchanged for
  // the next case.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  // The cap is inclusive: 4500 machines pass a limit of 4500, and 900 fail one of 899. A limit of
  // 0 turns it off. It applies to what the filter leaves, so naming all five hosts is refused
  // again. Machine 4497 is the last on host-11 (4497 mod 5 is 2), hence vm-5497. An unknown host
  // gives an empty list, not an error.
  const Case cases[] = {
      {with({}), "", 500, 0, "", ""},
      {with({"--vcenter-list-status", "400"}), "", 400, 0, "", ""},
      {with({"--vcenter-list-limit", "0"}), "", 200, 4500, "vm-1001", "vm-5500"},
      {with({"--vcenter-list-limit", "4500"}), "", 200, 4500, "vm-1001", "vm-5500"},
      {with({}), "?hosts=host-11", 200, 900, "vm-1002", "vm-5497"},
      {with({}), "?hosts=host-10&hosts=host-14", 200, 1800, "vm-1001", "vm-5500"},
      {with({}), "?hosts=host-10&hosts=host-11&hosts=host-12&hosts=host-13&hosts=host-14", 500, 0,
       "", ""},
      {with({"--vcenter-list-limit", "899"}), "?hosts=host-11", 500, 0, "", ""},
      {with({}), "?hosts=host-99", 200, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& flag : c.flags) name += flag + " ";
    SCOPED_TRACE(name + c.query);
    TempDir dir;
    RunningLab lab(dir.path(), c.flags);
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const std::string id = vcenter_session(client.value(), lab);
    const auto answer = get(client.value(), lab.address("vcenter") + "/api/vcenter/vm" + c.query,
                            {{"vmware-api-session-id", id}});
    EXPECT_EQ(c.status, answer.status);
    if (c.status != 200) {
      EXPECT_EQ(kRefusal, answer.body);
      continue;
    }
    const auto list = nlohmann::json::parse(answer.body);
    ASSERT_EQ(c.machines, list.size());
    // front() and back() must not be called on an empty array, and an empty list has no ids to
    // compare.
    if (c.machines == 0) continue;
    EXPECT_EQ(c.first, list.front()["vm"]);
    EXPECT_EQ(c.last, list.back()["vm"]);
  }
}

// An empty `body` in a case stands for "count the hosts instead": the normal listing is checked by
// its length, the other two by their exact text.
TEST(Lab, ServesTheHostListAsSwitched) {
  struct Case {
    std::string list;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"listed", 200, ""},
      {"empty", 200, "[]"},
      {"refused", 500,
       R"({"error_type":"SERVICE_UNAVAILABLE","messages":[{"args":[],"default_message":"The inventory service is not available.","id":"com.vmware.vapi.std.errors.service_unavailable"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TempDir dir;
    RunningLab lab(dir.path(),
                   {"--threads", "2", "--vcenter-hosts", "2", "--vcenter-host-list", c.list});
    ASSERT_TRUE(lab.ready());
    auto client = agent::http::HttpClient::create();
    ASSERT_TRUE(client.ok());
    const std::string id = vcenter_session(client.value(), lab);
    const auto answer = get(client.value(), lab.address("vcenter") + "/api/vcenter/host",
                            {{"vmware-api-session-id", id}});
    EXPECT_EQ(c.status, answer.status);
    if (c.body.empty()) {
      EXPECT_EQ(2u, nlohmann::json::parse(answer.body).size());
    } else {
      EXPECT_EQ(c.body, answer.body);
    }
  }
}

// 3073 is one more than three hosts carry (3 x 1024 = 3072), the smallest number that must be
// refused, and rounding 3073 / 1024 up gives the 4 in the message. Process is used directly
// because this lab ends with status 2 and never becomes ready to serve.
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
  // Started as a plain Process, since waiting for the lab to be ready would let the moment pass.
  // The 100000 assets make the build long enough for the signal to land in it.
  TempDir dir;
  Process lab(lab_options(dir.path(), {"--snipeit-assets", "100000", "--threads", "2"}));
  // The pause has to outlast the setting up of the lab's own handling of SIGTERM, whose default
  // action would kill the process instead of giving exit status 0, and still end before the
  // inventory is built.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lab.signal(SIGTERM);
  EXPECT_EQ(0, lab.wait(std::chrono::seconds(60)));
  // "ready" directly followed by the summary shows that start-up was completed and that the stop
  // took effect right after it.
  EXPECT_NE(std::string::npos,
            read_text(dir.path() / "lab.out").find("ready\nsummary heartbeats=0 batches=0"));
}

}  // namespace
