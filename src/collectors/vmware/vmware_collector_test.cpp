#include "collectors/vmware/vmware_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "http_test_server.h"
#include "test_client.h"

namespace agent::collectors {
namespace {

using agent::testing::by_method_and_target;
using agent::testing::make_client;
using agent::testing::no_answer;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

config::VMwareCollectorConfig section(const std::string& url) {
  // "pässwörd" in UTF-8: Basic authentication encodes these bytes.
  return {
      .url = url, .username = "admin@vsphere.local", .password = "p\xC3\xA4ss", .instance = "v"};
}

// Answers by method and target ("GET /api/vcenter/vm"); anything not listed gets vCenter's 404.
TestServer routes(std::map<std::string, TestReply> table) {
  return by_method_and_target(std::move(table), reply(404, R"({"error_type":"NOT_FOUND"})"));
}

// Request targets in order, repeats of one target folded (libcurl may resend a request whose
// reused connection closed without an answer).
std::vector<std::string> targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& request : server.requests()) {
    out.push_back(request.method + " " + request.target);
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const std::string kEmpty = "Server returned nothing (no headers, no data): Empty reply from server";
// A kept-alive connection that dies before any answer: the client does not send again.
const std::string kDied = "connection closed before any answer";

TEST(VMwareCollector, CollectsMachineDetailsThenHosts) {
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("sess-1")")},
      {"GET /api/vcenter/vm",
       reply(200,
             R"([{"vm":"vm-1","name":"a"},{"name":"no id"},{"vm":"a/b?c#d%2F"},{"vm":".."}])")},
      {"GET /api/vcenter/vm/vm-1", reply(200, R"({"name":"a","cpu":{"count":2},"boot":1})")},
      {"GET /api/vcenter/vm/unknown", reply(404, R"({"error_type":"NOT_FOUND"})")},
      {"GET /api/vcenter/vm/a%2Fb%3Fc%23d%252F", reply(200, "[1]")},
      {"GET /api/vcenter/vm/%2E%2E", no_answer()},
      {"GET /api/vcenter/host", reply(200, R"([{"host":"host-1","name":"esx"},{"name":"x"}])")},
  });
  const auto config = section(server.url("/"));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  const std::vector<std::vector<std::string>> want = {
      {"vm-1", "vm", R"({"boot":1,"cpu":{"count":2},"name":"a"})"},
      {"unknown", "vm", R"({"error_type":"NOT_FOUND"})"},
      {"a/b?c#d%2F", "vm", "[1]"},
      {"host-1", "host", R"({"host":"host-1","name":"esx"})"},
      {"unknown", "host", R"({"name":"x"})"},
  };
  std::vector<std::vector<std::string>> got;
  for (const auto& r : records.value())
    got.push_back({r.source_record_id, r.record_type, r.payload_json.str()});
  EXPECT_EQ(want, got);
  EXPECT_EQ((std::vector<std::string>{"POST /api/session", "GET /api/vcenter/vm",
                                      "GET /api/vcenter/vm/vm-1", "GET /api/vcenter/vm/unknown",
                                      "GET /api/vcenter/vm/a%2Fb%3Fc%23d%252F",
                                      "GET /api/vcenter/vm/%2E%2E", "GET /api/vcenter/host"}),
            targets(server));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const auto requests = server.requests();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((Headers{{"host", host},
                     {"authorization", "Basic YWRtaW5AdnNwaGVyZS5sb2NhbDpww6Rzcw=="},
                     {"accept", "application/json"},
                     {"content-length", "0"}}),
            requests[0].headers);
  EXPECT_EQ("", requests[0].body);
  for (size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].target);
    EXPECT_EQ((Headers{{"host", host},
                       {"accept", "application/json"},
                       {"vmware-api-session-id", "sess-1"}}),
              requests[i].headers);
  }
  EXPECT_EQ(std::vector<std::string>{" WARN halvix_agent::collectors::vmware: Failed to fetch VM "
                                     "detail for ..: error sending request for url (" +
                                     server.url("/api/vcenter/vm/%2E%2E") + "): " + kDied},
            capture.lines());
}

TEST(VMwareCollector, SessionAndMachineListFailuresFailTheCollector) {
  struct Case {
    std::map<std::string, TestReply> table;
    std::string chain;  // {session} and {list} stand for the two URLs
    size_t requests;
  };
  const Case cases[] = {
      {{{"POST /api/session", reply(201, R"({"value":"s"})")}},
       "Failed to parse vCenter session response: invalid type: expected a string",
       1},
      {{{"POST /api/session", reply(201, R"("s" "t")")}},
       "Failed to parse vCenter session response: parse error at line 1, column 7: syntax error "
       "while parsing value - unexpected "
       "string literal; expected end of input",
       1},
      {{{"POST /api/session", reply(401, R"({"error_type":"UNAUTHENTICATED"})")}},
       "vCenter session create returned error: HTTP status client error (401 Unauthorized) for "
       "url ({session})",
       1},
      {{{"POST /api/session", no_answer()}},
       "Failed to reach vCenter at {session}: error sending request for url ({session}): " + kEmpty,
       1},
      {{{"POST /api/session", reply(201, R"("s")")}, {"GET /api/vcenter/vm", reply(503, "busy")}},
       "vCenter VM list returned error: HTTP status server error (503 Service Unavailable) for "
       "url ({list})",
       2},
      {{{"POST /api/session", reply(201, R"("s")")}, {"GET /api/vcenter/vm", reply(200, "{}")}},
       "Failed to parse vCenter VM list: invalid type: expected an array",
       2},
      {{{"POST /api/session", reply(201, R"("s")")}, {"GET /api/vcenter/vm", no_answer()}},
       "Failed to list vCenter VMs: error sending request for url ({list}): " + kDied,
       2},
      {{{"POST /api/session", reply(201, R"("se\r\ncret")")}},
       "Failed to list vCenter VMs: builder error: invalid header value for "
       "`vmware-api-session-id`",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    TestServer server = routes(c.table);
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    std::string want = c.chain;
    for (const auto& [marker, path] :
         {std::pair<std::string, std::string>{"{session}", "/api/session"},
          {"{list}", "/api/vcenter/vm"}}) {
      for (size_t at; (at = want.find(marker)) != std::string::npos;) {
        want.replace(at, marker.size(), server.url(path));
      }
    }
    EXPECT_EQ(want, records.error().chain());
    EXPECT_EQ(c.requests, targets(server).size());
    EXPECT_EQ(std::string::npos, records.error().chain().find("cret"));
    EXPECT_EQ(std::string::npos, records.error().chain().find("p\xC3\xA4ss"));
  }
}

// A detail whose body could not be read in full, or a host list that cannot be had, is left
// out without a word; a detail answered with something that is no JSON is left out with one
// WARN line naming the machine, the status and the URL.
TEST(VMwareCollector, UnreadableDetailsAndHostsAreLeftOut) {
  TestReply slow = reply(200, R"({"name":"slow"})");
  slow.trickle = std::chrono::milliseconds(100);
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("s")")},
      {"GET /api/vcenter/vm",
       reply(200, R"([{"vm":"vm-1"},{"vm":"vm-2"},{"vm":"vm-3"},{"vm":"vm-4"}])")},
      {"GET /api/vcenter/vm/vm-1", slow},
      {"GET /api/vcenter/vm/vm-2",
       reply(503, "503 Service Unavailable (Failed to connect to endpoint)",
             {{"Content-Type", "text/plain"}})},
      {"GET /api/vcenter/vm/vm-3", reply(200, R"({"name":"ok"})")},
      {"GET /api/vcenter/vm/vm-4", reply(200, R"({"name":"x"} trailing)")},
      {"GET /api/vcenter/host", no_answer()},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client(std::chrono::milliseconds(500));
  log::Capture capture;
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  ASSERT_EQ(1u, records->size());
  EXPECT_EQ("vm-3", records.value()[0].source_record_id);
  const std::string warn = " WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for ";
  EXPECT_EQ((std::vector<std::string>{
                warn + "vm-2: HTTP status server error (503 Service Unavailable) for url (" +
                    server.url("/api/vcenter/vm/vm-2") + ")",
                warn + "vm-4: answer (200 OK, no content-type) for url (" +
                    server.url("/api/vcenter/vm/vm-4") +
                    "): parse error at line 1, column 16: syntax error while parsing value - "
                    "invalid literal; last read: '\"x\"} tra'; expected end of input"}),
            capture.lines());
  EXPECT_EQ(7u, targets(server).size());
}

// A 401 or 403 to a detail or to the host list: the session is gone. The collector fails for
// this cycle, naming the answer, and asks for nothing more; no error document becomes a record.
TEST(VMwareCollector, ASessionRefusedMidListingFailsTheCollector) {
  constexpr const char* kUnauthenticated =
      R"({"error_type":"UNAUTHENTICATED","messages":[{"args":[],"default_message":"Authentication required.","id":"com.vmware.vapi.endpoint.method.authentication.required"}]})";
  constexpr const char* kUnauthorized =
      R"({"error_type":"UNAUTHORIZED","messages":[{"args":[],"default_message":"Unable to authorize user","id":"vapi.security.authorization.invalid"}]})";
  struct Case {
    std::string name;
    std::map<std::string, TestReply> table;
    std::string refused_at;  // the path whose answer the error names
    std::string status;
    size_t requests;
  };
  const std::map<std::string, TestReply> good = {
      {"POST /api/session", reply(201, R"("s")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":"vm-1"},{"vm":"vm-2"},{"vm":"vm-3"}])")},
      {"GET /api/vcenter/vm/vm-1", reply(200, R"({"name":"a"})")},
      {"GET /api/vcenter/vm/vm-2", reply(200, R"({"name":"b"})")},
      {"GET /api/vcenter/vm/vm-3", reply(200, R"({"name":"c"})")},
      {"GET /api/vcenter/host", reply(200, R"([{"host":"host-1"}])")},
  };
  const auto with = [&](std::string target, TestReply answer) {
    std::map<std::string, TestReply> table = good;
    table[target] = std::move(answer);
    return table;
  };
  const Case cases[] = {
      {"detail 401", with("GET /api/vcenter/vm/vm-2", reply(401, kUnauthenticated)),
       "/api/vcenter/vm/vm-2", "401 Unauthorized", 4},
      {"detail 403", with("GET /api/vcenter/vm/vm-1", reply(403, kUnauthorized)),
       "/api/vcenter/vm/vm-1", "403 Forbidden", 3},
      {"host list 401", with("GET /api/vcenter/host", reply(401, kUnauthenticated)),
       "/api/vcenter/host", "401 Unauthorized", 6},
      {"host list 403", with("GET /api/vcenter/host", reply(403, "")), "/api/vcenter/host",
       "403 Forbidden", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = routes(c.table);
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    log::Capture capture;
    Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("vCenter no longer accepts the session: HTTP status client error (" + c.status +
                  ") for url (" + server.url(c.refused_at) + ")",
              records.error().chain());
    EXPECT_EQ(ErrorKind::kStatus, records.error().kind());
    EXPECT_EQ(c.requests, targets(server).size());
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(VMwareCollector, AMachineIdentifierCannotForgeALogLine) {
  const std::string detail = "/api/vcenter/vm/vm-1%0A%20INFO%20halvix_agent%3A%20forged%0D";
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("s")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":"vm-1\n INFO halvix_agent: forged\r"}])")},
      {"GET " + detail, no_answer()},
      {"GET /api/vcenter/host", reply(200, "[]")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  EXPECT_EQ((std::vector<std::string>{
                " WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for "
                "vm-1\\n INFO halvix_agent: forged\\r: error sending request for url (" +
                server.url(detail) + "): " + kDied}),
            capture.lines());
}

// A machine identifier of megabytes takes 1 KiB of its warning, and the URL made of it 4 KiB.
TEST(VMwareCollector, AMachineIdentifierOfMegabytesTakesOneKibibyteOfItsWarning) {
  const std::string id(9'000'000, 'v');
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("s")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":")" + id + R"("}])")},
      {"GET /api/vcenter/host", reply(200, "[]")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  EXPECT_TRUE(records->empty());
  const std::string url = "invalid url (" + server.url("/api/vcenter/vm/") + id + ")";
  EXPECT_EQ((std::vector<std::string>{
                " WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for " +
                std::string(1024, 'v') +
                "\u2026 (9000000 bytes): builder error: " + url.substr(0, 4096) + "\u2026 (" +
                std::to_string(url.size()) + " bytes): Malformed input to a URL function"}),
            capture.lines());
}

TEST(VMwareCollector, RecordsPastTheBatchLimitFailTheCollector) {
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("sess-1")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":"vm-1"},{"vm":"vm-2"}])")},
      {"GET /api/vcenter/vm/vm-1", reply(200, R"({"name":"a"})")},
      {"GET /api/vcenter/vm/vm-2", reply(200, R"({"name":"b"})")},
      {"GET /api/vcenter/host", reply(200, R"([{"host":"host-1"}])")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records =
      VMwareCollector(config, {.records = 1'000'000, .payload_bytes = 24}).collect(client);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ("Collected records exceed the batch limit of 24 bytes of payload text",
            records.error().chain());
}

// A machine list longer than the batch can hold is read no further than that: whatever
// follows, the collector fails on the batch limit before it asks for any detail.
TEST(VMwareCollector, AMachineListPastTheRecordLimitIsReadNoFurther) {
  for (const std::string list : {R"([{"vm":"vm-1"},{"vm":"vm-2"},{"vm":"vm-3"}])",
                                 R"([{"vm":"vm-1"},{"vm":"vm-2"},{"vm":"vm-3"}, not JSON)"}) {
    SCOPED_TRACE(list);
    TestServer server = routes({
        {"POST /api/session", reply(201, R"("sess-1")")},
        {"GET /api/vcenter/vm", reply(200, list)},
    });
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records =
        VMwareCollector(config, {.records = 2, .payload_bytes = size_t{1} << 30}).collect(client);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("Collected records exceed the batch limit of 2 records", records.error().chain());
    EXPECT_EQ(2u, server.requests().size());
  }
}

// The session answer holds the session identifier: an answer that cannot be read is reported
// without a byte of it.
TEST(VMwareCollector, AnUnreadableSessionAnswerIsNotQuoted) {
  const std::string id = "S3ss10n-9f2c77";
  struct Case {
    std::string body;
    std::string cause;
  };
  const Case cases[] = {
      {"\"" + id, "parse error at line 1, column 16: syntax error while parsing value - invalid "
                  "string: missing closing quote"},
      {"\"" + id + "\"xyz", "parse error at line 1, column 17: syntax error while parsing value "
                            "- invalid literal; expected end of input"},
      {"\"" + id + "\\q\"", "parse error at line 1, column 17: syntax error while parsing value "
                            "- invalid string: forbidden character after backslash"},
      {"\"" + id + "\x01\"", "parse error at line 1, column 16: syntax error while parsing value "
                             "- invalid string: control character U+0001 (SOH) must be escaped "
                             "to \\u0001"},
      {"\"" + id + std::string("\"\0", 2) + id, "parse error at line 1, column 17: syntax error "
                                                "while parsing value - unexpected NUL byte; "
                                                "expected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    TestServer server = routes({{"POST /api/session", reply(201, c.body)}});
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("Failed to parse vCenter session response: " + c.cause, records.error().chain());
    EXPECT_EQ(1u, targets(server).size());
  }
}

// Text after a detail document, a NUL included, makes it unreadable: the machine is left out.
TEST(VMwareCollector, ADetailWithTextAfterItIsLeftOut) {
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("sess-1")")},
      {"GET /api/vcenter/vm", reply(200, R"([{"vm":"vm-1"},{"vm":"vm-2"}])")},
      {"GET /api/vcenter/vm/vm-1", reply(200, std::string("{\"a\":1}\0{\"b\":2}", 15))},
      {"GET /api/vcenter/vm/vm-2", reply(200, R"({"a":2})")},
      {"GET /api/vcenter/host", reply(200, "[]")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  ASSERT_EQ(1u, records->size());
  EXPECT_EQ("vm-2", records.value()[0].source_record_id);
}

TEST(VMwareCollector, EachCollectOpensItsOwnSession) {
  int sessions = 0;
  TestServer server([&sessions](const RecordedRequest& request) {
    if (request.target == "/api/session") {
      return reply(201, "\"s" + std::to_string(++sessions) + "\"");
    }
    if (request.target == "/api/vcenter/vm") return reply(200, "[]");
    return reply(200, R"([{"host":"h1"},{"host":"h2"},{"host":"h3"}])");
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  VMwareCollector collector(config);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    Result<ingest::RecordList> records = collector.collect(client);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ(3u, records->size());
  }
  const auto requests = server.requests();
  ASSERT_EQ(6u, requests.size());
  EXPECT_EQ("s1", requests[1].header("vmware-api-session-id").value_or(""));
  EXPECT_EQ("s2", requests[4].header("vmware-api-session-id").value_or(""));
  EXPECT_EQ("POST", requests[3].method);
}

}  // namespace
}  // namespace agent::collectors

namespace agent::collectors {
namespace {

const std::string kRefusal =
    R"({"error_type":"UNABLE_TO_ALLOCATE_RESOURCE","messages":[{"args":[],"default_message":"Too many virtual machines. Add more filter criteria to reduce the number.","id":"com.vmware.api.vcenter.vm.too_many_matches"}]})";

std::vector<std::string> ids(const ingest::RecordList& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.record_type + " " + r.source_record_id);
  return out;
}

// A host identifier of megabytes makes a filter URL past what libcurl takes (8,000,000 bytes),
// so the host-by-host listing cannot be done and the collector fails; its error stays a few KiB.
TEST(VMwareCollector, AHostIdentifierOfMegabytesFailsInAnErrorOfAFewKibibytes) {
  const std::string host(9'000'000, 'h');
  TestServer server = routes({
      {"POST /api/session", reply(201, R"("s")")},
      {"GET /api/vcenter/vm", reply(400, kRefusal)},
      {"GET /api/vcenter/host", reply(200, R"([{"host":")" + host + R"("}])")},
  });
  const auto config = section(server.url());
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  const std::string url = "invalid url (" + server.url("/api/vcenter/vm?hosts=") + host + ")";
  EXPECT_EQ("Failed to list vCenter VMs: builder error: " + url.substr(0, 4096) + "\u2026 (" +
                std::to_string(url.size()) + " bytes): Malformed input to a URL function",
            records.error().chain());
  EXPECT_EQ(3u, server.requests().size());
}

// Refused for being too long (with either status, with or without the message), the machine
// list is asked for host by host in the host list's order: a machine seen on two hosts counts
// once, a host identifier is one query value.
TEST(VMwareCollector, ListsHostByHostWhenTheListWouldBeTooLong) {
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {400, kRefusal},
           {500, kRefusal},
           {400, R"({"error_type":"UNABLE_TO_ALLOCATE_RESOURCE"})"}}) {
    SCOPED_TRACE(std::to_string(status) + " " + body);
    TestServer server = routes({
        {"POST /api/session", reply(201, R"("s")")},
        {"GET /api/vcenter/vm", reply(status, body)},
        {"GET /api/vcenter/host", reply(200, R"([{"host":"host-2"},{"host":"h&hosts=x #1"}])")},
        {"GET /api/vcenter/vm?hosts=host-2", reply(200, R"([{"vm":"vm-3"},{"vm":"vm-1"}])")},
        {"GET /api/vcenter/vm?hosts=h%26hosts%3Dx%20%231",
         reply(200, R"([{"vm":"vm-1"},{"vm":"vm-2"},{"name":"x"}])")},
        {"GET /api/vcenter/vm/vm-1", reply(200, "1")},
        {"GET /api/vcenter/vm/vm-2", reply(200, "2")},
        {"GET /api/vcenter/vm/vm-3", reply(200, "3")},
        {"GET /api/vcenter/vm/unknown", reply(200, "0")},
    });
    const auto config = section(server.url());
    http::HttpClient client = make_client();
    log::Capture capture;
    Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ((std::vector<std::string>{"vm vm-3", "vm vm-1", "vm vm-2", "vm unknown",
                                        "host host-2", "host h&hosts=x #1"}),
              ids(records.value()));
    EXPECT_EQ((std::vector<std::string>{"POST /api/session", "GET /api/vcenter/vm",
                                        "GET /api/vcenter/host", "GET /api/vcenter/vm?hosts=host-2",
                                        "GET /api/vcenter/vm?hosts=h%26hosts%3Dx%20%231",
                                        "GET /api/vcenter/vm/vm-3", "GET /api/vcenter/vm/vm-1",
                                        "GET /api/vcenter/vm/vm-2", "GET /api/vcenter/vm/unknown"}),
              targets(server));
    EXPECT_TRUE(capture.lines().empty());
  }
}

// Every other refusal of the list fails as before; so does a per-host list that fails, with the
// machine list's contexts, and a refusal that the host list cannot get around: none, none
// readable, empty, or with a host that has no string id to be asked for by.
TEST(VMwareCollector, PerHostListingFailsWithTheMachineListsContexts) {
  struct Case {
    std::string name;
    std::map<std::string, TestReply> extra;
    TestReply list;
    std::string want;  // the chain; {url} is the server's base
    size_t requests;
  };
  const std::string hosts = R"([{"host":"host-1"},{"host":"host-2"}])";
  const Case cases[] = {
      {"another error type",
       {},
       reply(400, R"({"error_type":"INVALID_ARGUMENT"})"),
       "vCenter VM list returned error: HTTP status client error (400 Bad Request) for url "
       "({url}/api/vcenter/vm)",
       2},
      {"not JSON",
       {},
       reply(500, "Too many virtual machines"),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       2},
      {"the reason deeper down",
       {},
       reply(400, R"({"value":{"error_type":"UNABLE_TO_ALLOCATE_RESOURCE"}})"),
       "vCenter VM list returned error: HTTP status client error (400 Bad Request) for url "
       "({url}/api/vcenter/vm)",
       2},
      {"a refusal too long to read",
       {},
       reply(400, kRefusal + std::string(70000, ' ')),
       "vCenter VM list returned error: HTTP status client error (400 Bad Request) for url "
       "({url}/api/vcenter/vm)",
       2},
      {"no host list",
       {{"GET /api/vcenter/host", reply(503, "[]x")}},
       reply(400, kRefusal),
       "vCenter VM list returned error: HTTP status client error (400 Bad Request) for url "
       "({url}/api/vcenter/vm)",
       3},
      {"empty host list",
       {{"GET /api/vcenter/host", reply(200, "[]")}},
       reply(500, kRefusal),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       3},
      {"host list refused",
       {{"GET /api/vcenter/host", reply(500, R"({"error_type":"ERROR"})")}},
       reply(500, kRefusal),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       3},
      {"a host without an id",
       {{"GET /api/vcenter/host", reply(200, R"([{"host":"host-1"},{"name":"no id"}])")}},
       reply(500, kRefusal),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       3},
      {"a host whose id is a number",
       {{"GET /api/vcenter/host", reply(200, R"([{"host":7},{"host":"host-2"}])")}},
       reply(500, kRefusal),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       3},
      {"a host whose id is empty",
       {{"GET /api/vcenter/host", reply(200, R"([{"host":""}])")}},
       reply(500, kRefusal),
       "vCenter VM list returned error: HTTP status server error (500 Internal Server Error) for "
       "url ({url}/api/vcenter/vm)",
       3},
      {"a host's list refused",
       {{"GET /api/vcenter/host", reply(200, hosts)},
        {"GET /api/vcenter/vm?hosts=host-1", reply(200, "[]")},
        {"GET /api/vcenter/vm?hosts=host-2", reply(400, kRefusal)}},
       reply(400, kRefusal),
       "vCenter VM list returned error: HTTP status client error (400 Bad Request) for url "
       "({url}/api/vcenter/vm?hosts=host-2)",
       5},
      {"a host's list unreadable",
       {{"GET /api/vcenter/host", reply(200, hosts)},
        {"GET /api/vcenter/vm?hosts=host-1", reply(200, R"({"vm":"vm-1"})")}},
       reply(500, kRefusal),
       "Failed to parse vCenter VM list: invalid type: expected an array",
       4},
      {"a host's list unanswered",
       {{"GET /api/vcenter/host", reply(200, hosts)},
        {"GET /api/vcenter/vm?hosts=host-1", no_answer()}},
       reply(400, kRefusal),
       "Failed to list vCenter VMs: error sending request for url ({url}/api/vcenter/vm?hosts=host-1): ",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, TestReply> table = c.extra;
    table["POST /api/session"] = reply(201, R"("s")");
    table["GET /api/vcenter/vm"] = c.list;
    TestServer server = routes(table);
    const auto config = section(server.url());
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = VMwareCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    std::string want = c.want;
    if (const size_t at = want.find("{url}"); at != std::string::npos) {
      want.replace(at, 5, server.url(""));
    }
    if (want.ends_with(": ")) {
      EXPECT_TRUE(records.error().chain().starts_with(want)) << records.error().chain();
    } else {
      EXPECT_EQ(want, records.error().chain());
    }
    EXPECT_EQ(c.requests, targets(server).size());
  }
}

}  // namespace
}  // namespace agent::collectors
