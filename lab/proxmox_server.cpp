/*
 * Serves the nodes list and the per-node QEMU and LXC lists of a simulated Proxmox API. All list
 * texts are built once, while the routes are installed, and the handlers share them through one
 * pointer and only read them, so they need no lock. A request is counted, matched against the
 * fault set and authorised, in that order, before its list is looked up, wrapped in a `data`
 * envelope and handed to respond.
 */
#include "servers.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <memory>
#include <thread>

namespace lab {
namespace {

struct ProxmoxData {
  std::string nodes;  // the array text of the nodes list
  // Holds online nodes only; `first` is the QEMU list and `second` the LXC list, both as array
  // text.
  std::map<std::string, std::pair<std::string, std::string>> guests;  // node -> qemu, lxc
  std::set<std::string> offline;
};

// Splices `data` in as it is, so it must already be valid JSON text. `fault` may be null, which
// means no fault applies.
Answer envelope(const Fault* fault, const std::string& data) {
  Answer answer;
  answer.body = R"({"data":)" + data + "}";
  answer.error_body = R"({"data":null})";
  if (fault != nullptr && fault->duplicate) {
    // The key appears twice, first with an empty list: a parser that keeps the last value sees the
    // real data, one that keeps the first sees nothing. It is built only on demand because it
    // copies the whole list.
    answer.duplicate_body = R"({"data":[],"data":)" + data + "}";
  }
  answer.wrong_type_body = R"({"data":{"node":"pve1","vmid":"100"}})";
  return answer;
}

// Guest entries as releases before 8 write them: `vmid` (each entry's first member) a string.
std::vector<std::string> with_vmid_strings(std::vector<std::string> guests) {
  constexpr std::string_view kVmid = R"({"vmid":)";
  for (std::string& guest : guests) {
    if (!guest.starts_with(kVmid)) continue;
    const size_t end = guest.find_first_not_of("0123456789", kVmid.size());
    // The closing quote goes in first, since inserting the opening one would move `end`. In
    // {"vmid":100, the digits span offsets 8 to 10, so quotes are inserted at 11 and then at 8.
    guest.insert(end, 1, '"');
    guest.insert(kVmid.size(), 1, '"');
  }
  return guests;
}

// A node the cluster cannot reach, as the nodes list shows it: no figures, only its state.
std::string offline_node(uint32_t node) {
  const std::string name = proxmox_node_name(node);
  return R"({"id":"node/)" + name + R"(","node":")" + name +
         R"(","status":"offline","type":"node"})";
}

}  // namespace

// Sizes, credentials and limits are used up here, so changing them later has no effect on the
// routes; `recorder` and `faults` are captured by reference and used on every request.
void install_proxmox(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults) {
  auto data = std::make_shared<ProxmoxData>();
  std::vector<std::string> nodes = proxmox_nodes(sizes);
  // The min keeps the unsigned subtraction from wrapping: 3 nodes with 5 asked offline leaves 0
  // online. With 1 offline, `online` is 2 and index 2 is the node that is down.
  const uint32_t online = sizes.proxmox_nodes -
                          std::min(limits.proxmox_offline_nodes, sizes.proxmox_nodes);
  for (uint32_t node = online; node < sizes.proxmox_nodes; ++node) nodes[node] = offline_node(node);
  data->nodes = json_array(nodes, 0, nodes.size());
  for (uint32_t node = 0; node < online; ++node) {
    auto qemu = proxmox_guests(sizes, node, false);
    auto lxc = proxmox_guests(sizes, node, true);
    // qemu-server made `vmid` a number in 7.0, pve-container in 8.2.
    if (limits.proxmox_release < 7) qemu = with_vmid_strings(std::move(qemu));
    if (limits.proxmox_release < 8) lxc = with_vmid_strings(std::move(lxc));
    data->guests[proxmox_node_name(node)] = {json_array(qemu, 0, qemu.size()),
                                             json_array(lxc, 0, lxc.size())};
  }
  for (uint32_t node = online; node < sizes.proxmox_nodes; ++node) {
    data->offline.insert(proxmox_node_name(node));
  }
  const std::string expected = "PVEAPIToken=" + credentials.proxmox_token_id + "=" +
                               credentials.proxmox_token_secret;
  // pveproxy answers a token it does not accept after a pause of its own, with no body.
  auto authorised = [expected](const httplib::Request& request, httplib::Response& response) {
    // A missing header reads as an empty string and so fails the comparison like a wrong token.
    if (request.get_header_value("authorization") == expected) return true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    response.status = 401;
    response.set_content("", "application/json");
    return false;
  };

  server.Get("/api2/json/nodes", [&recorder, &faults, data, authorised](
                                     const httplib::Request& request, httplib::Response& response) {
    // Counting comes before authorisation, so requests that end in 401 are in the totals too.
    recorder.count_request("proxmox-nodes");
    const Fault* fault = faults.for_request("proxmox-nodes");
    if (!authorised(request, response)) return;
    respond(fault, request, response, envelope(fault, data->nodes));
  });

  for (const bool lxc : {false, true}) {
    const std::string target = lxc ? "proxmox-lxc" : "proxmox-qemu";
    // The group captures the node name, which both lookups below use. `target` and `lxc` are
    // captured by value because they end with the loop iteration.
    server.Get(lxc ? R"(/api2/json/nodes/([^/]+)/lxc)" : R"(/api2/json/nodes/([^/]+)/qemu)",
               [&recorder, &faults, data, authorised, target, lxc](const httplib::Request& request,
                                                                   httplib::Response& response) {
                 recorder.count_request(target);
                 const Fault* fault = faults.for_request(target);
                 if (!authorised(request, response)) return;
                 // The node that received the request cannot reach the one asked about.
                 if (data->offline.count(request.matches[1]) != 0) {
                   // Offline nodes have no entry in `guests`, so without this earlier check they
                   // would get the 500 meant for unknown names.
                   response.status = 595;
                   return;
                 }
                 const auto found = data->guests.find(request.matches[1]);
                 if (found == data->guests.end()) {
                   response.status = 500;
                   response.set_content(R"({"data":null})", "application/json");
                   return;
                 }
                 respond(fault, request, response,
                         envelope(fault, lxc ? found->second.second : found->second.first));
               });
  }
}

}  // namespace lab
