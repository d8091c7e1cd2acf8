#include "heartbeat/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_test_server.h"
#include "support/values.h"
#include "test_client.h"
#include "json/json.h"
#include "platform/system.h"

namespace agent::heartbeat {
namespace {

using agent::testing::json_post_text;
using agent::testing::make_client;
using agent::testing::fixed_uuid;

// The tests run on the Linux build only, whose platform is "linux". The version is the project's,
// as CMake hands it to the tests.
TEST(HeartbeatBody, HoldsTheSevenMembersInWireOrder) {
  const Uuid agent = fixed_uuid(3);
  const Uuid tenant = fixed_uuid(99);
  EXPECT_EQ("{\"agentId\":\"" + agent.to_string() + "\",\"tenantId\":\"" + tenant.to_string() +
                "\",\"agentName\":\"Büro-Server \\\"Nord\\\"\","
                "\"version\":\"" HALVIX_PROJECT_VERSION "\","
                "\"hostname\":\"host-1.example\",\"platform\":\"linux\","
                "\"timestamp\":\"2024-06-01T08:30:00.000000100+00:00\"}",
            heartbeat_body(agent, tenant, "Büro-Server \"Nord\"", "host-1.example",
                           "2024-06-01T08:30:00.000000100+00:00"));
}

using agent::testing::RecordedRequest;
using agent::testing::cut_body;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

std::string timestamp_of(const std::string& body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok() || !parsed->contains("timestamp")) return "";
  return parsed.value()["timestamp"].get<std::string>();
}

TEST(SendHeartbeat, PostsTheBodyToTheEndpointAsWritten) {
  TestServer server([](const RecordedRequest&) { return reply(204); });
  http::HttpClient client = make_client();
  const Uuid agent = fixed_uuid(3);
  const Uuid tenant = fixed_uuid(99);
  Result<void> sent = send_heartbeat(client, server.url("/"), agent, tenant, "Zürich edge");
  ASSERT_TRUE(sent.ok()) << sent.error().chain();
  sent = send_heartbeat(client, server.url("/"), agent, tenant, "Zürich edge");
  ASSERT_TRUE(sent.ok()) << sent.error().chain();

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  // Each heartbeat reads the clock afresh; everything else stays the same.
  EXPECT_NE(timestamp_of(requests[0].body), timestamp_of(requests[1].body));
  for (const RecordedRequest& request : requests) {
    const std::string body = heartbeat_body(agent, tenant, "Zürich edge", platform::host_name(),
                                            timestamp_of(request.body));
    EXPECT_EQ(json_post_text(server, "//v1/agents/heartbeat", body), request.raw);
  }
}

// Sends one heartbeat to a server that gives `answer`. `want` is "" for success, else the
// failure up to its URL, which is appended with the closing parenthesis.
void expect_outcome(const TestReply& answer, const std::string& want) {
  TestServer server([&answer](const RecordedRequest&) { return answer; });
  http::HttpClient client = make_client();
  Result<void> sent = send_heartbeat(client, server.url(""), fixed_uuid(1), fixed_uuid(2), "agent");
  if (want.empty()) {
    EXPECT_TRUE(sent.ok()) << sent.error().chain();
    return;
  }
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(want + server.url("/v1/agents/heartbeat") + ")", sent.error().chain());
}

TEST(SendHeartbeat, JudgesTheAnswerByItsStatusAlone) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // "" for success; the URL is appended to the rest
  };
  const Case cases[] = {
      {204, "", ""},
      {200, "not json at all", ""},
      {302, "", "Heartbeat rejected by API: HTTP status redirection (302 Found) for url ("},
      {401, "token expired: secret-token",
       "Heartbeat rejected by API: HTTP status client error (401 Unauthorized) for url ("},
      {503, "",
       "Heartbeat rejected by API: HTTP status server error (503 Service Unavailable) "
       "for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_NO_FATAL_FAILURE(expect_outcome(reply(c.status, c.body), c.want));
  }
}

// The status is libcurl's reading of the status line, and whatever counts as an error does so
// in the client and here alike: an extra blank is no success, nor is a code past 599.
TEST(SendHeartbeat, StatusLinesAreReadAsTheClientReadsThem) {
  struct Case {
    std::string status_line;
    std::string want;  // "" for success; the URL is appended to the rest
  };
  const Case cases[] = {
      {"HTTP/1.1  500 Internal Server Error",
       "Heartbeat rejected by API: HTTP status server error (500 Internal Server Error) for url ("},
      {"HTTP/1.1 \t503 Service Unavailable",
       "Heartbeat rejected by API: HTTP status server error (503 Service Unavailable) for url ("},
      {"HTTP/1.1  401 Unauthorized",
       "Heartbeat rejected by API: HTTP status client error (401 Unauthorized) for url ("},
      {"HTTP/1.1 600 Beyond",
       "Heartbeat rejected by API: HTTP status server error (600) for url ("},
      {"HTTP/1.1 999 Beyond",
       "Heartbeat rejected by API: HTTP status server error (999) for url ("},
      {"HTTP/1.1  200 OK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    TestReply answer;
    answer.raw = c.status_line + "\r\ncontent-length: 2\r\n\r\n{}";
    ASSERT_NO_FATAL_FAILURE(expect_outcome(answer, c.want));
  }
}

// Judged when the head arrives: the body may be cut, trickle or never end.
TEST(SendHeartbeat, AcceptedAnswerIsNotReadPastItsHead) {
  struct Case {
    std::string name;
    TestReply answer;
  };
  const TestReply cut = cut_body(200, "{\"partial");
  TestReply trickle = reply(200, std::string(200, ' ') + "{}");
  trickle.trickle = std::chrono::milliseconds(100);
  const Case cases[] = {{"cut", cut}, {"trickle", trickle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const RecordedRequest&) { return c.answer; });
    http::HttpClient client = make_client(std::chrono::seconds(3));
    Result<void> sent =
        send_heartbeat(client, server.url(""), fixed_uuid(1), fixed_uuid(2), "agent");
    EXPECT_TRUE(sent.ok()) << sent.error().chain();
  }
}

TEST(SendHeartbeat, RefusedConnectionNamesTheFullUrl) {
  std::string endpoint;
  {
    TestServer gone([](const RecordedRequest&) { return reply(200); });
    endpoint = gone.url("");
  }
  http::HttpClient client = make_client();
  Result<void> sent = send_heartbeat(client, endpoint, fixed_uuid(1), fixed_uuid(2), "agent");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ("Failed to send heartbeat to " + endpoint + "/v1/agents/heartbeat",
            sent.error().context());
  EXPECT_FALSE(sent.error().causes().empty());
}

}  // namespace
}  // namespace agent::heartbeat
