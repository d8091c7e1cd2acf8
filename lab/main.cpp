// halvix-lab: the management API and the three source systems, simulated on loopback.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "faults.h"
#include "inventory.h"
#include "recorder.h"
#include "servers.h"

namespace {

// Printed by main for --help and read by nothing else. The flags, defaults and limits stated here
// are plain text, so a change in parse or in the defaults of Options does not reach them and has
// to be made here as well.
constexpr const char* kUsage = R"(Usage: halvix-lab [options]

Simulates, on 127.0.0.1, the Halvix management API, a Snipe-IT server, a Proxmox VE server and
a vCenter server, each on its own port. Prints one line per server at start:
  api http://127.0.0.1:PORT      snipeit http://127.0.0.1:PORT
  proxmox http://127.0.0.1:PORT  vcenter http://127.0.0.1:PORT
then "ready". On SIGTERM or SIGINT it prints a summary of what it received and exits; the same
summary is served as JSON at GET /_lab/summary on the api port.

Ports (0, the default, picks a free one):
  --api-port N  --snipeit-port N  --proxmox-port N  --vcenter-port N
Inventory (deterministic):
  --snipeit-assets N      hardware assets (default 1200)
  --proxmox-nodes N       nodes (default 3)
  --proxmox-qemu N        QEMU machines per node (default 4)
  --proxmox-lxc N         LXC containers per node (default 2)
  --vcenter-vms N         virtual machines (default 10)
  --vcenter-hosts N       hosts (default 3)
  Machines are dealt out over the hosts in turn; a host carries at most 1024 of them.
Vendor limits and releases (on by default, as the vendors ship them):
  --snipeit-release 8|6        Snipe-IT 8 (default): the throttle's wait on every answer
                               (Retry-After and X-RateLimit-Reset in seconds,
                               X-RateLimit-Reset-Timestamp); 6: X-RateLimit-Limit/-Remaining
                               only, and a 429 without Retry-After
  --snipeit-rate N/SECONDS     Snipe-IT's API throttle per token (default 120/60; 0 turns it
                               off): past it, 429
  --snipeit-max-results N      Snipe-IT's MAX_RESULTS (default 500): the most rows a page
                               holds; a limit absent, 0 or above it gives N
  --snipeit-asset-created-after N   one asset is created once N pages have been answered
                               (default 0: none). Pages are ordered by created_at, newest
                               first, unless sort=id; assets created in the same second (8
                               a second here) come in another order on every other page
  --proxmox-release 8|7|6      Proxmox VE 8 (default): vmid as a number; 7: LXC vmids as
                               strings; 6: QEMU and LXC vmids as strings
  --proxmox-offline-nodes N    the last N nodes are offline: status "offline", their guest
                               lists answered 595 with an empty body (default 0)
  --vcenter-list-limit N       most machines one /api/vcenter/vm answer lists (default 4000;
                               0 turns it off): past it, UNABLE_TO_ALLOCATE_RESOURCE
  --vcenter-list-status CODE   the status of that refusal, 500 (default) or 400
  --vcenter-host-list listed|empty|refused   the host list as generated (default), empty,
                               or refused with 500
Encoding:
  --snipeit-encoding php|plain   php (the default, what Snipe-IT sends): PHP's json_encode
                          defaults, every / as \/ and every non-ASCII character as \uXXXX;
                          plain: compact JSON with UTF-8 text
Credentials (answers 401 to anything else):
  --snipeit-token T             (default lab-snipeit-token)
  --proxmox-token-id T          (default agent@pve!halvix)
  --proxmox-token-secret T      (default lab-proxmox-secret)
  --vcenter-user U              (default administrator@vsphere.local)
  --vcenter-password P          (default lab-vcenter-password)
Other:
  --threads N             worker threads per server (default 8)
  --fault TARGET:KIND[=VALUE][,KIND[=VALUE]...]   repeatable
      targets: api-heartbeat api-ingest snipeit proxmox-nodes proxmox-qemu proxmox-lxc
               vcenter-session vcenter-vm-list vcenter-vm-detail vcenter-host
      kinds:   status=CODE  delay=SECONDS  trickle=SECONDS (body spread over that time)
               close (no answer at all)  reset (an RST instead of any answer)
               stall (no answer until the client hangs up, an hour at most)
               cut (head and half the body, then close)  malformed
               deep[=LEVELS] (JSON nested that deep, 300 by default)
               duplicate (envelope members twice)  wrongtype (members of the wrong types)
               huge=BYTES (the answer padded to that size with leading white space)
               loop (302, or 307 for a POST, to the same URL for ever)
               short=ROWS (Snipe-IT page cap)  overstate=N (Snipe-IT total too high by N)
               redirect=HOPS (302s before the answer)  after=N (first N requests unharmed)
               times=N (then only N requests harmed)
               throttled[=SECONDS] (Snipe-IT: refused by its throttle, as if another
                 client had spent the budget: 429, Retry-After SECONDS, default 60)
               status=429 on snipeit answers as older releases do: no Retry-After
               retry-date (Snipe-IT: Retry-After as an HTTP date, as a proxy may write it)
               noquery (Snipe-IT: the query string dropped by a rewrite: every page the
                 first in the default order, newest first)
               nooffset (Snipe-IT: offset ignored: every page starts at the first row)
               login (Snipe-IT: 302 to its sign-in page, HTML at status 200)
               notice (Snipe-IT: a PHP notice before the JSON, as text/html)
               expire (vCenter: the session ends at this request: 401 UNAUTHENTICATED
                 to it and to every later request of that session)
               proxy[=CODE] (a reverse proxy's own page with status CODE, 502 by
                 default: nginx's HTML; on vCenter its proxy's plain text, meant as 503)
               endless (Snipe-IT: one row a page for ever, total 4294967295)
  --help                  this text
)";

// Takes plain decimal digits only. The test comes before std::stoull because that function skips
// leading white space, accepts "-1" by wrapping it to a huge value, and stops quietly at the first
// odd character, so "12x" would pass as 12. The result counts only when true is returned: a number
// above max has already been written to out by then.
bool parse_number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    out = std::stoull(text);
  } catch (...) {
    // With digits only, what is left to catch is a number too large for the type, such as
    // 18446744073709551616, one above the 64-bit maximum.
    return false;
  }
  // The bound is inclusive: with max 65535, the text "65535" passes and "65536" does not.
  return out <= max;
}

// The initializers are what holds for a flag that is not given. parse overwrites the fields in
// place, so when a plain value flag is repeated the last one wins, while each --fault is handed to
// the fault set in turn.
struct Options {
  int api_port = 0;
  int snipeit_port = 0;
  int proxmox_port = 0;
  int vcenter_port = 0;
  // Counted per server, not in total: main gives each of its four servers a pool of this size, so
  // the default means 32 workers.
  size_t threads = 8;
  lab::InventorySizes sizes;
  lab::SnipeitEncoding snipeit_encoding = lab::SnipeitEncoding::kPhp;
  lab::Credentials credentials;
  lab::VendorLimits limits;
  lab::FaultSet faults;
};

// "N/SECONDS" with N and SECONDS from 1, or "0" for no limit at all.
bool parse_rate(const std::string& text, lab::VendorLimits& limits) {
  // Only the exact text "0" turns the limit off, and it leaves the seconds as they were. "00"
  // fails below for want of a slash, and "0/60" fails because its count is zero.
  if (text == "0") {
    limits.snipeit_requests = 0;
    return true;
  }
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // Both halves go into locals first, so limits stays untouched unless the whole text is good.
  // "120/60" gives 120 and 60; "120/" fails on its empty second half, and "1/2/3" fails because
  // "2/3" is not all digits.
  uint64_t requests = 0;
  uint64_t seconds = 0;
  if (!parse_number(text.substr(0, slash), 1'000'000'000, requests) || requests == 0) return false;
  if (!parse_number(text.substr(slash + 1), 86'400, seconds) || seconds == 0) return false;
  limits.snipeit_requests = requests;
  limits.snipeit_seconds = seconds;
  return true;
}

// Follows the same convention as number_into in parse: an empty result means success, a filled one
// is the error text, and out is written only on success.
std::optional<std::string> encoding_into(const std::string& value, lab::SnipeitEncoding& out) {
  if (value == "php") {
    out = lab::SnipeitEncoding::kPhp;
  } else if (value == "plain") {
    out = lab::SnipeitEncoding::kPlain;
  } else {
    return "bad value for --snipeit-encoding: " + value + " (php or plain)";
  }
  return std::nullopt;
}

// Returns an error text, or nothing when the options are good.
std::optional<std::string> parse(int argc, char** argv, Options& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Help ends the parsing at once: flags after it are not looked at, and the check of machines
    // against hosts is skipped. A bad flag before it has already returned its error, so the error
    // wins.
    if (flag == "--help" || flag == "-h") {
      help = true;
      return std::nullopt;
    }
    // Tested before the flag's name is looked up, so an unknown flag in last place is also
    // reported as lacking a value. Flag and value are separate words; "--threads=4" is taken whole
    // as a flag name and matches nothing.
    if (i + 1 >= argc) return flag + " needs a value";
    // The next word is the value whatever it looks like: "--snipeit-token --help" sets the token
    // to "--help" and shows no help.
    const std::string value = argv[++i];
    uint64_t number = 0;
    // Generic over the field, so the int ports and the size_t counts share one path. The range is
    // tested on the 64-bit number before the cast, so a max passed here has to fit the field's own
    // type or the cast would change the value.
    auto number_into = [&](auto& field, uint64_t max) -> std::optional<std::string> {
      if (!parse_number(value, max, number)) return "bad value for " + flag + ": " + value;
      field = static_cast<std::remove_reference_t<decltype(field)>>(number);
      return std::nullopt;
    };
    std::optional<std::string> problem;
    if (flag == "--api-port") problem = number_into(options.api_port, 65535);
    else if (flag == "--snipeit-port") problem = number_into(options.snipeit_port, 65535);
    else if (flag == "--proxmox-port") problem = number_into(options.proxmox_port, 65535);
    else if (flag == "--vcenter-port") problem = number_into(options.vcenter_port, 65535);
    else if (flag == "--threads") problem = number_into(options.threads, 256);
    else if (flag == "--snipeit-assets")
      problem = number_into(options.sizes.snipeit_assets, 10'000'000);
    else if (flag == "--proxmox-nodes") problem = number_into(options.sizes.proxmox_nodes, 10'000);
    else if (flag == "--proxmox-qemu") problem = number_into(options.sizes.qemu_per_node, 10'000);
    else if (flag == "--proxmox-lxc") problem = number_into(options.sizes.lxc_per_node, 10'000);
    else if (flag == "--vcenter-vms") problem = number_into(options.sizes.vcenter_vms, 1'000'000);
    else if (flag == "--vcenter-hosts") problem = number_into(options.sizes.vcenter_hosts, 100'000);
    else if (flag == "--snipeit-encoding") problem = encoding_into(value, options.snipeit_encoding);
    else if (flag == "--snipeit-token") options.credentials.snipeit_token = value;
    else if (flag == "--proxmox-token-id") options.credentials.proxmox_token_id = value;
    else if (flag == "--proxmox-token-secret") options.credentials.proxmox_token_secret = value;
    else if (flag == "--vcenter-user") options.credentials.vcenter_user = value;
    else if (flag == "--vcenter-password") options.credentials.vcenter_password = value;
    else if (flag == "--snipeit-rate") {
      if (!parse_rate(value, options.limits)) problem = "bad value for " + flag + ": " + value;
    } else if (flag == "--vcenter-list-limit") {
      problem = number_into(options.limits.vcenter_list_limit, 1'000'000'000);
    } else if (flag == "--vcenter-list-status") {
      if (value != "400" && value != "500") return flag + " must be 400 or 500";
      options.limits.vcenter_list_status = value == "400" ? 400 : 500;
    } else if (flag == "--snipeit-release") {
      if (value != "6" && value != "8") return flag + " must be 6 or 8";
      options.limits.snipeit_release = value == "6" ? 6 : 8;
    } else if (flag == "--snipeit-max-results") {
      problem = number_into(options.limits.snipeit_max_results, 1'000'000);
      // number_into has no lower bound, so zero passes it and is already stored by now. Returning
      // an error makes main exit, so the stored zero is not used.
      if (!problem && options.limits.snipeit_max_results == 0) return flag + " must be at least 1";
    } else if (flag == "--snipeit-asset-created-after") {
      problem = number_into(options.limits.snipeit_asset_created_after, 1'000'000'000);
    } else if (flag == "--proxmox-release") {
      if (value != "6" && value != "7" && value != "8") return flag + " must be 6, 7 or 8";
      // The test above leaves one-character texts only, so subtracting '0' gives the number: '7'
      // becomes 7.
      options.limits.proxmox_release = value[0] - '0';
    } else if (flag == "--proxmox-offline-nodes") {
      problem = number_into(options.limits.proxmox_offline_nodes, 10'000);
    } else if (flag == "--vcenter-host-list") {
      using HostList = lab::VendorLimits::HostList;
      if (value == "listed") options.limits.vcenter_host_list = HostList::kListed;
      else if (value == "empty") options.limits.vcenter_host_list = HostList::kEmpty;
      else if (value == "refused") options.limits.vcenter_host_list = HostList::kRefused;
      else return flag + " must be listed, empty or refused";
    } else if (flag == "--fault") {
      // A filled result from add is its error text, which is reported together with the value as
      // typed.
      if (auto bad = options.faults.add(value)) problem = "bad --fault " + value + ": " + *bad;
    } else {
      return "unknown option " + flag;
    }
    if (problem) return problem;
    // Runs after the general error return, so a value that was no number keeps its own message and
    // only a well-formed zero gets this one.
    if (flag == "--threads" && options.threads == 0) return "--threads must be at least 1";
  }
  // Done after the loop because the two flags may come in either order, and either may be left at
  // its default. Zero machines on zero hosts passes.
  const uint64_t machines = options.sizes.vcenter_vms;
  // The host count is widened to 64 bits before the multiplication, so the product cannot wrap in
  // a narrower type.
  if (machines > uint64_t{options.sizes.vcenter_hosts} * lab::kVcenterMachinesPerHost) {
    return std::to_string(machines) + " machines need at least " +
           std::to_string((machines + lab::kVcenterMachinesPerHost - 1) /
                          lab::kVcenterMachinesPerHost) +
           " hosts (--vcenter-hosts): one host carries at most " +
           std::to_string(lab::kVcenterMachinesPerHost);
  }
  return std::nullopt;
}

// One server with the thread that runs it. The server and the flag live on the heap because the
// thread keeps references to both while this struct is moved into a vector that may move it again
// as it grows; an atomic could not be moved at all.
struct Running {
  std::string name;
  std::unique_ptr<httplib::Server> server;
  // Holds the port asked for at first, then the one really bound, or a value of zero or less when
  // binding failed.
  int port = 0;
  std::thread thread;
  // Until the listening thread has returned; never set again once cleared.
  std::unique_ptr<std::atomic<bool>> listening = std::make_unique<std::atomic<bool>>(true);
};

}  // namespace

// Exit status 2 means bad options, 1 a port that could not be bound, and 0 help or a normal stop
// by signal.
int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (auto problem = parse(argc, argv, options, help)) {
    std::cerr << "halvix-lab: " << *problem << "\n(see --help)\n";
    return 2;
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }

  // Every thread started from here on inherits the blocked set, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // sigwait needs the signals blocked beforehand. Unblocked, SIGTERM or SIGINT would take its
  // default action and end the process before the summary is printed.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed raises SIGPIPE, which by default ends the
  // process. Ignored, the write just fails with an error in the worker that made it.
  std::signal(SIGPIPE, SIG_IGN);

  // One recorder is handed to all four servers and read once more at the end. Declared before the
  // vector of servers, it is destroyed after them.
  lab::Recorder recorder(options.limits);
  std::vector<Running> servers;
  // The name does three jobs: it picks the install call below, labels the error message, and
  // starts the line printed for the server. The order here is the order of those lines.
  const std::pair<const char*, int> wanted[] = {{"api", options.api_port},
                                                {"snipeit", options.snipeit_port},
                                                {"proxmox", options.proxmox_port},
                                                {"vcenter", options.vcenter_port}};
  for (const auto& [name, port] : wanted) {
    Running running{name, std::make_unique<httplib::Server>(), port, {}};
    // Refers to the heap object, not to the local struct, so it stays valid in the thread after
    // running has been moved away.
    httplib::Server& server = *running.server;
    const size_t threads = options.threads;
    // The library calls this when the server starts to listen and then owns and deletes the pool
    // it gets. The count is captured by value, since the call comes later on another thread.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // The library closes a kept-alive connection after this many requests, so a long paging run
    // can stay on one connection instead of reconnecting.
    server.set_keep_alive_max_count(100'000);
    server.set_keep_alive_timeout(90);
    // A response goes out as head and body in two writes; with Nagle on, each small answer
    // waits for the client's delayed ACK (about 40 ms), which would make the lab, not the
    // client, the measure of any many-request run.
    server.set_tcp_nodelay(true);
    // Lifts the library's limit on the size of a request body; a body above the limit would be
    // answered 413 before a handler saw it.
    server.set_payload_max_length(SIZE_MAX);
    // A request with neither Content-Length nor Transfer-Encoding has no body (RFC 9112,
    // 6.3), but this version of the server library reads one until the connection closes, so a
    // bare `curl -X POST` would wait out the read time-out (60 s) for its answer. The request
    // is the library's own object, not a constant one; it is only told its length.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
      if (request.method != "GET" && request.method != "HEAD" &&
          !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
        const_cast<httplib::Request&>(request).headers.emplace("Content-Length", "0");
      }
      // Lets the request go on to the installed routes; Handled would end it here.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    // A std::string makes the comparisons below compare text; with the bare const char* they would
    // compare addresses.
    const std::string kind = name;
    if (kind == "api") lab::install_api(server, recorder, options.faults);
    if (kind == "snipeit") {
      lab::install_snipeit(server, options.sizes, options.credentials, options.limits, recorder,
                           options.faults, options.snipeit_encoding);
    }
    if (kind == "proxmox") {
      lab::install_proxmox(server, options.sizes, options.credentials, options.limits, recorder,
                           options.faults);
    }
    if (kind == "vcenter") {
      lab::install_vcenter(server, options.sizes, options.credentials, options.limits, recorder,
                           options.faults);
    }
    // Binding is done here on the main thread, so a failure is known before a thread is started.
    // The two library calls report failure differently, one by a negative port and one by false,
    // and both end up as a port of zero or less for the single test below.
    if (port == 0) {
      running.port = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", port)) {
      running.port = port;
    } else {
      running.port = -1;
    }
    if (running.port <= 0) {
      std::cerr << "halvix-lab: cannot listen for " << name << " on 127.0.0.1:" << port << "\n";
      for (auto& started : servers) started.server->stop();
      for (auto& started : servers) started.thread.join();
      return 1;
    }
    // listen_after_bind blocks until the server stops, or returns early if it cannot listen, so
    // the flag turns false only once listening is over. The capture binds to the heap flag itself,
    // because running is moved from just below.
    running.thread = std::thread([&server, &listening = *running.listening] {
      server.listen_after_bind();
      listening = false;
    });
    servers.push_back(std::move(running));
  }
  // A server told to stop before its thread has begun to listen takes no notice and then
  // listens for ever. A stop signal that came while the inventory was being built is waiting
  // already, so it would be taken at once below: "ready" waits until every server listens.
  for (const Running& running : servers) {
    // The flag ends the wait for a server whose listening has already returned; is_running alone
    // would stay false for it and the loop would not end.
    while (!running.server->is_running() && *running.listening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (const Running& running : servers) {
    std::printf("%s http://127.0.0.1:%d\n", running.name.c_str(), running.port);
  }
  std::printf("ready\n");
  // Into a pipe or file, stdout is fully buffered, so without the flush a program waiting for
  // "ready" would not see it while this one sits in sigwait.
  std::fflush(stdout);

  int signal_number = 0;
  // A signal that arrived since the block above is still pending and is taken here at once.
  sigwait(&stop_signals, &signal_number);
  // All servers are told to stop before the first join. A listening thread returns only after its
  // pool's workers have finished, so a handler still held up on an open connection, as with the
  // stall fault, would keep join waiting; hence the connections are dealt with in between.
  for (auto& running : servers) running.server->stop();
  lab::drop_every_connection();
  for (auto& running : servers) running.thread.join();
  // Taken after the joins, when no handler is left running that could still add to the counts.
  std::fputs(recorder.summary_text().c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
