/*
 * Answers HTTP requests for a node list and for each node's qemu and lxc guest lists, from JSON
 * texts built once at installation. The handlers share those texts through one shared_ptr and only
 * read them, so they take no lock. A request is counted, its fault is looked up, its token is
 * checked, and then respond gets the prepared answer together with the fault.
 */
#include "servers.h"

#include <map>
#include <memory>

namespace lab {
namespace {

struct ProxmoxData {
  std::string nodes;  // the array text of the nodes list
  std::map<std::string, std::pair<std::string, std::string>> guests;  // node -> qemu, lxc
};

Answer envelope(const Fault* fault, const std::string& data) {
  Answer answer;
  answer.body = R"({"data":)" + data + "}";
  answer.error_body = R"({"data":null})";
  if (fault != nullptr && fault->duplicate) {
    // The key appears twice, an empty list first and the real one second, so a parser that keeps
    // the last value still sees the data.
    answer.duplicate_body = R"({"data":[],"data":)" + data + "}";
  }
  // An object where a list belongs, with vmid as a string.
  answer.wrong_type_body = R"({"data":{"node":"pve1","vmid":"100"}})";
  return answer;
}

}  // namespace

void install_proxmox(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, Recorder& recorder, FaultSet& faults) {
  auto data = std::make_shared<ProxmoxData>();
  const std::vector<std::string> nodes = proxmox_nodes(sizes);
  data->nodes = json_array(nodes, 0, nodes.size());
  for (uint32_t node = 0; node < sizes.proxmox_nodes; ++node) {
    const auto qemu = proxmox_guests(sizes, node, false);
    const auto lxc = proxmox_guests(sizes, node, true);
    data->guests[proxmox_node_name(node)] = {json_array(qemu, 0, qemu.size()),
                                             json_array(lxc, 0, lxc.size())};
  }
  const std::string expected =
      "PVEAPIToken=" + credentials.proxmox_token_id + "=" + credentials.proxmox_token_secret;
  // On a mismatch this has already written the 401, so a handler must return at once when it gets
  // false.
  auto authorised = [expected](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("authorization") == expected) return true;
    response.status = 401;
    response.set_content(R"({"data":null})", "application/json");
    return false;
  };

  server.Get("/api2/json/nodes", [&recorder, &faults, data, authorised](
                                     const httplib::Request& request,
                                     httplib::Response& response) {
    recorder.count_request("proxmox-nodes");
    const Fault* fault = faults.for_request("proxmox-nodes");
    if (!authorised(request, response)) return;
    respond(fault, request, response, envelope(fault, data->nodes));
  });

  // target and lxc are captured by value, because both are gone once the loop ends while the
  // handlers live on.
  for (const bool lxc : {false, true}) {
    const std::string target = lxc ? "proxmox-lxc" : "proxmox-qemu";
    server.Get(lxc ? R"(/api2/json/nodes/([^/]+)/lxc)" : R"(/api2/json/nodes/([^/]+)/qemu)",
               [&recorder, &faults, data, authorised, target, lxc](
                   const httplib::Request& request, httplib::Response& response) {
                 recorder.count_request(target);
                 const Fault* fault = faults.for_request(target);
                 if (!authorised(request, response)) return;
                 const auto found = data->guests.find(request.matches[1]);
                 // An unknown node gets this 500 directly; respond is not called, so a fault does
                 // not shape it.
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
