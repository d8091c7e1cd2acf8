#include "collectors/proxmox/proxmox_collector.h"

#include <algorithm>
#include <optional>
#include <string>

#include "collectors/envelope.h"
#include "collectors/fetch.h"
#include "collectors/path_segment.h"
#include "core/log.h"
#include "core/text.h"
#include "http/send.h"
#include "http/url.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

// The `data` array of a list answer, each element with its member `key`, read no further than
// `room` elements (then `too_long` is set and nothing else).
Result<json::ListDocument> read_data(std::string_view body, std::string_view key, size_t room) {
  Result<json::ListDocument> parsed = read_list(body, {"data", "", key, room});
  if (!parsed.ok()) return std::move(parsed.error());
  if (parsed->too_long) return parsed;
  if (parsed->root != json::Kind::kObject) {
    return Error("invalid type: expected an object with `data`");
  }
  if (parsed->list.kind == json::Kind::kMissing) return Error("missing field `data`");
  if (parsed->list.kind != json::Kind::kArray) {
    return Error("invalid type for `data`: expected an array");
  }
  return parsed;
}

// A guest's number as its entry gives it. Releases before 8.2 write a container's `vmid` as a
// string (before 7.0 a machine's too), so a string of plain decimal digits, "0" or without a
// leading zero and at most ten of them, is that number; anything else is "0".
std::string guest_number(const json::ItemKey& vmid) {
  if (vmid.kind != json::Kind::kString) return id_text(vmid);
  const std::string_view digits = vmid.string_value();
  constexpr size_t kMostDigits = 10;
  if (digits.size() > kMostDigits || (digits.size() > 1 && digits[0] == '0')) return "0";
  if (!text::parse_decimal<uint64_t>(digits)) return "0";
  return std::string(digits);
}

// Appends one record per guest of a node's QEMU or LXC list. A list that cannot be fetched, or
// whose answer carries no list (an offline node's 595, a proxy's page, `data` null), is
// reported with `warning`: the node's guests of that kind are missing, and the line says so.
// Fails only when the batch would grow past its limits, or a stop ended the request.
Result<void> collect_guests(http::HttpClient& client, const http::Request& request,
                            const std::string& node, std::string_view kind,
                            std::string_view warning, ingest::RecordList& records,
                            BatchBudget& budget) {
  const std::string unreachable = std::string(warning) + text::escape_controls(node);
  Result<std::optional<http::Response>> fetched =
      fetch_item(client, request, log::kProxmox, unreachable);
  if (!fetched.ok()) return std::move(fetched.error());
  std::optional<http::Response>& response = fetched.value();
  if (!response) return {};
  Result<json::ListDocument> data = read_data(response->body, "vmid", budget.records_left());
  if (!data.ok()) {
    warn_unusable(*response, data.error(), log::kProxmox, unreachable);
    return {};
  }
  if (data->too_long) return budget.too_many_records();
  const std::string prefix = node + "/" + std::string(kind) + "/";
  for (json::ListItem& guest : data->items) {
    if (Result<void> room = budget.add(guest.text.size()); !room.ok()) return room;
    records.push_back({prefix + guest_number(guest.key), std::string(kind), std::move(guest.text)});
  }
  return {};
}

}  // namespace

Result<ingest::RecordList> ProxmoxCollector::collect(http::HttpClient& client,
                                                     const Pause& /*pause*/) {
  const std::string base(base_url(config_.url));
  // One preset per kind of request, each built once; a call only names its URL. The nodes
  // list's error page is reported by its status; guest lists are read whatever their status,
  // since an error answer may still carry a list.
  http::Request list;
  list.headers = {{"authorization", "PVEAPIToken=" + config_.token_id + "=" + config_.token_secret},
                  {"accept", "application/json"}};
  list.body_policy = http::BodyPolicy::success_only();
  http::Request guest_list = list;
  guest_list.body_policy = http::BodyPolicy::read();
  const http::Request request = list.at(base + "/api2/json/nodes");

  const http::SendContexts contexts{"Failed to reach Proxmox at " + http::redact_url(request.url),
                                    "Proxmox nodes list returned error",
                                    "Failed to parse Proxmox nodes response"};
  Result<http::Response> response = http::send_and_judge(client, request, contexts);
  if (!response.ok()) return std::move(response.error());
  BatchBudget budget(limits_);
  Result<json::ListDocument> nodes =
      read_data(response.value().body, "node", budget.records_left());
  if (!nodes.ok()) return Error(contexts.unreadable).because(nodes.error());
  if (nodes->too_long) return budget.too_many_records();

  ingest::RecordList records;
  records.reserve(std::min(nodes->items.size(), limits_.records));
  for (json::ListItem& entry : nodes->items) {
    if (entry.key.kind != json::Kind::kString) continue;
    const std::string& node = *entry.key.string;
    if (Result<void> room = budget.add(entry.text.size()); !room.ok())
      return std::move(room.error());
    records.push_back({"node/" + node, "node", std::move(entry.text)});
    const std::string node_url = base + "/api2/json/nodes/" + path_segment(node);
    Result<void> kept = collect_guests(client, guest_list.at(node_url + "/qemu"), node, "qemu",
                                       "Failed to list QEMU VMs on ", records, budget);
    if (!kept.ok()) return std::move(kept.error());
    kept = collect_guests(client, guest_list.at(node_url + "/lxc"), node, "lxc",
                          "Failed to list LXC containers on ", records, budget);
    if (!kept.ok()) return std::move(kept.error());
  }
  return records;
}

}  // namespace agent::collectors
