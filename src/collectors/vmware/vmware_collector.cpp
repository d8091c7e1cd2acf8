#include "collectors/vmware/vmware_collector.h"

#include <optional>

#include "collectors/envelope.h"
#include "collectors/fetch.h"
#include "collectors/path_segment.h"
#include "core/log.h"
#include "core/text.h"
#include "http/url.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

// The `vm` or `host` member of a list entry when it is a string, else "unknown".
std::string entry_id(json::Picked& id) {
  return id.kind == json::Kind::kString ? std::move(id.string_value) : "unknown";
}

}  // namespace

Result<std::string> VMwareCollector::create_session(http::HttpClient& client) {
  http::Request request;
  request.method = http::Method::kPost;
  request.url = std::string(base_url(config_.url)) + "/api/session";
  request.headers = {{"accept", "application/json"}};
  request.basic_auth = http::BasicAuth{config_.username, config_.password};
  request.read_error_body = false;

  const FetchContexts contexts{"Failed to reach vCenter at " + http::redact_url(request.url),
                               "vCenter session create returned error",
                               "Failed to parse vCenter session response"};
  Result<http::Response> response = fetch(client, request, contexts);
  if (!response.ok()) return std::move(response.error());
  Result<json::Value> parsed = json::parse(response.value().body);
  if (!parsed.ok()) return Error(contexts.unreadable).because(parsed.error());
  if (!parsed.value().is_string()) {
    return Error(contexts.unreadable).because("invalid type: expected a string");
  }
  return std::move(parsed.value().get_ref<std::string&>());
}

Result<ingest::RecordList> VMwareCollector::collect(http::HttpClient& client, const Pause& /*pause*/) {
  const std::string base(base_url(config_.url));
  Result<std::string> session = create_session(client);
  if (!session.ok()) return std::move(session.error());

  http::Request request;
  request.headers = {{"accept", "application/json"},
                     {"vmware-api-session-id", std::move(session.value())}};
  request.url = base + "/api/vcenter/vm";
  request.read_error_body = false;
  const FetchContexts contexts{"Failed to list vCenter VMs", "vCenter VM list returned error",
                               "Failed to parse vCenter VM list"};
  Result<http::Response> listed = fetch(client, request, contexts);
  if (!listed.ok()) return std::move(listed.error());
  Result<json::ListDocument> machines = read_list(listed.value().body, {"", "", "vm"});
  if (!machines.ok()) return Error(contexts.unreadable).because(machines.error());
  if (machines.value().root != json::Kind::kArray) {
    return Error(contexts.unreadable).because("invalid type: expected an array");
  }
  listed.value().body = std::string();

  // Detail and host answers are read whatever their status: an error body that is JSON of the
  // expected kind still yields records.
  request.read_error_body = true;
  ingest::RecordList records;
  records.reserve(machines.value().items.size());
  for (json::ListItem& machine : machines.value().items) {
    std::string id = entry_id(machine.key);
    request.url = base + "/api/vcenter/vm/" + path_segment(id);
    std::optional<http::Response> detail =
        fetch_item(client, request, log::kVmware,
                   "Failed to fetch VM detail for " + text::escape_controls(id));
    if (!detail) continue;
    Result<std::string> document = read_canonical(detail->body);
    if (!document.ok()) continue;
    records.push_back({std::move(id), "vm", std::move(document.value())});
  }

  request.url = base + "/api/vcenter/host";
  Result<http::Response> hosts = client.send(request);
  if (!hosts.ok()) return records;
  Result<json::ListDocument> host_list = read_list(hosts.value().body, {"", "", "host"});
  if (!host_list.ok() || host_list.value().root != json::Kind::kArray) return records;
  for (json::ListItem& host : host_list.value().items) {
    records.push_back({entry_id(host.key), "host", std::move(host.text)});
  }
  return records;
}

}  // namespace agent::collectors
