#include "heartbeat/heartbeat.h"

#include "core/rfc3339.h"
#include "core/version.h"
#include "http/post.h"
#include "http/url.h"
#include "json/json.h"
#include "platform/system.h"

namespace agent::heartbeat {

std::string heartbeat_body(const Uuid& agent_id, const Uuid& tenant_id, std::string_view agent_name,
                           std::string_view host_name, std::string_view timestamp) {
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
  std::string url;
  url.reserve(endpoint.size() + 20);
  url += endpoint;
  url += "/v1/agents/heartbeat";
  // An answer too broken to judge counts as no answer: the heartbeat was not sent.
  const std::string unsent = "Failed to send heartbeat to " + http::redact_url(url);
  const http::SendContexts contexts{.unreachable = unsent,
                                    .rejected = "Heartbeat rejected by API",
                                    .unreadable = unsent};
  std::string body = heartbeat_body(agent_id, tenant_id, agent_name, platform::host_name(),
                                    rfc3339_utc(platform::utc_now_nanos()));
  // The answer is judged at its head, by its status alone.
  Result<http::Response> answer = http::post_json(client, std::move(url), std::move(body), contexts,
                                                  http::BodyPolicy::head_only());
  if (!answer.ok()) return std::move(answer.error());
  return {};
}

}  // namespace agent::heartbeat
