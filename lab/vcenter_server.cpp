/*
 * Serves a small vCenter REST API from texts built once at start-up. A client posts Basic
 * credentials to `/api/session`, gets a session id, and sends it back in the
 * `vmware-api-session-id` header to read the machine list, one machine's detail or the host list.
 * Each handler counts the request, looks up the fault set for that endpoint, checks access, and
 * passes an `Answer` with its faulty variants to `respond`. The handlers share one `VcenterData`,
 * in which only the session fields change once the routes are installed.
 */
#include "servers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_id.h"

namespace lab {
namespace {

// Each three bytes become 24 bits, read out as four 6-bit indexes. A remainder of one or two bytes
// is filled with zero bits and padded with `=`: "a" gives `YQ==`, "ab" gives `YWI=`. Empty input
// gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as `i + 2 < size` because the size is unsigned: `size - 2` would wrap round for input
  // shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where `char` is signed: a byte from 0x80 up would otherwise extend its sign
    // into the upper bits and push `n >> 18` past the alphabet.
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) |
                       uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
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

// vCenter's answer to a machine list that would be longer than it will build.
constexpr const char* kTooManyMatches =
    R"({"error_type":"UNABLE_TO_ALLOCATE_RESOURCE","messages":[{"args":[],"default_message":"Too many virtual machines. Add more filter criteria to reduce the number.","id":"com.vmware.api.vcenter.vm.too_many_matches"}]})";

// vCenter's answer when it cannot read its inventory service.
constexpr const char* kHostsUnavailable =
    R"({"error_type":"SERVICE_UNAVAILABLE","messages":[{"args":[],"default_message":"The inventory service is not available.","id":"com.vmware.vapi.std.errors.service_unavailable"}]})";

// vCenter's error documents for the other statuses a fault can ask for.
constexpr const char* kUnauthorized =
    R"({"error_type":"UNAUTHORIZED","messages":[{"args":[],"default_message":"Unable to authorize user","id":"vapi.security.authorization.invalid"}]})";
// Also sent without any fault, when a detail request names an unknown machine.
constexpr const char* kNotFound =
    R"({"error_type":"NOT_FOUND","messages":[{"args":[],"default_message":"Virtual machine not found.","id":"com.vmware.api.vcenter.vm.not_found"}]})";
constexpr const char* kInternalError =
    R"({"error_type":"ERROR","messages":[{"args":[],"default_message":"Internal server error.","id":"com.vmware.vapi.std.errors.error"}]})";

// Statuses without a document of their own get the internal error, and so does the 0 that stands
// for no fault.
const char* error_document(int status) {
  switch (status) {
    case 401: return kUnauthenticated;
    case 403: return kUnauthorized;
    case 404: return kNotFound;
    case 503: return kHostsUnavailable;
    default: return kInternalError;
  }
}

// What vCenter's own reverse proxy answers while the API endpoint behind it restarts: plain
// text, naming the endpoint it could not reach.
constexpr const char* kEndpointDown =
    "503 Service Unavailable (Failed to connect to endpoint: "
    "[N7Vmacore4Http16LocalServiceSpecE:0x00007f2c44a1d3b0] _serverNamespace = /api "
    "action = Allow _port = 12346)";

// The mutex guards `sessions` and `next_session` alone. The other fields are filled before the
// first route is registered and read without a lock afterwards, so code that changes them while
// serving would need locking in the readers too. `vm_summaries` and `vm_host` are parallel: the
// same index means the same machine.
struct VcenterData {
  std::vector<std::string> vm_summaries;
  std::vector<uint32_t> vm_host;          // the host each machine runs on, by machine number
  std::map<std::string, uint32_t> hosts;  // host id -> host number
  std::string vm_list;
  std::map<std::string, std::string> details;  // id -> detail document
  std::string host_list;
  std::mutex mutex;
  std::set<std::string> sessions;
  // Only ever rises, so no number is used for two sessions.
  uint64_t next_session = 1;
};

}  // namespace

// The handlers hold `recorder`, `faults` and `limits` by reference, so these must outlive the
// server's use of the routes. `sizes` and `credentials` are needed only during this call.
void install_vcenter(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults) {
  // Shared by the handlers' captures, which keep it alive after this function returns.
  auto data = std::make_shared<VcenterData>();
  data->vm_summaries = vcenter_vm_summaries(sizes);
  data->vm_list = json_array(data->vm_summaries, 0, data->vm_summaries.size());
  for (uint32_t vm = 0; vm < sizes.vcenter_vms; ++vm) {
    data->details[vcenter_vm_id(vm)] = vcenter_vm_detail(vm);
    data->vm_host.push_back(vcenter_vm_host(sizes, vm));
  }
  for (uint32_t host = 0; host < sizes.vcenter_hosts; ++host) {
    data->hosts[vcenter_host_id(host)] = host;
  }
  const auto hosts = vcenter_hosts(sizes);
  data->host_list = json_array(hosts, 0, hosts.size());
  // The whole header value is compared with this text, so the scheme must be spelled exactly
  // `Basic`.
  const std::string expected =
      "Basic " + base64(credentials.vcenter_user + ":" + credentials.vcenter_password);

  // On false the 401 is already written, and the caller has only to return.
  auto in_session = [data](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(data->mutex);
    if (data->sessions.count(request.get_header_value("vmware-api-session-id")) != 0) return true;
    response.status = 401;
    response.set_content(kUnauthenticated, "application/json");
    return false;
  };
  // Takes the body by value, so the shared texts are copied and stay intact when the answer is
  // moved into `respond`.
  auto error_answer = [](const Fault* fault, std::string body) {
    Answer answer;
    answer.body = std::move(body);
    answer.error_body = error_document(fault != nullptr ? fault->status : 0);
    answer.wrong_type_body = R"({"value":[{"vm":7,"host":false}]})";
    answer.proxy_body = kEndpointDown;
    answer.proxy_type = "text/plain";
    return answer;
  };
  // A session that times out or is revoked is simply no longer known.
  auto end_session_if = [data](const Fault* fault, const httplib::Request& request) {
    // Called before `in_session`, so the very request that meets the fault gets the 401. The lock
    // is released on return, which it must be: `in_session` takes the same mutex, and it is not
    // recursive.
    if (fault == nullptr || !fault->expire) return;
    std::lock_guard lock(data->mutex);
    data->sessions.erase(request.get_header_value("vmware-api-session-id"));
  };

  server.Post("/api/session", [&recorder, &faults, data, expected](const httplib::Request& request,
                                                                   httplib::Response& response) {
    recorder.count_request("vcenter-session");
    const Fault* fault = faults.for_request("vcenter-session");
    if (request.get_header_value("authorization") != expected) {
      response.status = 401;
      response.set_content(kUnauthenticated, "application/json");
      return;
    }
    std::string id;
    {
      // Taking the number, raising it and storing the id happen under one lock, or two sign-ins at
      // once could receive the same id. The block ends before `respond`, so the lock is not held
      // while answering.
      std::lock_guard lock(data->mutex);
      id = vcenter_session_id(data->next_session);
      ++data->next_session;
      data->sessions.insert(id);
    }
    Answer answer;
    // `dump` adds the quotes: the whole answer is one JSON string, which the duplicate body below
    // reuses as a value.
    answer.body = nlohmann::json(id).dump();
    answer.error_body = kUnauthenticated;
    answer.duplicate_body = R"({"value":)" + answer.body + R"(,"value":)" + answer.body + "}";
    answer.wrong_type_body = "42";
    answer.status = 201;
    respond(fault, request, response, std::move(answer));
  });

  server.Get("/api/vcenter/vm", [&recorder, &faults, data, in_session, error_answer, end_session_if,
                                 &limits](const httplib::Request& request,
                                          httplib::Response& response) {
    recorder.count_request("vcenter-vm-list");
    const Fault* fault = faults.for_request("vcenter-vm-list");
    end_session_if(fault, request);
    if (!in_session(request, response)) return;
    // `hosts` may be given several times; a machine on any of them matches. An identifier
    // that names no host matches nothing.
    const size_t filters = request.get_param_value_count("hosts");
    // One flag per host number, all set when there is no filter. With three hosts,
    // `hosts=host-11&hosts=host-99` sets only flag 1; of seven machines, numbers 1 and 4 then
    // match.
    std::vector<bool> wanted(data->hosts.size(), filters == 0);
    for (size_t i = 0; i < filters; ++i) {
      const auto found = data->hosts.find(request.get_param_value("hosts", i));
      if (found != data->hosts.end()) wanted[found->second] = true;
    }
    size_t matches = data->vm_host.size();
    if (filters != 0) {
      matches =
          static_cast<size_t>(std::count_if(data->vm_host.begin(), data->vm_host.end(),
                                            [&wanted](uint32_t host) { return wanted[host]; }));
    }
    // A limit of 0 means none, and a list of exactly the limit still passes. The check precedes
    // `respond`, so this refusal goes out whatever fault is set.
    if (limits.vcenter_list_limit != 0 && matches > limits.vcenter_list_limit) {
      recorder.count_refusal("vcenter-vm-list");
      response.status = limits.vcenter_list_status;
      response.set_content(kTooManyMatches, "application/json");
      return;
    }
    if (filters == 0) {
      respond(fault, request, response, error_answer(fault, data->vm_list));
      return;
    }
    std::string list = "[";
    for (size_t vm = 0; vm < data->vm_host.size(); ++vm) {
      if (!wanted[data->vm_host[vm]]) continue;
      // The text starts as `[`, so a length above 1 means a row is already there and a comma is
      // due.
      if (list.size() > 1) list += ',';
      list += data->vm_summaries[vm];
    }
    list += ']';
    respond(fault, request, response, error_answer(fault, std::move(list)));
  });

  server.Get(R"(/api/vcenter/vm/([^/]+))",
             [&recorder, &faults, data, in_session, error_answer,
              end_session_if](const httplib::Request& request, httplib::Response& response) {
               recorder.count_request("vcenter-vm-detail");
               const Fault* fault = faults.for_request("vcenter-vm-detail");
               end_session_if(fault, request);
               if (!in_session(request, response)) return;
               const auto found = data->details.find(request.matches[1]);
               // An unknown id is answered here, before the fault is passed on.
               if (found == data->details.end()) {
                 response.status = 404;
                 response.set_content(kNotFound, "application/json");
                 return;
               }
               respond(fault, request, response, error_answer(fault, found->second));
             });

  server.Get("/api/vcenter/host", [&recorder, &faults, &limits, data, in_session, error_answer,
                                   end_session_if](const httplib::Request& request,
                                                   httplib::Response& response) {
    recorder.count_request("vcenter-host");
    const Fault* fault = faults.for_request("vcenter-host");
    end_session_if(fault, request);
    if (!in_session(request, response)) return;
    // A refused host list bypasses `respond` as well; an empty one goes through it like the full
    // list, so faults still reach it.
    if (limits.vcenter_host_list == VendorLimits::HostList::kRefused) {
      response.status = 500;
      response.set_content(kHostsUnavailable, "application/json");
      return;
    }
    respond(fault, request, response,
            error_answer(fault, limits.vcenter_host_list == VendorLimits::HostList::kEmpty
                                    ? "[]"
                                    : data->host_list));
  });
}

}  // namespace lab
