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

// A list answer keeps its list in `data`, each entry with its member `key`.
constexpr ListForm data_of(std::string_view key) { return {"data", "", key}; }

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
  Result<Listing> guests = read_listing(response->body, data_of("vmid"), budget);
  if (!guests.ok()) return std::move(guests.error());
  if (guests->unusable) {
    warn_unusable(*response, *guests->unusable, log::kProxmox, unreachable);
    return {};
  }
  const std::string prefix = node + "/" + std::string(kind) + "/";
  for (json::ListItem& guest : guests->items) {
    Result<void> taken = budget.append(records, {prefix + guest_number(guest.key),
                                                 std::string(kind), std::move(guest.text)});
    if (!taken.ok()) return taken;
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
  Result<Listing> nodes = read_listing(response->body, data_of("node"), budget);
  if (!nodes.ok()) return std::move(nodes.error());
  if (nodes->unusable) return Error(contexts.unreadable).because(*nodes->unusable);

  ingest::RecordList records;
  records.reserve(std::min(nodes->items.size(), limits_.records));
  for (json::ListItem& entry : nodes->items) {
    if (entry.key.kind != json::Kind::kString) continue;
    const std::string& node = *entry.key.string;
    Result<void> taken = budget.append(records, {"node/" + node, "node", std::move(entry.text)});
    if (!taken.ok()) return std::move(taken.error());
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
