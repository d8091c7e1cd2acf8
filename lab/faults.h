#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace lab {

// What one endpoint does wrong, switched on from the command line as
// `--fault TARGET:KIND[=VALUE][,KIND[=VALUE]...]`. Several switches for one target add up.
struct Fault {
  int status = 0;              // answer with this status and the server's error body
  double delay_seconds = 0;    // wait this long before answering
  double trickle_seconds = 0;  // send the head at once, then the body spread over this long
  bool close = false;          // close the connection without any answer
  bool stall = false;          // take the request and never answer, until the client goes away
  bool cut = false;            // send the head and half the body, then close
  bool malformed = false;      // a body that is not JSON
  uint64_t deep = 0;           // JSON nested this many levels (`deep` alone: 300)
  bool reset = false;          // reset the connection (RST) without any answer
  bool wrong_type = false;     // the envelope's members with the wrong JSON types
  bool loop = false;           // 302 back to the same URL, for ever
  uint64_t huge = 0;           // the body padded to this many bytes, streamed as it is made
  bool duplicate = false;      // the envelope's members sent twice
  uint32_t short_rows = 0;     // pages hold at most this many rows (Snipe-IT)
  uint64_t overstate = 0;      // reported total exceeds the real one by this much (Snipe-IT)
  int redirect = 0;            // answer with this many 302 hops to the same resource first
  uint64_t after = 0;          // the first `after` requests to the endpoint are answered normally
  uint64_t times = 0;          // only this many requests (after those) are harmed; 0: all of them
  // Snipe-IT: refused as its throttle refuses once the budget is spent (another client holding
  // the same token), 429 with Retry-After of this many seconds; 0: not switched on.
  uint64_t throttled = 0;
  // Snipe-IT: Retry-After written as an HTTP date, as a proxy in front of the server may.
  bool retry_date = false;
  // Snipe-IT: the query string lost on the way, as behind a rewrite rule that drops it: every
  // page is the first one in the server's default order (newest first, MAX_RESULTS rows).
  bool no_query = false;
  // Snipe-IT: `offset` ignored, every other parameter honoured: every page starts at the first
  // row (what some releases answer to an offset past the end).
  bool no_offset = false;
  // Snipe-IT: the API answered by the web application's login redirect (302 to /login, whose
  // page is HTML at status 200), as when the API routes are not reached with the token.
  bool login = false;
  // Snipe-IT: a PHP notice printed before the JSON (display_errors on), which also leaves the
  // answer with PHP's default content type, text/html.
  bool notice = false;
  // vCenter: the session ends at this request (it timed out or was revoked): this request and
  // every later one in the same session are answered 401 UNAUTHENTICATED.
  bool expire = false;
  // The answer of a reverse proxy in front of the server whose upstream failed: this status
  // with the proxy's own page, not JSON (nginx's HTML; vCenter's own proxy writes plain text).
  int proxy = 0;
  // Snipe-IT: a listing without end, one row a page whatever the limit, each page the row after
  // its offset, and `total` 4294967295.
  bool endless = false;
};

// The endpoints a fault can name.
inline constexpr std::string_view kTargets[] = {
    "api-heartbeat", "api-ingest",      "snipeit",         "proxmox-nodes",     "proxmox-qemu",
    "proxmox-lxc",   "vcenter-session", "vcenter-vm-list", "vcenter-vm-detail", "vcenter-host",
};

class FaultSet {
 public:
  // Adds one switch; returns an explanation when it cannot be read.
  std::optional<std::string> add(std::string_view text);

  // Counts a request to `target` and returns the fault that applies to it, if any.
  const Fault* for_request(std::string_view target);

 private:
  struct Entry {
    Fault fault;
    std::unique_ptr<std::atomic<uint64_t>> seen = std::make_unique<std::atomic<uint64_t>>(0);
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// The bodies one request can be answered with: the normal one, and the server's own forms of
// an error answer and of an envelope with duplicated members.
struct Answer {
  std::string body;
  std::string error_body = R"({"error":"lab fault"})";
  std::string duplicate_body;  // empty: the normal body doubles as it
  std::string wrong_type_body = "[]";
  int status = 200;
  // What a reverse proxy in front of the server sends when its upstream fails: nginx's page.
  std::string proxy_body =
      "<html>\r\n<head><title>{status}</title></head>\r\n<body>\r\n<center><h1>{status}</h1>"
      "</center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
  std::string proxy_type = "text/html";
};

// Sends `answer` as JSON, bent by `fault` when there is one.
void respond(const Fault* fault, const httplib::Request& request, httplib::Response& response,
             Answer answer);

// Closes the socket the request arrived on, so the client receives no answer at all; with
// `reset`, the peer is sent an RST instead of a FIN.
void drop_connection(const httplib::Request& request, bool reset = false);

// Shuts down every connected socket of the process. A stopped server still waits for each idle
// kept-alive connection to time out (90 s) before its threads end; this ends them at once.
void drop_every_connection();

}  // namespace lab
