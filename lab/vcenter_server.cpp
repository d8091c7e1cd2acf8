#include "servers.h"

#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "session_id.h"

namespace lab {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

constexpr const char* kUnauthenticated =
    R"({"error_type":"UNAUTHENTICATED","messages":[{"args":[],"default_message":"Authentication required.","id":"com.vmware.vapi.endpoint.method.authentication.required"}]})";

struct VcenterData {
  std::string vm_list;
  std::map<std::string, std::string> details;  // id -> detail document
  std::string host_list;
  std::mutex mutex;
  std::set<std::string> sessions;
  uint64_t next_session = 1;
};

}  // namespace

void install_vcenter(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, Recorder& recorder, FaultSet& faults) {
  auto data = std::make_shared<VcenterData>();
  const auto vms = vcenter_vm_summaries(sizes);
  data->vm_list = json_array(vms, 0, vms.size());
  for (uint32_t vm = 0; vm < sizes.vcenter_vms; ++vm) {
    data->details[vcenter_vm_id(vm)] = vcenter_vm_detail(vm);
  }
  const auto hosts = vcenter_hosts(sizes);
  data->host_list = json_array(hosts, 0, hosts.size());
  const std::string expected =
      "Basic " + base64(credentials.vcenter_user + ":" + credentials.vcenter_password);

  auto in_session = [data](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(data->mutex);
    if (data->sessions.count(request.get_header_value("vmware-api-session-id")) != 0) return true;
    response.status = 401;
    response.set_content(kUnauthenticated, "application/json");
    return false;
  };
  auto error_answer = [](std::string body) {
    Answer answer;
    answer.body = std::move(body);
    answer.error_body = kUnauthenticated;
    answer.wrong_type_body = R"({"value":[{"vm":7,"host":false}]})";
    return answer;
  };

  server.Post("/api/session", [&recorder, &faults, data, expected](
                                  const httplib::Request& request, httplib::Response& response) {
    recorder.count_request("vcenter-session");
    const Fault* fault = faults.for_request("vcenter-session");
    if (request.get_header_value("authorization") != expected) {
      response.status = 401;
      response.set_content(kUnauthenticated, "application/json");
      return;
    }
    std::string id;
    {
      std::lock_guard lock(data->mutex);
      id = vcenter_session_id(data->next_session);
      ++data->next_session;
      data->sessions.insert(id);
    }
    Answer answer;
    answer.body = nlohmann::json(id).dump();
    answer.error_body = kUnauthenticated;
    answer.duplicate_body = R"({"value":)" + answer.body + R"(,"value":)" + answer.body + "}";
    answer.wrong_type_body = "42";
    answer.status = 201;
    respond(fault, request, response, std::move(answer));
  });

  server.Get("/api/vcenter/vm", [&recorder, &faults, data, in_session, error_answer](
                                    const httplib::Request& request,
                                    httplib::Response& response) {
    recorder.count_request("vcenter-vm-list");
    const Fault* fault = faults.for_request("vcenter-vm-list");
    if (!in_session(request, response)) return;
    respond(fault, request, response, error_answer(data->vm_list));
  });

  server.Get(R"(/api/vcenter/vm/([^/]+))", [&recorder, &faults, data, in_session, error_answer](
                                               const httplib::Request& request,
                                               httplib::Response& response) {
    recorder.count_request("vcenter-vm-detail");
    const Fault* fault = faults.for_request("vcenter-vm-detail");
    if (!in_session(request, response)) return;
    const auto found = data->details.find(request.matches[1]);
    if (found == data->details.end()) {
      response.status = 404;
      response.set_content(
          R"({"error_type":"NOT_FOUND","messages":[{"args":[],"default_message":"Virtual machine not found.","id":"com.vmware.api.vcenter.vm.not_found"}]})",
          "application/json");
      return;
    }
    respond(fault, request, response, error_answer(found->second));
  });

  server.Get("/api/vcenter/host", [&recorder, &faults, data, in_session, error_answer](
                                      const httplib::Request& request,
                                      httplib::Response& response) {
    recorder.count_request("vcenter-host");
    const Fault* fault = faults.for_request("vcenter-host");
    if (!in_session(request, response)) return;
    respond(fault, request, response, error_answer(data->host_list));
  });
}

}  // namespace lab
