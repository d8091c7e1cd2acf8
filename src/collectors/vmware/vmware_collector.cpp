#include "collectors/vmware/vmware_collector.h"

#include "collectors/envelope.h"
#include "collectors/url.h"
#include "core/log.h"
#include "http/url.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

bool is_error_status(int status) { return status >= 400 && status <= 599; }

// The `vm` or `host` member of a list entry when it is a string, else "unknown".
std::string entry_id(const json::Value& entry, std::string_view name) {
  const json::Value* id = member(entry, name);
  return id != nullptr && id->is_string() ? id->get<std::string>() : "unknown";
}

}  // namespace

Result<std::string> VMwareCollector::create_session(http::HttpClient& client) {
  http::Request request;
  request.method = http::Method::kPost;
  request.url = std::string(base_url(config_.url)) + "/api/session";
  request.headers = {{"accept", "application/json"}};
  request.basic_auth = http::BasicAuth{config_.username, config_.password};
  request.read_error_body = false;

  Result<http::Response> response = client.send(request);
  if (!response.ok() && !is_body_read_failure(response.error())) {
    return Error("Failed to reach vCenter at " + http::redact_url(request.url))
        .because(response.error());
  }
  if (response.ok() && is_error_status(response.value().status)) {
    return Error("vCenter session create returned error")
        .because(describe_status(response.value().status, response.value().url, request.url));
  }
  if (!response.ok()) {
    return Error("Failed to parse vCenter session response").because(response.error());
  }
  Result<json::Value> parsed = json::parse(response.value().body);
  if (!parsed.ok()) {
    return Error("Failed to parse vCenter session response").because(parsed.error());
  }
  if (!parsed.value().is_string()) {
    return Error("Failed to parse vCenter session response")
        .because("invalid type: expected a string");
  }
  return std::move(parsed.value().get_ref<std::string&>());
}

Result<ingest::RecordList> VMwareCollector::collect(http::HttpClient& client) {
  const std::string base(base_url(config_.url));
  Result<std::string> session = create_session(client);
  if (!session.ok()) return std::move(session.error());

  http::Request request;
  request.headers = {{"accept", "application/json"},
                     {"vmware-api-session-id", std::move(session.value())}};
  request.url = base + "/api/vcenter/vm";
  request.read_error_body = false;
  Result<http::Response> listed = client.send(request);
  if (!listed.ok() && !is_body_read_failure(listed.error())) {
    return Error("Failed to list vCenter VMs").because(listed.error());
  }
  if (listed.ok() && is_error_status(listed.value().status)) {
    return Error("vCenter VM list returned error")
        .because(describe_status(listed.value().status, listed.value().url, request.url));
  }
  if (!listed.ok()) return Error("Failed to parse vCenter VM list").because(listed.error());
  Result<json::Value> machines = json::parse(listed.value().body);
  if (!machines.ok()) return Error("Failed to parse vCenter VM list").because(machines.error());
  if (!machines.value().is_array()) {
    return Error("Failed to parse vCenter VM list").because("invalid type: expected an array");
  }
  listed.value().body = std::string();

  // Detail and host answers are read whatever their status: an error body that is JSON of the
  // expected kind still yields records.
  request.read_error_body = true;
  ingest::RecordList records;
  records.reserve(machines.value().size());
  for (const json::Value& machine : machines.value()) {
    std::string id = entry_id(machine, "vm");
    request.url = base + "/api/vcenter/vm/" + path_segment(id);
    Result<http::Response> detail = client.send(request);
    if (!detail.ok()) {
      if (!is_body_read_failure(detail.error())) {
        log::warn(log::kVmware,
                  "Failed to fetch VM detail for " + id + ": " + detail.error().chain());
      }
      continue;
    }
    Result<json::Value> document = json::parse(detail.value().body);
    if (!document.ok()) continue;
    records.push_back({std::move(id), "vm", json::canonical_text(document.value())});
  }

  request.url = base + "/api/vcenter/host";
  Result<http::Response> hosts = client.send(request);
  if (!hosts.ok()) return records;
  Result<json::Value> host_list = json::parse(hosts.value().body);
  if (!host_list.ok() || !host_list.value().is_array()) return records;
  for (const json::Value& host : host_list.value()) {
    records.push_back({entry_id(host, "host"), "host", json::canonical_text(host)});
  }
  return records;
}

}  // namespace agent::collectors
