#include "http/http_client.h"

#include <gtest/gtest.h>

#include "http_test_server.h"

namespace agent::http {
namespace {

using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;
using namespace std::chrono_literals;

HttpClient make_client(std::chrono::milliseconds timeout = 5s) {
  ClientOptions options;
  options.timeout = timeout;
  Result<HttpClient> client = HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

std::string host_of(const TestServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(HttpClient, GetSendsOnlyTheExpectedHeadersInLowerCase) {
  TestServer server([](const RecordedRequest&) { return reply(200, "hello"); });
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/v1/things?x=1");
  request.headers = {{"X-Custom", "Value"}};
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(200, response.value().status);
  EXPECT_EQ("hello", response.value().body);
  EXPECT_EQ(server.url("/v1/things?x=1"), response.value().url);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("GET /v1/things?x=1 HTTP/1.1\r\n"
            "host: " + host_of(server) + "\r\n"
            "accept: */*\r\n"
            "x-custom: Value\r\n"
            "\r\n",
            server.requests()[0].raw);
}

TEST(HttpClient, PostSendsBodyWithLengthAndNoExpect) {
  TestServer server([](const RecordedRequest&) { return reply(201, "{}"); });
  HttpClient client = make_client();
  Request request;
  request.method = Method::kPost;
  request.url = server.url("/v1/ingest");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = std::string(3000, 'x');
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(201, response.value().status);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("POST /v1/ingest HTTP/1.1\r\n"
            "host: " + host_of(server) + "\r\n"
            "content-type: application/json\r\n"
            "accept: application/json\r\n"
            "content-length: 3000\r\n"
            "\r\n" + std::string(3000, 'x'),
            server.requests()[0].raw);
}

TEST(HttpClient, EveryStatusComesBackAsAResponse) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{200, "ok"}, {204, ""}, {401, "denied"}, {409, "conflict"},
                        {500, "broken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TestServer server([&c](const RecordedRequest&) {
      return reply(c.status, c.body, {{"X-Answer", "Yes"}});
    });
    HttpClient client = make_client();
    Request request;
    request.url = server.url("/status");
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(c.status, response.value().status);
    EXPECT_EQ(c.body, response.value().body);
    ASSERT_EQ(2u, response.value().headers.size());
    EXPECT_EQ("x-answer", response.value().headers[0].name);
    EXPECT_EQ("Yes", response.value().headers[0].value);
    EXPECT_EQ("content-length", response.value().headers[1].name);
  }
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  // Bind a port, then close it so that nothing listens there.
  std::string url;
  {
    TestServer server([](const RecordedRequest&) { return reply(200); });
    url = server.url("/v1/agents/heartbeat");
  }
  HttpClient client = make_client();
  Request request;
  request.url = url;
  Result<Response> response = client.send(request);
  ASSERT_FALSE(response.ok());
  const std::string chain = response.error().chain();
  EXPECT_TRUE(chain.starts_with("error sending request for url (" + url +
                                "): Couldn't connect to server: Failed to connect to 127.0.0.1 port "))
      << chain;
}

TEST(HttpClient, ServerThatStallsPastTheLimitTimesOut) {
  TestServer server([](const RecordedRequest&) {
    TestReply answer = reply(200, "late");
    answer.delay = 5s;
    return answer;
  });
  HttpClient client = make_client(500ms);
  Request request;
  request.url = server.url("/slow");
  Result<Response> response = client.send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().chain().starts_with(
      "error sending request for url (" + server.url("/slow") + "): operation timed out: "))
      << response.error().chain();
}

}  // namespace
}  // namespace agent::http
