#include "collectors/proxmox/proxmox_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "http_test_server.h"
#include "json/json.h"
#include "test_client.h"

namespace agent::collectors {
namespace {

using agent::testing::by_target;
using agent::testing::make_client;
using agent::testing::no_answer;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

// The token id and secret come back joined in the authorization header, as
// "PVEAPIToken=agent@pve!tok=s3cret", which the first test compares literally.
config::ProxmoxCollectorConfig section(const std::string& url) {
  return {.url = url, .token_id = "agent@pve!tok", .token_secret = "s3cret", .instance = "x"};
}

// Answers by request target; anything not listed gets Proxmox's 404.
TestServer routes(std::map<std::string, TestReply> table) {
  return by_target(std::move(table), reply(404, R"({"data":null})"));
}

// Keeps the order in which the server recorded the requests, so comparing the result checks order
// and count as well as the paths.
std::vector<std::string> targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& request : server.requests()) out.push_back(request.target);
  return out;
}

TEST(ProxmoxCollector, RecordsComeNodeThenItsQemuThenItsLxc) {
  TestServer server = routes({
      {"/api2/json/nodes",
       reply(200, R"({"data":[{"node":"pve1","status":"online"},{"node":5},{"name":"x"},)"
                  R"({"node":"pve2"}]})")},
      {"/api2/json/nodes/pve1/qemu",
       reply(200, R"({"data":[{"vmid":100,"name":"a"},{"name":"no id"}]})")},
      {"/api2/json/nodes/pve1/lxc", reply(200, R"({"data":[{"vmid":"200","type":"lxc"}]})")},
      {"/api2/json/nodes/pve2/qemu", reply(200, R"({"data":[]})")},
      {"/api2/json/nodes/pve2/lxc", reply(200, R"({"data":[]})")},
  });
  const auto config = section(server.url("//"));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  const std::vector<std::vector<std::string>> want = {
      {"node/pve1", "node", R"({"node":"pve1","status":"online"})"},
      {"pve1/qemu/100", "qemu", R"({"name":"a","vmid":100})"},
      {"pve1/qemu/0", "qemu", R"({"name":"no id"})"},
      {"pve1/lxc/200", "lxc", R"({"type":"lxc","vmid":"200"})"},
      {"node/pve2", "node", R"({"node":"pve2"})"},
  };
  std::vector<std::vector<std::string>> got;
  for (const auto& r : records.value())
    got.push_back({r.source_record_id, r.record_type, r.payload_json.str()});
  EXPECT_EQ(want, got);
  EXPECT_EQ((std::vector<std::string>{"/api2/json/nodes", "/api2/json/nodes/pve1/qemu",
                                      "/api2/json/nodes/pve1/lxc", "/api2/json/nodes/pve2/qemu",
                                      "/api2/json/nodes/pve2/lxc"}),
            targets(server));
  for (const RecordedRequest& request : server.requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ("GET", request.method);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"authorization", "PVEAPIToken=agent@pve!tok=s3cret"},
        {"accept", "application/json"}};
    EXPECT_EQ(headers, request.headers);
  }
  EXPECT_TRUE(capture.lines().empty());
}

// A vmid as a string (what releases before 8.2 send) of plain decimal digits is that number;
// anything else, and any other kind of value, is 0. The entry itself goes as it came.
TEST(ProxmoxCollector, GuestNumbersAsNumbersOrDecimalStrings) {
  struct Case {
    std::string vmid;  // the member's JSON text; empty: no member
    std::string id;
  };
  const Case cases[] = {
      {"106", "106"},
      {R"("106")", "106"},
      {R"("0")", "0"},
      {R"("9999999999")", "9999999999"},
      {R"("10000000000")", "0"},
      {R"("0106")", "0"},
      {R"("00")", "0"},
      {R"("")", "0"},
      {R"(" 106")", "0"},
      {R"("106 ")", "0"},
      {R"("+106")", "0"},
      {R"("-106")", "0"},
      {R"("1e3")", "0"},
      {R"("10.5")", "0"},
      {R"("١٠٦")", "0"},
      {"-1", "0"},
      {"2.5", "0"},
      {"null", "0"},
      {"true", "0"},
      {"[106]", "0"},
      {"", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vmid);
    const std::string entry = c.vmid.empty() ? R"({"type":"lxc"})"
                                             : R"({"type":"lxc","vmid":)" + c.vmid + "}";
    TestServer server = routes({
        {"/api2/json/nodes", reply(200, R"({"data":[{"node":"pve1"}]})")},
        {"/api2/json/nodes/pve1/qemu", reply(200, R"({"data":[]})")},
        {"/api2/json/nodes/pve1/lxc", reply(200, R"({"data":[)" + entry + "]}")},
    });
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    ASSERT_EQ(2u, records->size());
    EXPECT_EQ("pve1/lxc/" + c.id, records.value()[1].source_record_id);
    Result<json::Value> sent = json::parse(records.value()[1].payload_json);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(json::parse(entry).value(), sent.value());
  }
}

// With room for three records, node/pve1 and guests 100 and 101 fill the batch, and guest 200 from
// the LXC list is the fourth. The error replaces the records gathered so far, and pve2 is not
// asked about.
TEST(ProxmoxCollector, RecordsPastTheBatchLimitFailTheCollector) {
  TestServer server = routes({
      {"/api2/json/nodes", reply(200, R"({"data":[{"node":"pve1"},{"node":"pve2"}]})")},
      {"/api2/json/nodes/pve1/qemu", reply(200, R"({"data":[{"vmid":100},{"vmid":101}]})")},
      {"/api2/json/nodes/pve1/lxc", reply(200, R"({"data":[{"vmid":200}]})")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  // The byte limit is set to 2^30 so that the record count is what runs out first.
  Result<ingest::RecordList> records =
      ProxmoxCollector(config, {.records = 3, .payload_bytes = size_t{1} << 30}).collect(client);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ("Collected records exceed the batch limit of 3 records", records.error().chain());
  EXPECT_EQ((std::vector<std::string>{"/api2/json/nodes", "/api2/json/nodes/pve1/qemu",
                                      "/api2/json/nodes/pve1/lxc"}),
            targets(server));
}

TEST(ProxmoxCollector, OddNodeNamesStayOnePathSegment) {
  struct Case {
    std::string name, segment;
  };
  const Case cases[] = {
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"a#b", "a%23b"},
      {"a%2Fb", "a%252Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"n\xC3\xA4m e", "n%C3%A4m%20e"},
      {"pve-1.x_y~z", "pve-1.x_y~z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const RecordedRequest& request) {
      if (request.target == "/api2/json/nodes") {
        return reply(200, R"({"data":[{"node":")" + c.name + R"("}]})");
      }
      return reply(200, R"({"data":[{"vmid":1}]})");
    });
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ((std::vector<std::string>{"/api2/json/nodes",
                                        "/api2/json/nodes/" + c.segment + "/qemu",
                                        "/api2/json/nodes/" + c.segment + "/lxc"}),
              targets(server));
    ASSERT_EQ(3u, records->size());
    EXPECT_EQ("node/" + c.name, records.value()[0].source_record_id);
    EXPECT_EQ(c.name + "/qemu/1", records.value()[1].source_record_id);
    EXPECT_EQ(c.name + "/lxc/1", records.value()[2].source_record_id);
  }
}

TEST(ProxmoxCollector, NodeListFailuresFailTheCollector) {
  struct Case {
    TestReply answer;
    std::string chain;  // after the server's address is put in for {url}
  };
  const std::string url_marker = "{url}";
  const Case cases[] = {
      {reply(401, R"({"data":null})"),
       "Proxmox nodes list returned error: HTTP status client error (401 Unauthorized) for url "
       "({url})"},
      {reply(200, R"({"data":null})"),
       "Failed to parse Proxmox nodes response: invalid type for `data`: expected an array"},
      {reply(200, R"({"errors":{}})"),
       "Failed to parse Proxmox nodes response: missing field `data`"},
      {reply(200, R"({"data":[],"data":[]})"),
       "Failed to parse Proxmox nodes response: duplicate field `data`"},
      {reply(200, "\xEF\xBB\xBF"
                  R"({"data":[],"data":[{"node":"x"}]})"),
       "Failed to parse Proxmox nodes response: duplicate field `data`"},
      {reply(200, std::string(R"({"data":[]})") + std::string("\0{\"data\":", 9)),
       "Failed to parse Proxmox nodes response: parse error at line 1, column 12: syntax error "
       "while parsing value - unexpected NUL byte; expected end of input"},
      {reply(200, R"("data")"),
       "Failed to parse Proxmox nodes response: invalid type: expected an object with `data`"},
      {no_answer(),
       "Failed to reach Proxmox at {url}: error sending request for url ({url}): Server returned "
       "nothing (no headers, no data): Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    TestServer server([&](const RecordedRequest&) { return c.answer; });
    const auto config = section(server.url("/"));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    std::string want = c.chain;
    for (size_t at; (at = want.find(url_marker)) != std::string::npos;) {
      want.replace(at, url_marker.size(), server.url("/api2/json/nodes"));
    }
    EXPECT_EQ(want, records.error().chain());
    EXPECT_EQ(1u, server.requests().size());
  }
}

// A line break cannot be part of a header value, so the request is refused before it is sent. The
// error names the header and leaves out its value, which keeps the secret out of logs.
TEST(ProxmoxCollector, ASecretThatCannotBeSentFailsWithoutShowingIt) {
  TestServer server([](const RecordedRequest&) { return reply(200, R"({"data":[]})"); });
  auto config = section(server.url(""));
  config.token_secret = "top\nsecret";
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ("Failed to reach Proxmox at " + server.url("/api2/json/nodes") +
                ": builder error: invalid header value for `authorization`",
            records.error().chain());
  EXPECT_TRUE(server.requests().empty());
}

TEST(ProxmoxCollector, GuestListProblemsKeepTheRestOfTheNode) {
  TestReply slow_body = reply(200, R"({"data":[{"vmid":1}]})");
  slow_body.trickle = std::chrono::milliseconds(100);
  TestServer server = routes({
      {"/api2/json/nodes", reply(200, R"({"data":[{"node":"a"},{"node":"b"},{"node":"c"}]})")},
      {"/api2/json/nodes/a/qemu", no_answer()},
      {"/api2/json/nodes/a/lxc", reply(500, R"({"data":[{"vmid":7}]})")},
      {"/api2/json/nodes/b/qemu", reply(401, R"({"data":null})")},
      {"/api2/json/nodes/b/lxc", no_answer()},
      {"/api2/json/nodes/c/qemu", slow_body},
      {"/api2/json/nodes/c/lxc", reply(200, R"({"data":[{"vmid":9}],"x":1,"x":2})")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client(std::chrono::milliseconds(500));
  log::Capture capture;
  Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  std::vector<std::string> ids;
  for (const auto& r : records.value()) ids.push_back(r.source_record_id);
  EXPECT_EQ((std::vector<std::string>{"node/a", "a/lxc/7", "node/b", "node/c", "c/lxc/9"}), ids);
  // Each list once, in order (libcurl itself may resend a request whose reused connection
  // closed without answering, so repeats of one target are folded here).
  std::vector<std::string> sent = targets(server);
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  EXPECT_EQ((std::vector<std::string>{"/api2/json/nodes", "/api2/json/nodes/a/qemu",
                                      "/api2/json/nodes/a/lxc", "/api2/json/nodes/b/qemu",
                                      "/api2/json/nodes/b/lxc", "/api2/json/nodes/c/qemu",
                                      "/api2/json/nodes/c/lxc"}),
            sent);
  // Kept-alive connections that die before any answer; the client does not send again.
  const std::string empty = "connection closed before any answer";
  EXPECT_EQ((std::vector<std::string>{
                " WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on a: error "
                "sending request for url (" +
                    server.url("/api2/json/nodes/a/qemu") + "): " + empty,
                " WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on b: HTTP "
                "status client error (401 Unauthorized) for url (" +
                    server.url("/api2/json/nodes/b/qemu") + ")",
                " WARN halvix_agent::collectors::proxmox: Failed to list LXC containers on b: "
                "error sending request for url (" +
                    server.url("/api2/json/nodes/b/lxc") + "): " + empty}),
            capture.lines());
}

// A guest list answered but with no list in it is one WARN line naming the node, the status and
// the URL, as a list that never came is: an offline node's 595 with nothing, a proxy's page,
// `data` null, a page at status 200 that is no list. A list at an error status is still a list.
TEST(ProxmoxCollector, AGuestListAnsweredWithoutAListIsWarnedOf) {
  const std::string nginx =
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body></body>\r\n</html>\r\n";
  TestServer server = routes({
      {"/api2/json/nodes", reply(200, R"({"data":[{"node":"a"},{"node":"b"},{"node":"c"}]})")},
      {"/api2/json/nodes/a/qemu", reply(595, "")},
      {"/api2/json/nodes/a/lxc", reply(502, nginx, {{"Content-Type", "text/html"}})},
      {"/api2/json/nodes/b/qemu", reply(500, R"({"data":null})")},
      {"/api2/json/nodes/b/lxc", reply(500, R"({"data":[{"vmid":7}]})")},
      {"/api2/json/nodes/c/qemu",
       reply(200, R"({"data":null})", {{"Content-Type", "application/json;charset=UTF-8"}})},
      {"/api2/json/nodes/c/lxc", reply(200, "<html></html>")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  std::vector<std::string> ids;
  for (const auto& r : records.value()) ids.push_back(r.source_record_id);
  EXPECT_EQ((std::vector<std::string>{"node/a", "node/b", "b/lxc/7", "node/c"}), ids);
  const std::string warn = " WARN halvix_agent::collectors::proxmox: ";
  const auto url = [&](const std::string& path) { return server.url("/api2/json/nodes/" + path); };
  EXPECT_EQ((std::vector<std::string>{
                warn + "Failed to list QEMU VMs on a: HTTP status server error (595) for url (" +
                    url("a/qemu") + ")",
                warn +
                    "Failed to list LXC containers on a: HTTP status server error (502 Bad "
                    "Gateway) for url (" +
                    url("a/lxc") + ")",
                warn +
                    "Failed to list QEMU VMs on b: HTTP status server error (500 Internal "
                    "Server Error) for url (" +
                    url("b/qemu") + ")",
                warn +
                    "Failed to list QEMU VMs on c: answer (200 OK, content-type "
                    "application/json;charset=UTF-8) for url (" +
                    url("c/qemu") + "): invalid type for `data`: expected an array",
                warn +
                    "Failed to list LXC containers on c: answer (200 OK, no content-type) for "
                    "url (" +
                    url("c/lxc") +
                    "): parse error at line 1, column 1: syntax error while parsing value - "
                    "invalid literal; last read: '<'"}),
            capture.lines());
}

// The name decodes to text with a carriage return, a line feed and a NUL, because the raw string
// leaves those escapes to the JSON parser. Written out unchanged, it would start a second line
// that looks like an ERROR entry.
TEST(ProxmoxCollector, ANodeNameCannotForgeALogLine) {
  TestServer server = routes({
      {"/api2/json/nodes", reply(200, R"({"data":[{"node":"n\r\nERROR halvix_agent: x\u0000"}]})")},
      {"/api2/json/nodes/n%0D%0AERROR%20halvix_agent%3A%20x%00/qemu", no_answer()},
      {"/api2/json/nodes/n%0D%0AERROR%20halvix_agent%3A%20x%00/lxc", reply(200, R"({"data":[]})")},
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<ingest::RecordList> records = ProxmoxCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  // One captured line is expected, with the control characters spelled out as \r, \n and \x00. The
  // URL in it shows the same bytes percent-escaped.
  EXPECT_EQ((std::vector<std::string>{
                " WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on "
                "n\\r\\nERROR halvix_agent: x\\x00: error sending request for url (" +
                server.url("/api2/json/nodes/n%0D%0AERROR%20halvix_agent%3A%20x%00/qemu") +
                "): connection closed before any answer"}),
            capture.lines());
}

}  // namespace
}  // namespace agent::collectors
