#include "heartbeat/heartbeat.h"

#include <gtest/gtest.h>

namespace agent::heartbeat {
namespace {

Uuid make_id(uint8_t seed) {
  Uuid id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return id;
}

// The tests run on the Linux build only, whose platform is "linux".
TEST(HeartbeatBody, HoldsTheSevenMembersInWireOrder) {
  const Uuid agent = make_id(3);
  const Uuid tenant = make_id(99);
  EXPECT_EQ("{\"agentId\":\"" + agent.to_string() + "\",\"tenantId\":\"" + tenant.to_string() +
                "\",\"agentName\":\"Büro-Server \\\"Nord\\\"\",\"version\":\"0.1.0\","
                "\"hostname\":\"host-1.example\",\"platform\":\"linux\","
                "\"timestamp\":\"2024-06-01T08:30:00.000000100+00:00\"}",
            heartbeat_body(agent, tenant, "Büro-Server \"Nord\"", "host-1.example",
                           "2024-06-01T08:30:00.000000100+00:00"));
}

}  // namespace
}  // namespace agent::heartbeat
