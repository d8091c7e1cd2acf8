// The built agent against the halvix-lab simulator with one fault switched on per test: every
// failure is logged as exactly one whole line, nothing is retried, the schedule goes on, the
// process stays up, and no secret reaches the output or any file the agent writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <regex>

#include "http/http_client.h"
#include "session_id.h"
#include "support/lab.h"
#include "support/process.h"

namespace agent {
namespace {

using testing::isolated_agent_options;
using testing::lines_of;
using testing::Process;
using testing::ProcessOptions;
using testing::read_text;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

// Distinctive values in every secret field; none may ever be shown.
constexpr const char* kSnipeitToken = "SnipeTok3n-7f1c09";
constexpr const char* kProxmoxSecret = "PveS3cret-91ab44";
constexpr const char* kVcenterPassword = "VcPassw0rd-5d2e77";
constexpr const char* kUrlPassword = "S3cr3tUrlPass";

// The session identifiers the lab hands out, in order.
std::vector<std::string> lab_session_ids(int count) {
  std::vector<std::string> ids;
  for (uint64_t n = 1; n <= static_cast<uint64_t>(count); ++n) {
    ids.push_back(lab::vcenter_session_id(n));
  }
  return ids;
}

std::string escape_regex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

// Which servers a case needs and what it takes to see one request to its endpoint.
struct Endpoint {
  std::string target;    // the lab's name for the endpoint
  std::string sections;  // collector sections in agent.conf: any of "s", "p", "v"
  std::string counted;   // the log line (prefix) written before the requests to it
  uint64_t per = 1;      // requests to it per such line
};

struct FaultCase {
  std::string name;
  Endpoint endpoint;
  std::string fault;     // KIND[=VALUE][,...] for the endpoint
  std::string expected;  // the whole line; see `pattern_of` for its placeholders
  int times = 2;         // how often it must be seen; two shows the schedule going on
  int hops = 1;          // requests per attempt (a redirect loop costs 11)
  std::chrono::seconds limit{25};
};

// A running lab: addresses, and what it was sent, read from its summary when it stops.
class Lab : public testing::RunningLab {
 public:
  Lab(const std::filesystem::path& dir, const std::vector<std::string>& extra)
      : RunningLab(dir, flags(extra)) {}
  // Returns the requests each endpoint received, then stops the lab. Asked over HTTP rather
  // than read from its exit summary: a handler still stalling would hold the exit back.
  std::map<std::string, uint64_t> stop() {
    std::map<std::string, uint64_t> seen = requests();
    process().signal(SIGKILL);
    process().wait();
    return seen;
  }

 private:
  static std::vector<std::string> flags(const std::vector<std::string>& extra) {
    std::vector<std::string> all = {
        "--threads", "4", "--snipeit-assets", "3", "--proxmox-nodes", "1", "--proxmox-qemu", "2",
        "--proxmox-lxc", "1", "--vcenter-vms", "2", "--vcenter-hosts", "1", "--snipeit-token",
        kSnipeitToken, "--proxmox-token-secret", kProxmoxSecret, "--vcenter-password",
        kVcenterPassword,
        // One fault at a time: a redirect loop alone is hundreds of requests a minute, which
        // Snipe-IT's throttle would answer first.
        "--snipeit-rate", "0"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
};

// The API endpoint carries a password in its user information; it must never be shown.
std::string with_user(const std::string& url, const std::string& user_info) {
  return "http://" + user_info + "@" + url.substr(7);
}

std::string agent_config(const Lab& lab, const std::string& sections) {
  std::string text =
      "[agent]\nname = \"faults\"\ntenant_id = \"0F8FAD5B-D9CB-469F-A165-70867728950E\"\n"
      "[api]\nendpoint = \"" +
      with_user(lab.address("api"), std::string("halvix:") + kUrlPassword) +
      "\"\n[schedule]\nheartbeat_interval_seconds = 1\ncollection_interval_seconds = 1\n";
  if (sections.find('s') != std::string::npos) {
    text += "[collectors.snipeit]\nurl = \"" + lab.address("snipeit") + "\"\napi_token = \"" +
            kSnipeitToken + "\"\n";
  }
  if (sections.find('p') != std::string::npos) {
    text += "[collectors.proxmox]\nurl = \"" + lab.address("proxmox") +
            "\"\ntoken_id = \"agent@pve!halvix\"\ntoken_secret = \"" + kProxmoxSecret + "\"\n";
  }
  if (sections.find('v') != std::string::npos) {
    text += "[collectors.vmware]\nurl = \"" + lab.address("vcenter") +
            "\"\nusername = \"administrator@vsphere.local\"\npassword = \"" + kVcenterPassword +
            "\"\n";
  }
  return text;
}

// The expected line as a regex: the text is literal except for
//   {api} {snipeit} {proxmox} {vcenter}  the servers' base URLs as the client names them
//   {api-shown}  the API endpoint as a context shows it, password masked
//   {n}  a number      {closed} {reset}  the connection dying, fresh or kept-alive
std::regex pattern_of(std::string expected, const Lab& lab) {
  std::string pattern = escape_regex(expected);
  const auto token = [&](const std::string& name, const std::string& regex) {
    replace_all(pattern, escape_regex("{" + name + "}"), regex);
  };
  for (const char* name : {"api", "snipeit", "proxmox", "vcenter"}) {
    token(name, escape_regex(lab.address(name)));
  }
  token("api-shown", escape_regex(with_user(lab.address("api"), "halvix:***")));
  token("n", "[0-9]+");
  // A connection the client opened for this request reports libcurl's view of the death; a
  // kept-alive one that dies is reported by the client itself, which will not send again.
  token("closed", "(Server returned nothing \\(no headers, no data\\): Empty reply from server|"
                  "connection closed before any answer)");
  token("reset",
        "(Failure when receiving data from the peer: Recv failure: Connection reset by peer|"
        "connection closed before any answer)");
  return std::regex(pattern);
}

std::string peak_memory(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return "?";
  std::string value = status.substr(at + 6, status.find('\n', at) - at - 6);
  value.erase(0, value.find_first_not_of(" \t"));
  return value;
}

struct AgentRun {
  std::string out;
  std::string err;
  std::vector<std::string> lines;
  std::map<std::string, uint64_t> requests;
  std::vector<std::string> written;  // the text of every file the agent wrote
  std::string peak;                  // VmHWM of the agent just before it was stopped
};

// Runs the agent against a lab with `lab_args` until `done` holds for its output.
AgentRun run_agent(const TempDir& root, Lab& lab, const std::string& sections,
                   const std::function<bool(const std::vector<std::string>&)>& done,
                   std::chrono::seconds limit, const std::string& extra_config = "") {
  const std::filesystem::path work = root.path() / "work";
  write_text(work / "agent.conf", agent_config(lab, sections) + extra_config);
  const ProcessOptions options = isolated_agent_options(root.path());
  Process agent(options);

  AgentRun run;
  const bool finished =
      wait_until([&] { return done(lines_of(read_text(options.stdout_path))); }, limit);
  EXPECT_TRUE(finished) << "not seen in time; the output:\n" << read_text(options.stdout_path);
  // Still running: no fault ends the process.
  EXPECT_FALSE(agent.wait(std::chrono::milliseconds(0)).has_value()) << "the agent ended";
  run.peak = peak_memory(agent.pid());
  agent.signal(SIGTERM);
  agent.wait();
  run.requests = lab.stop();
  run.out = read_text(options.stdout_path);
  run.err = read_text(options.stderr_path);
  run.lines = lines_of(run.out);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path() / "state")) {
    if (entry.is_regular_file()) run.written.push_back(read_text(entry.path()));
  }
  return run;
}

void expect_no_secret(const AgentRun& run) {
  std::vector<std::string> secrets = {kSnipeitToken, kProxmoxSecret, kVcenterPassword,
                                      kUrlPassword};
  for (const std::string& id : lab_session_ids(50)) secrets.push_back(id);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(std::string::npos, run.out.find(secret)) << secret << " in standard output";
    EXPECT_EQ(std::string::npos, run.err.find(secret)) << secret << " in standard error";
    for (const std::string& file : run.written) {
      EXPECT_EQ(std::string::npos, file.find(secret)) << secret << " in a file the agent wrote";
    }
  }
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.endpoint.target << ":" << c.fault; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreLoggedAsPrescribedNeverRetriedAndTheAgentGoesOn) {
  const FaultCase& c = GetParam();
  TempDir root;
  Lab lab(root.path(), {"--fault", c.endpoint.target + ":" + c.fault});
  ASSERT_TRUE(lab.ready());
  const std::regex expected = pattern_of(c.expected, lab);
  const auto matches = [&](const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& line : lines) n += std::regex_match(line, expected) ? 1 : 0;
    return n;
  };
  // Seen often enough, and the loop started its next action after the last one.
  const auto done = [&](const std::vector<std::string>& lines) {
    size_t seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_match(lines[i], expected) && ++seen == static_cast<size_t>(c.times)) {
        for (size_t j = i + 1; j < lines.size(); ++j) {
          if (lines[j] == " INFO halvix_agent: Sending heartbeat" ||
              lines[j] == " INFO halvix_agent: Running collectors") {
            return true;
          }
        }
        return false;
      }
    }
    return false;
  };
  const AgentRun run = run_agent(root, lab, c.endpoint.sections, done, c.limit);

  EXPECT_GE(matches(run.lines), static_cast<size_t>(c.times));
  // Every failure line of the run is the prescribed one: nothing else went wrong.
  for (const std::string& line : run.lines) {
    if (line.starts_with("ERROR") || line.starts_with(" WARN")) {
      EXPECT_TRUE(std::regex_match(line, expected)) << line;
    }
  }
  // No retry: each request to the endpoint follows one log line that announces it.
  const auto counted = run.requests.find(c.endpoint.target);
  const uint64_t requests = counted == run.requests.end() ? 0 : counted->second;
  const uint64_t announced = count_prefix(run.lines, c.endpoint.counted);
  EXPECT_LE(requests, announced * c.endpoint.per * static_cast<uint64_t>(c.hops)) << run.out;
  EXPECT_GE(requests, static_cast<uint64_t>(c.times));
  EXPECT_EQ("", run.err);
  expect_no_secret(run);
  // An error page the agent does not read costs it nothing, however large.
  if (c.fault.find("huge=") != std::string::npos) {
    EXPECT_LT(std::stoull(run.peak), 100'000u) << run.peak;
  }
  std::printf("[ peak RSS ] %s %s: %s\n", c.endpoint.target.c_str(), c.fault.c_str(),
              run.peak.c_str());
}

TEST(FaultSecrets, UrlPasswordsOfUnreachableSourcesAreMasked) {
  TempDir root;
  Lab lab(root.path(), {});
  ASSERT_TRUE(lab.ready());
  const std::string user = std::string("u:") + kUrlPassword + "@127.0.0.1:1";
  const std::string sections = "[collectors.snipeit]\nurl = \"http://" + user +
                               "\"\napi_token = \"" + kSnipeitToken +
                               "\"\n[collectors.proxmox]\nurl = \"http://" + user +
                               "\"\ntoken_id = \"a@pve!t\"\ntoken_secret = \"" + kProxmoxSecret +
                               "\"\n[collectors.vmware]\nurl = \"http://" + user +
                               "\"\nusername = \"v\"\npassword = \"" + kVcenterPassword + "\"\n";
  const auto done = [](const std::vector<std::string>& lines) {
    return count_prefix(lines, "ERROR halvix_agent: Proxmox collection failed: ") >= 1;
  };
  const AgentRun run = run_agent(root, lab, "", done, std::chrono::seconds(20), sections);
  const std::string refused = "error sending request for url (http://127.0.0.1:1";
  for (const std::string& want :
       {"ERROR halvix_agent: SnipeIT collection failed: Failed to reach Snipe-IT at "
        "http://u:***@127.0.0.1:1/api/v1/hardware?limit=500&offset=0&sort=id&order=asc: " +
            refused,
        "ERROR halvix_agent: VMware collection failed: Failed to reach vCenter at "
        "http://u:***@127.0.0.1:1/api/session: " +
            refused,
        "ERROR halvix_agent: Proxmox collection failed: Failed to reach Proxmox at "
        "http://u:***@127.0.0.1:1/api2/json/nodes: " +
            refused}) {
    EXPECT_EQ(1u, count_prefix(run.lines, want)) << want << "\n" << run.out;
  }
  EXPECT_EQ(1u, count_prefix(run.lines, " INFO halvix_agent: API endpoint: " +
                                            with_user(lab.address("api"), "halvix:***")));
  expect_no_secret(run);
}

// Behind a rewrite that drops the query string every page is the server's first, newest first:
// the listing is refused at its first page, and no batch is sent. (ids 1193-1200 share the
// newest second, 1185-1192 the one before.)
TEST(FaultLines, ASnipeitThatIgnoresTheQueryFailsTheCollector) {
  TempDir root;
  Lab lab(root.path(), {"--snipeit-assets", "1200", "--fault", "snipeit:noquery"});
  ASSERT_TRUE(lab.ready());
  const std::string failed =
      "ERROR halvix_agent: SnipeIT collection failed: Snipe-IT did not page as asked: at offset "
      "0, asset id 1185 came after asset id 1200 in a listing asked for by ascending id (the "
      "server, or a rewrite in front of it, ignored limit, offset or sort)";
  const auto done = [&](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), failed) >= 2;
  };
  const AgentRun run = run_agent(root, lab, "s", done, std::chrono::seconds(25));
  for (const std::string& line : run.lines) {
    if (line.starts_with("ERROR") || line.starts_with(" WARN")) {
      EXPECT_EQ(failed, line);
    }
    EXPECT_FALSE(line.starts_with(" INFO halvix_agent: Collected ")) << line;
  }
  const auto ingest = run.requests.find("api-ingest");
  EXPECT_TRUE(ingest == run.requests.end() || ingest->second == 0);
  expect_no_secret(run);
}

// An offline node of a cluster: its guest lists are answered 595 with nothing, one WARN line
// each, every cycle; the other node and the offline node's own record still go.
TEST(FaultLines, AnOfflineProxmoxNodeWarnsOnceForEachGuestList) {
  TempDir root;
  Lab lab(root.path(), {"--proxmox-nodes", "2", "--proxmox-offline-nodes", "1"});
  ASSERT_TRUE(lab.ready());
  const std::string prefix = " WARN halvix_agent::collectors::proxmox: ";
  const std::string base = lab.address("proxmox") + "/api2/json/nodes/pve02/";
  const std::vector<std::string> cycle = {
      prefix + "Failed to list QEMU VMs on pve02: HTTP status server error (595) for url (" + base +
          "qemu)",
      prefix + "Failed to list LXC containers on pve02: HTTP status server error (595) for url (" +
          base + "lxc)",
      " INFO halvix_agent: Collected 5 records from Proxmox"};
  const auto cycles = [&](const std::vector<std::string>& lines) {
    size_t seen = 0;
    for (size_t i = 0; i + cycle.size() <= lines.size(); ++i) {
      seen += std::equal(cycle.begin(), cycle.end(), lines.begin() + static_cast<long>(i)) ? 1 : 0;
    }
    return seen;
  };
  const auto done = [&](const std::vector<std::string>& lines) { return cycles(lines) >= 2; };
  const AgentRun run = run_agent(root, lab, "p", done, std::chrono::seconds(25));
  EXPECT_GE(cycles(run.lines), 2u);
  for (const std::string& line : run.lines) {
    if (line.starts_with("ERROR") || line.starts_with(" WARN")) {
      EXPECT_TRUE(line == cycle[0] || line == cycle[1]) << line;
    }
  }
  expect_no_secret(run);
}

// ---- the table ----------------------------------------------------------------------------

const Endpoint kHeartbeat{"api-heartbeat", "", " INFO halvix_agent: Sending heartbeat"};
const Endpoint kIngest{"api-ingest", "s", " INFO halvix_agent: Collected "};
const Endpoint kSnipeit{"snipeit", "s", " INFO halvix_agent: Collecting from SnipeIT"};
const Endpoint kNodes{"proxmox-nodes", "p", " INFO halvix_agent: Collecting from Proxmox"};
const Endpoint kQemu{"proxmox-qemu", "p", " INFO halvix_agent: Collecting from Proxmox"};
const Endpoint kLxc{"proxmox-lxc", "p", " INFO halvix_agent: Collecting from Proxmox"};
const Endpoint kSession{"vcenter-session", "v", " INFO halvix_agent: Collecting from VMware"};
const Endpoint kVmList{"vcenter-vm-list", "v", " INFO halvix_agent: Collecting from VMware"};
const Endpoint kVmDetail{"vcenter-vm-detail", "v", " INFO halvix_agent: Collecting from VMware", 2};
const Endpoint kHost{"vcenter-host", "v", " INFO halvix_agent: Collecting from VMware"};

constexpr const char* kGigabyte = "1073741824";

// The client's transport errors behind the callers' contexts, for the URL `url`.
std::string sending(const std::string& url, const std::string& why) {
  return "error sending request for url (" + url + "): " + why;
}
std::string reading(const std::string& url, const std::string& why) {
  return "error reading response body for url (" + url + "): " + why;
}
std::string looping(const std::string& url) {
  return "error following redirect for url (" + url + "): too many redirects (more than 10)";
}
std::string cut(const std::string& url) {
  return reading(url,
                 "Transferred a partial file: transfer closed with {n} bytes remaining to read");
}
std::string client_status(const std::string& url, const std::string& code) {
  return "HTTP status client error (" + code + ") for url (" + url + ")";
}
std::string server_status(const std::string& url, const std::string& code) {
  return "HTTP status server error (" + code + ") for url (" + url + ")";
}
// An answer at a success status whose body cannot be used, as a line describes it.
std::string answered(const std::string& url, const std::string& type = "application/json") {
  return "answer (200 OK, content-type " + type + ") for url (" + url + "): ";
}
const std::string kNotJson =
    "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
    "last read: '<'";
const std::string kMalformed =
    "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
    "last read: '\"lab\": m'";

// One endpoint whose failures end an operation with an ERROR line: `head` is the line up to
// the context, `reach` the context of a failure before the answer, `status` and `parse` those
// of an error status and of an unreadable body. `cut_line`, when set, is the whole line of a
// body cut short: where the body is never needed, that is no failure.
struct Failing {
  std::string prefix;
  Endpoint endpoint;
  std::string head;
  std::string reach;
  std::string status;
  std::string parse;
  std::string url;
  std::string cut_line{};
};

void add_common(std::vector<FaultCase>& cases, const Failing& f) {
  const auto add_line = [&](std::string kind, std::string fault, std::string line, int hops = 1) {
    cases.push_back({f.prefix + "_" + kind, f.endpoint, fault, line, 2, hops});
  };
  const auto add = [&](std::string kind, std::string fault, std::string failure, int hops = 1) {
    add_line(kind, fault, f.head + failure, hops);
  };
  add("Status404", "status=404", f.status + client_status(f.url, "404 Not Found"));
  add("Status503", "status=503", f.status + server_status(f.url, "503 Service Unavailable"));
  add("Close", "close", f.reach + sending(f.url, "{closed}"));
  add("Reset", "reset", f.reach + sending(f.url, "{reset}"));
  if (f.cut_line.empty()) {
    add("Cut", "cut", f.parse + cut(f.url));
  } else {
    add_line("Cut", "cut", f.cut_line);
  }
  add("RedirectLoop", "loop", f.reach + looping(f.url), 11);
  add("HugeErrorPage", std::string("status=500,huge=") + kGigabyte,
      f.status + server_status(f.url, "500 Internal Server Error"));
}

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  const auto add = [&](std::string name, const Endpoint& endpoint, std::string fault,
                       std::string expected, int times = 2, int hops = 1) {
    cases.push_back(
        {std::move(name), endpoint, std::move(fault), std::move(expected), times, hops});
  };

  // Heartbeat: the body of an accepted heartbeat is never looked at, so one that is cut is no
  // failure either.
  const std::string hb = "{api}/v1/agents/heartbeat";
  const std::string beat = " INFO halvix_agent: Heartbeat successful";
  add_common(cases, {.prefix = "Heartbeat",
                     .endpoint = kHeartbeat,
                     .head = "ERROR halvix_agent: Heartbeat failed: ",
                     .reach = "Failed to send heartbeat to {api-shown}/v1/agents/heartbeat: ",
                     .status = "Heartbeat rejected by API: ",
                     .parse = "Failed to send heartbeat to {api-shown}/v1/agents/heartbeat: ",
                     .url = hb,
                     .cut_line = beat});
  for (const char* fault : {"malformed", "deep=100000", "duplicate", "wrongtype"}) {
    add(std::string("Heartbeat_Body_") + (fault[0] == 'd' && fault[1] == 'e' ? "deep" : fault),
        kHeartbeat, fault, beat, 3);
  }

  // Ingest: a readable acknowledgement is optional. Accepted is accepted: an acknowledgement
  // cut short gives the fall-backs.
  const std::string in = "{api}/v1/ingest";
  const std::string unread =
      " INFO halvix_agent::ingest: Ingest accepted: batchId=? status=? records=0";
  add_common(cases, {.prefix = "Ingest",
                     .endpoint = kIngest,
                     .head = "ERROR halvix_agent: SnipeIT ingest failed: ",
                     .reach = "Failed to send ingest batch to {api-shown}/v1/ingest: ",
                     .status = "Ingest rejected by API: ",
                     .parse = "Failed to send ingest batch to {api-shown}/v1/ingest: ",
                     .url = in,
                     .cut_line = unread});
  add("Ingest_Malformed", kIngest, "malformed", unread);
  add("Ingest_Deep", kIngest, "deep=100000", unread);
  add("Ingest_WrongTypes", kIngest, "wrongtype", unread);
  add("Ingest_Duplicate", kIngest, "duplicate",
      " INFO halvix_agent::ingest: Ingest accepted: batchId=lab-batch-{n} status=accepted records=3");

  // Snipe-IT.
  const std::string page = "{snipeit}/api/v1/hardware?limit=500&offset=0&sort=id&order=asc";
  const std::string sn_head = "ERROR halvix_agent: SnipeIT collection failed: ";
  const std::string sn_parse = "Failed to parse Snipe-IT response: ";
  add_common(cases, {.prefix = "Snipeit",
                     .endpoint = kSnipeit,
                     .head = sn_head,
                     .reach = "Failed to reach Snipe-IT at " + page + ": ",
                     .status = "Snipe-IT returned error status: ",
                     .parse = sn_parse,
                     .url = page});
  // A page that cannot be read names the status and content type it came with, and its URL.
  const std::string sn_answer = sn_parse + answered(page);
  add("Snipeit_Malformed", kSnipeit, "malformed", sn_head + sn_answer + kMalformed);
  add("Snipeit_Deep", kSnipeit, "deep=100000",
      sn_head + sn_answer + "nesting deeper than 128 levels");
  add("Snipeit_Duplicate", kSnipeit, "duplicate", sn_head + sn_answer + "duplicate field `total`");
  add("Snipeit_WrongTypes", kSnipeit, "wrongtype",
      sn_head + sn_answer + "invalid value for `total`: expected an integer from 0 to 4294967295");
  const std::string php_type = "text/html; charset=UTF-8";
  add("Snipeit_LoginPage", kSnipeit, "login",
      sn_head + sn_parse + answered("{snipeit}/login", php_type) + kNotJson);
  add("Snipeit_PhpNotice", kSnipeit, "notice",
      sn_head + sn_parse + answered(page, php_type) + kNotJson);
  // A server that serves the first page whatever the offset: the second page repeats ids.
  add("Snipeit_OffsetIgnored", kSnipeit, "nooffset,short=2",
      sn_head +
          "Snipe-IT did not page as asked: at offset 2, asset id 1 came after asset id 2 in a "
          "listing asked for by ascending id (the server, or a rewrite in front of it, ignored "
          "limit, offset or sort)",
      2, 2);

  // Proxmox VE nodes list.
  const std::string nodes = "{proxmox}/api2/json/nodes";
  const std::string px_head = "ERROR halvix_agent: Proxmox collection failed: ";
  const std::string px_parse = "Failed to parse Proxmox nodes response: ";
  add_common(cases, {.prefix = "ProxmoxNodes",
                     .endpoint = kNodes,
                     .head = px_head,
                     .reach = "Failed to reach Proxmox at " + nodes + ": ",
                     .status = "Proxmox nodes list returned error: ",
                     .parse = px_parse,
                     .url = nodes});
  add("ProxmoxNodes_Malformed", kNodes, "malformed",
      px_head + px_parse +
          "parse error at line 1, column 9: syntax error while parsing value - "
          "invalid literal; last read: '\"lab\": m'");
  add("ProxmoxNodes_Deep", kNodes, "deep=100000",
      px_head + px_parse + "nesting deeper than 128 levels");
  add("ProxmoxNodes_Duplicate", kNodes, "duplicate", px_head + px_parse + "duplicate field `data`");
  add("ProxmoxNodes_WrongTypes", kNodes, "wrongtype",
      px_head + px_parse + "invalid type for `data`: expected an array");

  // Proxmox VE guest lists: a failed request is a WARN line, anything else silently drops the
  // node's guests of that kind (one node, two QEMU machines, one container: 4 records).
  for (const bool lxc : {false, true}) {
    const Endpoint& endpoint = lxc ? kLxc : kQemu;
    const std::string name = lxc ? "ProxmoxLxc" : "ProxmoxQemu";
    const std::string url = "{proxmox}/api2/json/nodes/pve01/" + std::string(lxc ? "lxc" : "qemu");
    const std::string warn = " WARN halvix_agent::collectors::proxmox: " +
                             std::string(lxc ? "Failed to list LXC containers on pve01: "
                                             : "Failed to list QEMU VMs on pve01: ");
    const std::string left = " INFO halvix_agent: Collected " + std::string(lxc ? "3" : "2") +
                             " records from Proxmox";
    add(name + "_Close", endpoint, "close", warn + sending(url, "{closed}"));
    add(name + "_Reset", endpoint, "reset", warn + sending(url, "{reset}"));
    add(name + "_RedirectLoop", endpoint, "loop", warn + looping(url), 2, 11);
    // An answer that carries no list is one WARN line too, naming its status and URL.
    add(name + "_Status404", endpoint, "status=404", warn + client_status(url, "404 Not Found"));
    add(name + "_Status503", endpoint, "status=503",
        warn + server_status(url, "503 Service Unavailable"));
    add(name + "_ProxyPage", endpoint, "proxy", warn + server_status(url, "502 Bad Gateway"));
    add(name + "_Malformed", endpoint, "malformed", warn + answered(url) + kMalformed);
    add(name + "_Deep", endpoint, "deep=100000",
        warn + answered(url) + "nesting deeper than 128 levels");
    add(name + "_WrongTypes", endpoint, "wrongtype",
        warn + answered(url) + "invalid type for `data`: expected an array");
    add(name + "_Duplicate", endpoint, "duplicate",
        warn + answered(url) + "duplicate field `data`");
    add(name + "_Silent_cut", endpoint, "cut", left);
  }

  // vCenter session.
  const std::string session = "{vcenter}/api/session";
  const std::string vc_head = "ERROR halvix_agent: VMware collection failed: ";
  const std::string se_parse = "Failed to parse vCenter session response: ";
  add_common(cases, {.prefix = "VcenterSession",
                     .endpoint = kSession,
                     .head = vc_head,
                     .reach = "Failed to reach vCenter at " + session + ": ",
                     .status = "vCenter session create returned error: ",
                     .parse = se_parse,
                     .url = session});
  // The session answer holds a secret: the reader's error never quotes it.
  add("VcenterSession_Malformed", kSession, "malformed",
      vc_head + se_parse +
          "parse error at line 1, column 9: syntax error while parsing value - "
          "invalid literal");
  add("VcenterSession_Deep", kSession, "deep=100000",
      vc_head + se_parse + "nesting deeper than 128 levels");
  add("VcenterSession_Duplicate", kSession, "duplicate",
      vc_head + se_parse + "invalid type: expected a string");
  add("VcenterSession_WrongTypes", kSession, "wrongtype",
      vc_head + se_parse + "invalid type: expected a string");

  // vCenter machine list.
  const std::string list = "{vcenter}/api/vcenter/vm";
  const std::string li_parse = "Failed to parse vCenter VM list: ";
  add_common(cases, {.prefix = "VcenterVmList",
                     .endpoint = kVmList,
                     .head = vc_head,
                     .reach = "Failed to list vCenter VMs: ",
                     .status = "vCenter VM list returned error: ",
                     .parse = li_parse,
                     .url = list});
  add("VcenterVmList_Malformed", kVmList, "malformed",
      vc_head + li_parse +
          "parse error at line 1, column 9: syntax error while parsing value - "
          "invalid literal; last read: '\"lab\": m'");
  add("VcenterVmList_Deep", kVmList, "deep=100000",
      vc_head + li_parse + "nesting deeper than 128 levels");
  add("VcenterVmList_WrongTypes", kVmList, "wrongtype",
      vc_head + li_parse + "invalid type: expected an array");
  add("VcenterVmList_Duplicate", kVmList, "duplicate",
      " INFO halvix_agent: Collected 3 records from VMware");

  // vCenter machine detail (two machines, one host: 3 records): a failed request is a WARN
  // line per machine; an unreadable body leaves the machine out; a JSON error body is kept.
  const std::string detail = "{vcenter}/api/vcenter/vm/vm-{n}";
  const std::string dwarn =
      " WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for vm-{n}: ";
  add("VcenterVmDetail_Close", kVmDetail, "close", dwarn + sending(detail, "{closed}"), 4);
  add("VcenterVmDetail_Reset", kVmDetail, "reset", dwarn + sending(detail, "{reset}"), 4);
  add("VcenterVmDetail_RedirectLoop", kVmDetail, "loop", dwarn + looping(detail), 4, 11);
  add("VcenterVmDetail_LeftOut_cut", kVmDetail, "cut",
      " INFO halvix_agent: Collected 1 records from VMware");
  // A detail that is no JSON is one WARN line per machine, naming its status and URL.
  add("VcenterVmDetail_Malformed", kVmDetail, "malformed", dwarn + answered(detail) + kMalformed,
      4);
  add("VcenterVmDetail_Deep", kVmDetail, "deep=100000",
      dwarn + answered(detail) + "nesting deeper than 128 levels", 4);
  add("VcenterVmDetail_EndpointRestarting", kVmDetail, "proxy=503",
      dwarn + server_status(detail, "503 Service Unavailable"), 4);
  // A session refused in the middle of the listing fails the collector for this cycle.
  const std::string refused = vc_head + "vCenter no longer accepts the session: ";
  struct InSession {
    std::string name;
    const Endpoint& endpoint;
    std::string url;
    std::string expire;  // the switch that ends the session at a request of the endpoint
  };
  for (const InSession& at :
       {InSession{"VcenterVmDetail", kVmDetail, detail, "expire,after=1"},
        InSession{"VcenterHost", kHost, "{vcenter}/api/vcenter/host", "expire"}}) {
    add(at.name + "_SessionEnded", at.endpoint, at.expire,
        refused + client_status(at.url, "401 Unauthorized"));
    add(at.name + "_Status401", at.endpoint, "status=401",
        refused + client_status(at.url, "401 Unauthorized"));
    add(at.name + "_Status403", at.endpoint, "status=403",
        refused + client_status(at.url, "403 Forbidden"));
  }
  for (const char* fault : {"status=404", "status=503", "wrongtype", "duplicate"}) {
    std::string label = fault;
    replace_all(label, "=", "");
    add("VcenterVmDetail_Kept_" + label, kVmDetail, fault,
        " INFO halvix_agent: Collected 3 records from VMware");
  }

  // vCenter hosts: every failure only loses the host records, silently.
  for (const char* fault : {"status=404", "status=503", "close", "reset", "cut", "malformed",
                            "deep=100000", "wrongtype", "loop"}) {
    std::string label = fault;
    replace_all(label, "=", "");
    add(std::string("VcenterHost_") + label, kHost, fault,
        " INFO halvix_agent: Collected 2 records from VMware", 2,
        std::string(fault) == "loop" ? 11 : 1);
  }
  add("VcenterHost_Duplicate", kHost, "duplicate",
      " INFO halvix_agent: Collected 3 records from VMware");

  // A stall past the request limit and a body that trickles past it, one test each so that
  // they overlap under ctest -j. Seen once; the next heartbeat shows the schedule going on.
  const std::chrono::seconds stall{80};
  const std::string timed_out_sending = "operation timed out: Operation timed out after {n} "
                                        "milliseconds with 0 bytes received";
  const std::string timed_out_reading = "operation timed out: Operation timed out after {n} "
                                        "milliseconds with {n} out of {n} bytes received";
  cases.push_back({"Heartbeat_Stall", kHeartbeat, "delay=31",
                   "ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to "
                   "{api-shown}/v1/agents/heartbeat: " +
                       sending(hb, timed_out_sending),
                   1, 1, stall});
  // Judged at its head: a body that trickles holds nothing up.
  cases.push_back({"Heartbeat_Trickle", kHeartbeat, "trickle=40", beat, 3, 1, stall});
  cases.push_back({"Ingest_Trickle", kIngest, "trickle=40", unread, 1, 1, stall});
  cases.push_back({"Ingest_Stall", kIngest, "delay=31",
                   "ERROR halvix_agent: SnipeIT ingest failed: Failed to send ingest batch to "
                   "{api-shown}/v1/ingest: " +
                       sending(in, timed_out_sending),
                   1, 1, stall});
  cases.push_back(
      {"Snipeit_Stall", kSnipeit, "delay=31",
       sn_head + "Failed to reach Snipe-IT at " + page + ": " + sending(page, timed_out_sending), 1,
       1, stall});
  cases.push_back({"Snipeit_Trickle", kSnipeit, "trickle=40",
                   sn_head + sn_parse + reading(page, timed_out_reading), 1, 1, stall});
  cases.push_back({"ProxmoxQemu_Stall", kQemu, "delay=31",
                   " WARN halvix_agent::collectors::proxmox: Failed to list QEMU VMs on pve01: " +
                       sending("{proxmox}/api2/json/nodes/pve01/qemu", timed_out_sending),
                   1, 1, stall});
  cases.push_back({"VcenterVmDetail_Stall", kVmDetail, "delay=31,after=1",
                   dwarn + sending(detail, timed_out_sending), 1, 1, stall});
  cases.push_back({"VcenterVmDetail_Trickle", kVmDetail, "trickle=40,after=1",
                   " INFO halvix_agent: Collected 2 records from VMware", 1, 1, stall});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lab, Faults, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace agent
