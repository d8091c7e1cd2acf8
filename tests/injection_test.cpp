// The built agent against a loopback server that records the raw bytes of every request: no
// configured value and no name a source system serves can change a request line or add a
// header. What cannot be sent safely is refused before anything goes out, with a fixed log
// line that never shows the offending (secret) value.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "http_test_server.h"
#include "support/process.h"

namespace agent {
namespace {

using testing::isolated_agent_options;
using testing::lines_of;
using testing::has_line;
using testing::Process;
using testing::ProcessOptions;
using testing::read_text;
using testing::RecordedRequest;
using testing::reply;
using testing::TempDir;
using testing::TestReply;
using testing::TestServer;
using testing::wait_until;
using testing::write_text;

// The request line and the header lines of one raw request, CR LF removed.
std::vector<std::string> head_lines(const std::string& raw) {
  std::vector<std::string> lines;
  const size_t end = raw.find("\r\n\r\n");
  for (size_t at = 0; at < end;) {
    const size_t next = raw.find("\r\n", at);
    lines.push_back(raw.substr(at, next - at));
    at = next + 2;
  }
  return lines;
}

// The header names of a raw request in the order sent.
std::vector<std::string> header_names(const std::string& raw) {
  std::vector<std::string> names;
  const std::vector<std::string> lines = head_lines(raw);
  for (size_t i = 1; i < lines.size(); ++i) names.push_back(lines[i].substr(0, lines[i].find(':')));
  return names;
}

// Every request is one well-formed request line, then only the headers the agent means to send
// for that kind of request: nothing a value smuggled in.
void expect_well_formed(const RecordedRequest& request) {
  SCOPED_TRACE(request.raw);
  static const std::regex request_line("(GET|POST) /[!-~]* HTTP/1\\.1\r\n[^]*");
  EXPECT_TRUE(std::regex_match(request.raw, request_line));
  const std::string& target = request.target;
  std::vector<std::string> want;
  if (target == "/v1/agents/heartbeat" || target == "/v1/ingest") {
    want = {"host", "accept", "content-type", "content-length"};
  } else if (target.starts_with("/api/v1/hardware")) {
    want = {"host", "authorization", "accept"};
  } else if (target.starts_with("/api2/json/nodes")) {
    want = {"host", "authorization", "accept"};
  } else if (target == "/api/session") {
    want = {"host", "authorization", "accept", "content-length"};
  } else {
    want = {"host", "accept", "vmware-api-session-id"};
  }
  EXPECT_EQ(want, header_names(request.raw));
}

std::vector<std::string> targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& request : server.requests()) out.push_back(request.target);
  return out;
}

constexpr const char* kTenant = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class Injection : public ::testing::Test {
 protected:
  // Runs the agent with `config` (TOML text) until `done` holds for its output lines, then
  // stops it; returns its output lines.
  std::vector<std::string> run_agent(
      const std::string& config, const std::function<bool(const std::vector<std::string>&)>& done) {
    write_text(root_.path() / "work" / "agent.conf", config);
    const ProcessOptions options = isolated_agent_options(root_.path());
    Process agent(options);
    const bool finished = wait_until([&] { return done(lines_of(read_text(options.stdout_path))); },
                                     std::chrono::seconds(15));
    EXPECT_TRUE(finished) << "not seen in time; the output:\n" << read_text(options.stdout_path);
    EXPECT_FALSE(agent.wait(std::chrono::milliseconds(0)).has_value()) << "the agent ended";
    agent.signal(SIGTERM);
    agent.wait();
    output_ = read_text(options.stdout_path);
    EXPECT_EQ("", read_text(options.stderr_path));
    return lines_of(output_);
  }

  // Runs until every line of `want` has been logged.
  std::vector<std::string> run_until(const std::string& config,
                                     const std::vector<std::string>& want) {
    std::vector<std::string> lines = run_agent(config, [&](const std::vector<std::string>& seen) {
      return std::all_of(want.begin(), want.end(),
                         [&](const std::string& line) { return has_line(seen, line); });
    });
    for (const std::string& line : want) EXPECT_TRUE(has_line(lines, line)) << line;
    return lines;
  }

  static std::string head(const std::string& endpoint) {
    return "[agent]\nname = \"injection\"\ntenant_id = \"" + std::string(kTenant) +
           "\"\n[api]\nendpoint = \"" + endpoint +
           "\"\n[schedule]\nheartbeat_interval_seconds = 1\ncollection_interval_seconds = 1\n";
  }

  void expect_not_shown(const std::string& secret) {
    EXPECT_EQ(std::string::npos, output_.find(secret)) << secret << " shown:\n" << output_;
  }

  TempDir root_;
  std::string output_;
};

// The API, Snipe-IT, Proxmox and vCenter all in one: the paths do not overlap.
TestReply answer(const RecordedRequest& request, const std::string& nodes,
                 const std::string& machines, const std::string& session = "\"s-1d2e3f\"") {
  const std::string& target = request.target;
  if (target == "/v1/agents/heartbeat") return reply(200);
  if (target == "/v1/ingest") return reply(200, R"({"batchId":"b","status":"accepted"})");
  if (target.starts_with("/api/v1/hardware")) return reply(200, R"({"total":0,"rows":[]})");
  if (target == "/api2/json/nodes") return reply(200, nodes);
  if (target.starts_with("/api2/json/nodes/")) return reply(200, R"({"data":[]})");
  if (target == "/api/session") return reply(201, session);
  if (target == "/api/vcenter/vm") return reply(200, machines);
  if (target.starts_with("/api/vcenter/vm/")) return reply(200, "{}");
  if (target == "/api/vcenter/host") return reply(200, "[]");
  return reply(404);
}

// Names a source system might serve, each with the one path segment it must become.
struct Name {
  std::string served;   // as a JSON string literal's contents
  std::string segment;  // on the wire
};
const std::vector<Name> kNames = {
    {"a/b", "a%2Fb"},
    {"q?x=1", "q%3Fx%3D1"},
    {"h#f", "h%23f"},
    {"p%2Fq", "p%252Fq"},
    {"..", "%2E%2E"},
    {".", "%2E"},
    {"../../v1/ingest", "..%2F..%2Fv1%2Fingest"},
    {"sp ace", "sp%20ace"},
    {"cr\\r\\nx-evil: 1", "cr%0D%0Ax-evil%3A%201"},
    {"tab\\there\\u0000nul", "tab%09here%00nul"},
    {"n\xc3\xb6"
     "de-\xe7\xaf\x80",
     "n%C3%B6de-%E7%AF%80"},
    {"pve-01", "pve-01"},
};

TEST_F(Injection, ServedNodeNamesAndMachineIdsAreOnePercentEncodedSegment) {
  std::string nodes = R"({"data":[)";
  std::string machines = "[";
  for (const Name& name : kNames) {
    nodes += (nodes.back() == '[' ? "" : ",") + std::string(R"({"node":")") + name.served + "\"}";
    machines += (machines.back() == '[' ? "" : ",") + std::string(R"({"vm":")") + name.served +
                "\"}";
  }
  nodes += "]}";
  machines += "]";
  TestServer server([&](const RecordedRequest& r) { return answer(r, nodes, machines); });
  const std::string base = server.url("");
  const std::string config = head(base) + "[collectors.proxmox]\nurl = \"" + base +
                             "\"\ntoken_id = \"agent@pve!t\"\ntoken_secret = \"pve-secret\"\n"
                             "[collectors.vmware]\nurl = \"" +
                             base + "\"\nusername = \"u\"\npassword = \"p\"\n";
  const std::string count = std::to_string(kNames.size());
  run_until(config, {" INFO halvix_agent: Collected " + count + " records from Proxmox",
                     " INFO halvix_agent: Collected " + count + " records from VMware"});

  // One cycle's requests of each collector, in order, as the server saw them (the collectors
  // themselves run in a varying order).
  std::vector<std::string> proxmox = {"/api2/json/nodes"};
  for (const Name& name : kNames) {
    proxmox.push_back("/api2/json/nodes/" + name.segment + "/qemu");
    proxmox.push_back("/api2/json/nodes/" + name.segment + "/lxc");
  }
  std::vector<std::string> vcenter = {"/api/session", "/api/vcenter/vm"};
  for (const Name& name : kNames) vcenter.push_back("/api/vcenter/vm/" + name.segment);
  vcenter.push_back("/api/vcenter/host");
  std::vector<std::string> seen_proxmox;
  std::vector<std::string> seen_vcenter;
  for (const std::string& target : targets(server)) {
    if (target.starts_with("/api2/")) seen_proxmox.push_back(target);
    if (target.starts_with("/api/")) seen_vcenter.push_back(target);
  }
  ASSERT_GE(seen_proxmox.size(), proxmox.size());
  ASSERT_GE(seen_vcenter.size(), vcenter.size());
  seen_proxmox.resize(proxmox.size());
  seen_vcenter.resize(vcenter.size());
  EXPECT_EQ(proxmox, seen_proxmox);
  EXPECT_EQ(vcenter, seen_vcenter);
  for (const RecordedRequest& request : server.requests()) expect_well_formed(request);
}

TEST_F(Injection, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  TestServer server([](const RecordedRequest& r) {
    return answer(r, R"({"data":[]})", "[]", "\"S3ssionId-9f1a\\r\\nx-evil: 1\"");
  });
  const std::string base = server.url("");
  // Each collector on its own path prefix, so the server tells their requests apart.
  const std::string config =
      head(base) + "[collectors.snipeit]\nurl = \"" + base +
      "\"\napi_token = \"SnipeTok\\r\\nx-evil: 1\"\n"
      "[collectors.proxmox]\nurl = \"" +
      base +
      "\"\ntoken_id = \"agent@pve!t\\r\\nx-evil: 1\"\ntoken_secret = \"PveSecret\\r\\nx-evil: 2\"\n"
      "[collectors.vmware]\nurl = \"" +
      base + "\"\nusername = \"administrator@vsphere.local\"\npassword = \"VcPass\\nword\"\n";
  run_until(config,
            {"ERROR halvix_agent: SnipeIT collection failed: Failed to reach Snipe-IT at " + base +
                 "/api/v1/hardware?limit=500&offset=0&sort=id&order=asc: builder error: invalid "
                 "header value for `authorization`",
             "ERROR halvix_agent: Proxmox collection failed: Failed to reach Proxmox at " + base +
                 "/api2/json/nodes: builder error: invalid header value for `authorization`",
             // The password travels in Base64, so a line break in it is harmless; the session
             // id the server hands back is a header value of its own and is refused.
             "ERROR halvix_agent: VMware collection failed: Failed to list vCenter VMs: builder "
             "error: invalid header value for `vmware-api-session-id`"});

  bool session_seen = false;
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_FALSE(request.target.starts_with("/api/v1/hardware")) << request.raw;
    EXPECT_FALSE(request.target.starts_with("/api2/")) << request.raw;
    EXPECT_FALSE(request.target.starts_with("/api/vcenter/")) << request.raw;
    if (request.target == "/api/session") {
      session_seen = true;
      // base64("administrator@vsphere.local:VcPass\nword")
      EXPECT_EQ("Basic YWRtaW5pc3RyYXRvckB2c3BoZXJlLmxvY2FsOlZjUGFzcwp3b3Jk",
                request.header("authorization"));
    }
    expect_well_formed(request);
  }
  EXPECT_TRUE(session_seen);
  for (const char* secret : {"SnipeTok", "PveSecret", "VcPass", "S3ssionId", "x-evil"}) {
    expect_not_shown(secret);
  }
}

TEST_F(Injection, UrlsWithSpacesOrControlCharactersAreRefusedBeforeSending) {
  TestServer server([](const RecordedRequest& r) { return answer(r, R"({"data":[]})", "[]"); });
  const std::string base = server.url("");
  // TOML escapes: the agent reads a real space, BEL, CR LF and tab.
  const std::string config = head(base + "/a b") + "[collectors.snipeit]\nurl = \"" + base +
                             "/\\u0007\"\napi_token = \"t\"\n[collectors.proxmox]\nurl = \"" +
                             base +
                             "/x\\r\\nx-evil: 1\"\ntoken_id = \"i\"\ntoken_secret = \"s\"\n"
                             "[collectors.vmware]\nurl = \"" +
                             base + "/\\tv\"\nusername = \"u\"\npassword = \"p\"\n";
  const std::string refused = "contains a space or a control character";
  // Log lines make BEL, CR and LF visible ("\x07", "\r", "\n") and keep tab as it is: the
  // configured CR LF cannot start a line of its own.
  const std::string hardware = base + "/\\x07/api/v1/hardware?limit=500&offset=0&sort=id&order=asc";
  const std::string nodes = base + "/x\\r\\nx-evil: 1/api2/json/nodes";
  const std::string session = base + "/\tv/api/session";
  const std::string heartbeat = base + "/a b/v1/agents/heartbeat";
  run_until(config, {"ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to " +
                         heartbeat + ": builder error: invalid url (" + heartbeat + "): " + refused,
                     "ERROR halvix_agent: SnipeIT collection failed: Failed to reach Snipe-IT at " +
                         hardware + ": builder error: invalid url (" + hardware + "): " + refused,
                     "ERROR halvix_agent: VMware collection failed: Failed to reach vCenter at " +
                         session + ": builder error: invalid url (" + session + "): " + refused,
                     "ERROR halvix_agent: Proxmox collection failed: Failed to reach Proxmox at " +
                         nodes + ": builder error: invalid url (" + nodes + "): " + refused});
  EXPECT_EQ(std::string::npos, output_.find('\r')) << output_;
  EXPECT_EQ(std::vector<std::string>{}, targets(server));
}

}  // namespace
}  // namespace agent
