#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/uuid.h"
#include "http/http_client.h"

namespace agent::heartbeat {

// The compact JSON body, members in wire order; `version` is the agent's (core/version.h).
std::string heartbeat_body(const Uuid& agent_id, const Uuid& tenant_id, std::string_view agent_name,
                           std::string_view host_name, std::string_view timestamp);

// One POST to endpoint + "/v1/agents/heartbeat". Fails with "Failed to send heartbeat to {url}"
// (transport) or "Heartbeat rejected by API" (any status of 400 and above, and a 3xx: only a
// 307 or 308 is followed); logs nothing itself.
Result<void> send_heartbeat(http::HttpClient& client, std::string_view endpoint,
                            const Uuid& agent_id, const Uuid& tenant_id,
                            std::string_view agent_name);

}  // namespace agent::heartbeat
