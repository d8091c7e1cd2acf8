#include "servers.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace lab {
namespace {

uint64_t number_param(const httplib::Request& request, const char* name, uint64_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace

void install_snipeit(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, Recorder& recorder, FaultSet& faults,
                     SnipeitEncoding encoding) {
  // Rows are generated once, already encoded; a page is then only a join of ready texts.
  auto rows = std::make_shared<const std::vector<std::string>>(
      snipeit_rows(sizes.snipeit_assets, encoding));
  const std::string expected = "Bearer " + credentials.snipeit_token;
  server.Get("/api/v1/hardware", [&recorder, &faults, rows, expected](
                                     const httplib::Request& request,
                                     httplib::Response& response) {
    recorder.count_request("snipeit");
    const Fault* fault = faults.for_request("snipeit");
    if (request.get_header_value("authorization") != expected) {
      response.status = 401;
      response.set_content(R"({"status":"error","messages":"Unauthorized."})",
                           "application/json");
      return;
    }
    uint64_t limit = number_param(request, "limit", 50);
    if (fault != nullptr && fault->short_rows != 0) limit = std::min<uint64_t>(limit, fault->short_rows);
    const uint64_t offset = number_param(request, "offset", 0);
    const size_t begin = static_cast<size_t>(std::min<uint64_t>(offset, rows->size()));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(begin + limit, rows->size()));
    const uint64_t total = rows->size() + (fault != nullptr ? fault->overstate : 0);
    const std::string page_rows = json_array(*rows, begin, end);
    Answer answer;
    answer.body = R"({"total":)" + std::to_string(total) + R"(,"rows":)" + page_rows + "}";
    answer.error_body = R"({"status":"error","messages":"lab fault"})";
    answer.duplicate_body =
        R"({"total":0,"total":)" + std::to_string(total) + R"(,"rows":)" + page_rows + "}";
    answer.wrong_type_body = R"({"total":"many","rows":{"id":1}})";
    respond(fault, request, response, std::move(answer));
  });
}

}  // namespace lab
