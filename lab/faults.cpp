/*
 * Turns texts such as `TARGET:status=503,times=2` into one fault per target, decides for each
 * request whether that fault is active, and bends the prepared answer to match. A handler calls
 * for_request once and passes the result to respond, which tries the faults in a fixed order:
 * those that end the exchange come before those that rewrite the body. Connection faults look the
 * request's socket up in /proc/self/fd, which ties them to Linux. No lock guards the entries here,
 * so add must be finished before requests are served.
 */
#include "faults.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace lab {
namespace {

// from_chars stops quietly at the first character that is no digit, so the end is compared as
// well: "12x" reads as 12 but is refused. A minus sign or a number beyond 64 bits gives nothing
// either.
std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// stod throws when there is no number or it is out of range, and the catch turns that into an
// empty result. It also accepts trailing text, hence `used`: "5s" uses one character of two and is
// refused.
std::optional<double> parse_seconds(std::string_view text) {
  try {
    size_t used = 0;
    const double value = std::stod(std::string(text), &used);
    if (used != text.size() || value < 0 || value > 3600) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

void sleep_for_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// `[[[...]]]` that many levels deep: valid JSON that a careful reader refuses.
std::string deep_body(uint64_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Calls `visit(fd, peer)` for each of our descriptors that is a connected socket, until it
// returns true.
void for_each_connected_socket(const std::function<bool(int, const sockaddr_storage&)>& visit) {
  std::error_code ignored;
  // With the error code passed, a directory that cannot be opened yields an empty range, so
  // nothing is visited.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // This call is the filter: it fails for plain files, listening sockets and the descriptor of
    // the directory being read.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (visit(fd, peer)) return;
  }
}

// The phrases a gateway's own error pages carry.
std::string gateway_phrase(int status) {
  switch (status) {
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Temporarily Unavailable";
    case 504: return "Gateway Time-out";
    default: return "Error";
  }
}

}  // namespace

// Returns nothing on success, else the message for the first bad item; items before it are already
// set by then, so `status=500,delay=x` fails with the status in place. A second text for the same
// target adds to the same fault.
std::optional<std::string> FaultSet::add(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return "expected TARGET:KIND[=VALUE]";
  const std::string_view target = text.substr(0, colon);
  if (std::find(std::begin(kTargets), std::end(kTargets), target) == std::end(kTargets)) {
    return "unknown target '" + std::string(target) + "'";
  }
  Fault& fault = entries_[std::string(target)].fault;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t equals = item.find('=');
    const std::string_view kind = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view()
                                                                    : item.substr(equals + 1);
    // Both readings are tried before the kind is known, and each branch tests the one it needs. A
    // missing value reads as neither, so a bare `status` is a bad value.
    const auto count = parse_count(value);
    const auto seconds = parse_seconds(value);
    const std::string bad = "bad value for '" + std::string(kind) + "'";
    if (kind == "status") {
      if (!count || *count < 100 || *count > 599) return bad;
      fault.status = static_cast<int>(*count);
    } else if (kind == "delay") {
      if (!seconds) return bad;
      fault.delay_seconds = *seconds;
    } else if (kind == "trickle") {
      if (!seconds) return bad;
      fault.trickle_seconds = *seconds;
    } else if (kind == "short") {
      if (!count || *count == 0 || *count > UINT32_MAX) return bad;
      fault.short_rows = static_cast<uint32_t>(*count);
    } else if (kind == "overstate") {
      if (!count) return bad;
      fault.overstate = *count;
    } else if (kind == "redirect") {
      if (!count || *count > 100) return bad;
      fault.redirect = static_cast<int>(*count);
    } else if (kind == "deep" && !value.empty()) {
      // A bare `deep` does not come in here: it passes on to the flags below and gets 300 levels.
      if (!count || *count == 0 || *count > 100'000'000) return bad;
      fault.deep = *count;
    } else if (kind == "huge") {
      if (!count || *count == 0) return bad;
      fault.huge = *count;
    } else if (kind == "after") {
      if (!count) return bad;
      fault.after = *count;
    } else if (kind == "times") {
      if (!count || *count == 0) return bad;
      fault.times = *count;
    } else if (kind == "throttled") {
      if (value.empty()) {
        fault.throttled = 60;
      } else {
        if (!count || *count == 0 || *count > 86'400) return bad;
        fault.throttled = *count;
      }
    } else if (kind == "proxy") {
      if (value.empty()) {
        fault.proxy = 502;
      } else {
        if (!count || *count < 400 || *count > 599) return bad;
        fault.proxy = static_cast<int>(*count);
      }
    } else if (!value.empty()) {
      // This branch divides the chain: a kind that takes a value has to be handled above it, since
      // those below are reached only with an empty value.
      return "'" + std::string(kind) + "' takes no value";
    } else if (kind == "retry-date") {
      fault.retry_date = true;
    } else if (kind == "close") {
      fault.close = true;
    } else if (kind == "stall") {
      fault.stall = true;
    } else if (kind == "endless") {
      fault.endless = true;
    } else if (kind == "cut") {
      fault.cut = true;
    } else if (kind == "malformed") {
      fault.malformed = true;
    } else if (kind == "deep") {
      fault.deep = 300;
    } else if (kind == "reset") {
      fault.reset = true;
    } else if (kind == "wrongtype") {
      fault.wrong_type = true;
    } else if (kind == "loop") {
      fault.loop = true;
    } else if (kind == "duplicate") {
      fault.duplicate = true;
    } else if (kind == "noquery") {
      fault.no_query = true;
    } else if (kind == "nooffset") {
      fault.no_offset = true;
    } else if (kind == "login") {
      fault.login = true;
    } else if (kind == "notice") {
      fault.notice = true;
    } else if (kind == "expire") {
      fault.expire = true;
    } else {
      return "unknown fault kind '" + std::string(kind) + "'";
    }
  }
  return std::nullopt;
}

const Fault* FaultSet::for_request(std::string_view target) {
  const auto found = entries_.find(target);
  if (found == entries_.end()) return nullptr;
  // fetch_add returns the count before this request, so the first one is number 1, and concurrent
  // requests get different numbers. With `after=2,times=3`, requests 1 and 2 get no fault, 3 to 5
  // get it, and from 6 on there is none again; `times` left at 0 sets no limit.
  const uint64_t seen = found->second.seen->fetch_add(1) + 1;
  const Fault& fault = found->second.fault;
  if (seen <= fault.after) return nullptr;
  if (fault.times != 0 && seen - fault.after > fault.times) return nullptr;
  return &fault;
}

namespace {

// The socket `request` arrived on, or -1. The handler is not given its socket, so it is found by
// the peer's port among our own descriptors. Every client of the lab is on loopback, so the port
// alone is unambiguous.
int socket_of(const httplib::Request& request) {
  int found = -1;
  for_each_connected_socket([&request, &found](int fd, const sockaddr_storage& peer) {
    int port = -1;
    if (peer.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    }
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    const int local_port = local.ss_family == AF_INET
                               ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                               : ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    // Both ports must match. If the client runs in this same process, its end of the connection is
    // listed too, but with the two ports the other way round.
    if (port != request.remote_port || local_port != request.local_port) return false;
    found = fd;
    return true;
  });
  return found;
}

// Holds a request unanswered until its client closes the connection or the lab stops (which
// shuts every connection down), an hour at most.
void stall_until_hang_up(const httplib::Request& request) {
  const int fd = socket_of(request);
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    // A timeout and an interrupted poll both go round again, so the deadline is looked at about
    // every 100 ms.
    if (poll(&watched, 1, 100) <= 0) continue;
    if ((watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    char byte = 0;
    // Peeking leaves any bytes for the server to read, and MSG_DONTWAIT keeps the call from
    // blocking past the deadline.
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    // Unread bytes make poll return at once, so without this pause the loop would spin.
    if (got > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

void drop_connection(const httplib::Request& request, bool reset) {
  const int fd = socket_of(request);
  if (fd < 0) return;
  if (reset) {
    // The descriptor stays the server's to close; disconnecting a TCP socket with a zero
    // linger makes the kernel abort it with an RST at once.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(fd, &unspecified, sizeof unspecified);
  }
  // Without a reset this ends both directions in the ordinary way; after one the socket is already
  // disconnected and the result does not matter.
  shutdown(fd, SHUT_RDWR);
}

void drop_every_connection() {
  // Returning false keeps the walk going through all the sockets. The shutdown also wakes a
  // stalled handler, whose poll then reports the hang-up.
  for_each_connected_socket([](int fd, const sockaddr_storage&) {
    shutdown(fd, SHUT_RDWR);
    return false;
  });
}

// The order of the checks decides how faults combine: `delay=2,close` waits and then drops, and
// `redirect=2,status=500` sends two redirects before the 500. Delays and stalls hold the calling
// thread.
void respond(const Fault* fault, const httplib::Request& request, httplib::Response& response,
             Answer answer) {
  if (fault == nullptr) {
    response.status = answer.status;
    response.set_content(std::move(answer.body), "application/json");
    return;
  }
  if (fault->delay_seconds > 0) sleep_for_seconds(fault->delay_seconds);
  if (fault->stall) stall_until_hang_up(request);
  if (fault->close || fault->reset || fault->stall) {
    drop_connection(request, fault->reset);
    response.status = 500;  // never reaches the client
    return;
  }
  if (fault->loop) {
    // A 307 makes the client repeat the POST with its body, where many clients turn a POST into a
    // GET after a 302.
    response.set_redirect(request.target, request.method == "POST" ? 307 : 302);
    return;
  }
  if (fault->redirect > 0) {
    // The hop count travels in the query, so no state is kept here: with `redirect=2`, /x leads to
    // /x?_hop=1, then to /x?_hop=2, which is answered by the steps below. A missing or unreadable
    // count is 0. Each hop is also a request to for_request, so `times=1` ends the chain after
    // one.
    const auto hop = parse_count(request.get_param_value("_hop"));
    const uint64_t done = hop ? *hop : 0;
    if (done < static_cast<uint64_t>(fault->redirect)) {
      std::string target = request.path;
      char separator = '?';
      for (const auto& [key, value] : request.params) {
        if (key == "_hop") continue;
        target += separator + key + "=" + value;
        separator = '&';
      }
      target += separator + std::string("_hop=") + std::to_string(done + 1);
      response.set_redirect(target, 302);
      return;
    }
  }
  if (fault->proxy != 0) {
    // The status line names the status; the page repeats it, as nginx's does.
    const std::string code = std::to_string(fault->proxy);
    std::string page = std::move(answer.proxy_body);
    // The marker is 8 characters long and the text put in its place, such as "502 Bad Gateway",
    // never contains it, so the search from the start comes to an end.
    for (size_t at = page.find("{status}"); at != std::string::npos; at = page.find("{status}")) {
      page.replace(at, 8, code + " " + gateway_phrase(fault->proxy));
    }
    response.status = fault->proxy;
    response.set_content(std::move(page), answer.proxy_type);
    return;
  }
  response.status = answer.status;
  if (fault->status != 0) {
    response.status = fault->status;
    answer.body = std::move(answer.error_body);
  }
  // From here the last fault that applies wins the body, while the status stays as set above:
  // `status=500,malformed` sends broken JSON with a 500.
  if (fault->malformed) answer.body = R"({"lab": malformed)";
  if (fault->deep != 0) answer.body = deep_body(fault->deep);
  if (fault->duplicate && !answer.duplicate_body.empty()) answer.body = answer.duplicate_body;
  if (fault->wrong_type) answer.body = answer.wrong_type_body;

  // A size no larger than the body changes nothing. With `huge=1000` and a body of 20 bytes,
  // offsets 0 to 979 are spaces and 980 to 999 the body. This path returns before the trickle is
  // looked at, so the two do not combine.
  if (fault->huge > answer.body.size()) {
    // Leading white space keeps the document valid, so a reader has to take all of it in.
    const uint64_t padding = fault->huge - answer.body.size();
    // The provider runs after respond has returned, so the body is moved into shared storage that
    // the lambda keeps alive.
    auto tail = std::make_shared<std::string>(std::move(answer.body));
    const bool cut = fault->cut;
    const uint64_t total = fault->huge;
    response.set_content_provider(
        static_cast<size_t>(total), "application/json",
        [tail, padding, total, cut](size_t offset, size_t, httplib::DataSink& sink) {
          if (cut && offset >= total / 2) return false;
          // One shared block serves all the padding, so memory does not grow with the size asked
          // for.
          static const std::string spaces(64 * 1024, ' ');
          if (offset < padding) {
            return sink.write(spaces.data(), static_cast<size_t>(std::min<uint64_t>(
                                                 spaces.size(), padding - offset)));
          }
          return sink.write(tail->data() + (offset - padding), tail->size() - (offset - padding));
        });
    return;
  }

  if (fault->trickle_seconds <= 0 && !fault->cut) {
    response.set_content(std::move(answer.body), "application/json");
    return;
  }
  auto body = std::make_shared<std::string>(std::move(answer.body));
  const double trickle = fault->trickle_seconds;
  const bool cut = fault->cut;
  response.set_content_provider(body->size(), "application/json",
                                [body, trickle, cut](size_t offset, size_t,
                                                     httplib::DataSink& sink) {
                                  if (cut && offset >= body->size() / 2)
                                    return false;  // aborts the connection
                                  constexpr size_t kSteps = 20;
                                  // With 1000 bytes and `trickle=10`, each call sends 50 bytes
                                  // after half a second. A body under 20 bytes goes one byte at a
                                  // time and takes less than the full time.
                                  const size_t step = std::max<size_t>(1, body->size() / kSteps);
                                  // A cut body's last piece ends exactly at the half, so the next
                                  // call meets the test above and aborts, short of the announced
                                  // length. That test also keeps `end - offset` from wrapping
                                  // below zero.
                                  const size_t end = cut ? body->size() / 2 : body->size();
                                  const size_t length = std::min(step, end - offset);
                                  if (trickle > 0) sleep_for_seconds(trickle / kSteps);
                                  return sink.write(body->data() + offset, length);
                                });
}

}  // namespace lab
