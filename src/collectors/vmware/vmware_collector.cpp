#include "collectors/vmware/vmware_collector.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collectors/envelope.h"
#include "collectors/fetch.h"
#include "collectors/path_segment.h"
#include "core/log.h"
#include "core/text.h"
#include "http/send.h"
#include "http/status.h"
#include "http/url.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

// The `vm` or `host` member of a list entry when it is a string, else "unknown".
std::string entry_id(json::ItemKey& id) {
  return id.kind == json::Kind::kString ? std::move(*id.string) : "unknown";
}

// vCenter's answer to a machine list it will not build: too many machines match. The host
// filter gets under it, as one host carries at most 1,024 machines.
constexpr std::string_view kTooManyMatches = "UNABLE_TO_ALLOCATE_RESOURCE";
constexpr size_t kRefusalBodyLimit = 64 * 1024;

bool refused_as_too_long(const http::Response& answer) {
  Result<json::Value> body = json::parse(answer.body);
  if (!body.ok()) return false;
  const json::Value* type = member(body.value(), "error_type");
  return type != nullptr && type->is_string() &&
         type->get_ref<const std::string&>() == kTooManyMatches;
}

// Each list answer is a bare list; each entry names its machine or host by `key`.
constexpr ListForm entries_by(std::string_view key) { return {"", "", key}; }

// The entries of one machine list answer, `held` machines being listed already; past the
// batch's room, the batch limit's failure.
Result<std::vector<json::ListItem>> read_machines(std::string_view body,
                                                  const http::SendContexts& contexts,
                                                  const BatchBudget& budget, size_t held) {
  Result<Listing> machines = read_listing(body, entries_by("vm"), budget, held);
  if (!machines.ok()) return std::move(machines.error());
  if (machines->unusable) return Error(contexts.unreadable).because(*machines->unusable);
  return std::move(machines->items);
}

// A 401 or 403 in the middle of the listing: the session timed out or was revoked, so every
// later request would be refused too, and its answer is no machine's or host's document. The
// collector gives up this cycle; the next one opens a new session.
bool refuses_the_session(int status) { return status == 401 || status == 403; }

Error session_refused(const http::Response& answer) {
  return http::rejection(answer, {"", "vCenter no longer accepts the session", ""});
}

// The host list into `hosts`, read whatever its status; left empty when it cannot be had. Fails
// only when the session is refused, a stop ended the request, or the list is longer than the
// batch has room for.
Result<void> read_hosts(http::HttpClient& client, const http::Request& request,
                        const BatchBudget& budget,
                        std::optional<std::vector<json::ListItem>>& hosts) {
  Result<http::Response> answer = client.send(request);
  if (!answer.ok() && answer.error().kind() == ErrorKind::kStopped) {
    return std::move(answer.error());
  }
  if (!answer.ok()) return {};
  if (refuses_the_session(answer->status)) return session_refused(answer.value());
  Result<Listing> host_list = read_listing(answer->body, entries_by("host"), budget);
  if (!host_list.ok()) return std::move(host_list.error());
  if (!host_list->unusable) hosts = std::move(host_list->items);
  return {};
}

// Whether listing the machines host by host reaches them all: a host list that names at least
// one host, each by a string id it can be asked for by.
bool covers_the_estate(const std::optional<std::vector<json::ListItem>>& hosts) {
  if (!hosts || hosts->empty()) return false;
  return std::all_of(hosts->begin(), hosts->end(), [](const json::ListItem& host) {
    return host.key.kind == json::Kind::kString && !host.key.string_value().empty();
  });
}

}  // namespace

Result<std::string> VMwareCollector::create_session(http::HttpClient& client) {
  http::Request request;
  request.method = http::Method::kPost;
  request.url = std::string(base_url(config_.url)) + "/api/session";
  request.headers = {{"accept", "application/json"}};
  request.basic_auth = http::BasicAuth{config_.username, config_.password};
  request.body_policy = http::BodyPolicy::success_only();

  const http::SendContexts contexts{"Failed to reach vCenter at " + http::redact_url(request.url),
                                    "vCenter session create returned error",
                                    "Failed to parse vCenter session response"};
  Result<http::Response> response = http::send_and_judge(client, request, contexts);
  if (!response.ok()) return std::move(response.error());
  // The answer is the session identifier, a secret: no error about it may quote it.
  Result<json::Value> parsed =
      json::parse(response->body, {.unique_top_level_members = {}, .secret = true});
  if (!parsed.ok()) return Error(contexts.unreadable).because(parsed.error());
  if (!parsed->is_string()) {
    return Error(contexts.unreadable).because("invalid type: expected a string");
  }
  return std::move(parsed->get_ref<std::string&>());
}

Result<ingest::RecordList> VMwareCollector::collect(http::HttpClient& client,
                                                    const Pause& /*pause*/) {
  const std::string base(base_url(config_.url));
  Result<std::string> session = create_session(client);
  if (!session.ok()) return std::move(session.error());

  // One preset per kind of request, each built once; a call only names its URL.
  http::Request in_session;
  in_session.headers = {{"accept", "application/json"},
                        {"vmware-api-session-id", std::move(session.value())}};
  const auto preset = [&in_session](http::BodyPolicy policy) {
    http::Request request = in_session;
    request.body_policy = policy;
    return request;
  };
  // A refusal to list so many is told by its body, which is small; a larger error page is
  // judged by its status alone, unread.
  const http::Request machine_list = preset(http::BodyPolicy::read(kRefusalBodyLimit));
  const http::Request machines_of_host = preset(http::BodyPolicy::success_only());
  // Detail and host answers are read whatever their status: an error body that is JSON of the
  // expected kind still yields records.
  const http::Request item = preset(http::BodyPolicy::read());
  const http::Request host_request = item.at(base + "/api/vcenter/host");

  const http::SendContexts contexts{"Failed to list vCenter VMs", "vCenter VM list returned error",
                                    "Failed to parse vCenter VM list"};
  Result<http::Response> listed =
      http::send_and_judge(client, machine_list.at(base + "/api/vcenter/vm"), contexts);
  if (!listed.ok()) return std::move(listed.error());
  BatchBudget budget(limits_);
  // Each machine listed may become a record: no list is read past the batch's room.
  std::vector<json::ListItem> machines;
  std::optional<std::vector<json::ListItem>> hosts;
  if (!http::is_error_status(listed->status)) {
    Result<std::vector<json::ListItem>> all =
        read_machines(listed->body, contexts, budget, machines.size());
    if (!all.ok()) return std::move(all.error());
    machines = std::move(all.value());
  } else {
    if (!refused_as_too_long(listed.value())) return http::rejection(listed.value(), contexts);
    // Too many machines for one list: list them host by host, in the host list's order. That
    // host list is the one the host records come from. Unless every host can be asked for by
    // its id, the walk cannot cover the estate, and the refusal stands.
    Result<void> read = read_hosts(client, host_request, budget, hosts);
    if (!read.ok()) return std::move(read.error());
    if (!covers_the_estate(hosts)) return http::rejection(listed.value(), contexts);
    std::unordered_set<std::string> seen;  // a machine moving between hosts is listed twice
    for (const json::ListItem& host : *hosts) {
      Result<http::Response> part =
          http::send_and_judge(client,
                               machines_of_host.at(base + "/api/vcenter/vm?hosts=" +
                                                   query_value(host.key.string_value())),
                               contexts);
      if (!part.ok()) return std::move(part.error());
      Result<std::vector<json::ListItem>> on_host =
          read_machines(part->body, contexts, budget, machines.size());
      if (!on_host.ok()) return std::move(on_host.error());
      for (json::ListItem& machine : on_host.value()) {
        if (machine.key.kind == json::Kind::kString &&
            !seen.emplace(machine.key.string_value()).second) {
          continue;
        }
        machines.push_back(std::move(machine));
      }
    }
  }
  std::string().swap(listed->body);

  ingest::RecordList records;
  records.reserve(std::min(machines.size(), limits_.records));
  for (json::ListItem& machine : machines) {
    std::string id = entry_id(machine.key);
    const std::string unreachable = "Failed to fetch VM detail for " + text::escape_controls(id);
    Result<std::optional<http::Response>> fetched = fetch_item(
        client, item.at(base + "/api/vcenter/vm/" + path_segment(id)), log::kVmware, unreachable);
    if (!fetched.ok()) return std::move(fetched.error());
    std::optional<http::Response>& detail = fetched.value();
    if (!detail) continue;
    if (refuses_the_session(detail->status)) return session_refused(detail.value());
    Result<std::string> document = read_canonical(detail->body);
    if (!document.ok()) {
      warn_unusable(detail.value(), document.error(), log::kVmware, unreachable);
      continue;
    }
    Result<void> taken = budget.append(records, {std::move(id), "vm", std::move(document.value())});
    if (!taken.ok()) return std::move(taken.error());
  }

  if (!hosts) {
    Result<void> read = read_hosts(client, host_request, budget, hosts);
    if (!read.ok()) return std::move(read.error());
  }
  if (!hosts) return records;
  for (json::ListItem& host : *hosts) {
    Result<void> taken = budget.append(records, {entry_id(host.key), "host", std::move(host.text)});
    if (!taken.ok()) return std::move(taken.error());
  }
  return records;
}

}  // namespace agent::collectors
