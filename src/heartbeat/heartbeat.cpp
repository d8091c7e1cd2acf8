#include "heartbeat/heartbeat.h"

#include "http/url.h"
#include "ingest/ingest.h"
#include "json/json.h"
#include "platform/platform.h"

namespace agent::heartbeat {

std::string heartbeat_body(const Uuid& agent_id, const Uuid& tenant_id,
                           std::string_view agent_name, std::string_view host_name,
                           std::string_view timestamp) {
  const std::string_view platform = platform::platform_name();
  std::string body;
  body.reserve(192 + agent_name.size() + host_name.size() + timestamp.size());
  body += "{\"agentId\":\"";
  body += agent_id.to_string();
  body += "\",\"tenantId\":\"";
  body += tenant_id.to_string();
  body += "\",\"agentName\":";
  json::append_quoted(body, agent_name);
  body += ",\"version\":";
  json::append_quoted(body, kVersion);
  body += ",\"hostname\":";
  json::append_quoted(body, host_name);
  body += ",\"platform\":";
  json::append_quoted(body, platform);
  body += ",\"timestamp\":";
  json::append_quoted(body, timestamp);
  body += '}';
  return body;
}

Result<void> send_heartbeat(http::HttpClient& client, std::string_view endpoint,
                            const Uuid& agent_id, const Uuid& tenant_id,
                            std::string_view agent_name) {
  http::Request request;
  request.method = http::Method::kPost;
  request.url.reserve(endpoint.size() + 20);
  request.url += endpoint;
  request.url += "/v1/agents/heartbeat";
  request.headers.push_back({"content-type", "application/json"});
  request.read_error_body = false;
  request.keep_body = false;  // the answer is judged by its status alone
  request.body = heartbeat_body(agent_id, tenant_id, agent_name, platform::host_name(),
                                ingest::rfc3339_utc(platform::utc_now_nanos()));

  // The answer is judged by its status alone; the response goes out of scope unread.
  Result<http::Response> response = client.send(request);
  if (!response.ok()) {
    return Error("Failed to send heartbeat to " + http::redact_url(request.url))
        .because(response.error());
  }
  const int status = response.value().status;
  if (status >= 400 && status <= 599) {
    // Named by the URL that answered, which differs from ours only after a redirect.
    const std::string& url = response.value().url.empty() ? request.url : response.value().url;
    return Error("Heartbeat rejected by API").because(http::status_error(status, url));
  }
  return {};
}

}  // namespace agent::heartbeat
