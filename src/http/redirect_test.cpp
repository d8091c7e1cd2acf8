#include <gtest/gtest.h>

#include "http/http_client.h"
#include "http_test_server.h"
#include "test_client.h"
#include "scoped_env.h"

namespace agent::http {
namespace {

using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::reply;
using agent::testing::TestReply;
using agent::testing::TestServer;
using namespace std::chrono_literals;

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
TestReply hops(const RecordedRequest& request) {
  const int left = std::stoi(request.target.substr(5));
  if (left == 0) return reply(200, "arrived");
  return reply(302, "", {{"Location", "/hop/" + std::to_string(left - 1)}});
}

TEST(Redirect, TenInARowAreFollowed) {
  TestServer server(hops);
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/hop/10");
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(200, response.value().status);
  EXPECT_EQ("arrived", response.value().body);
  EXPECT_EQ(server.url("/hop/0"), response.value().url);
  EXPECT_EQ(11u, server.requests().size());
  EXPECT_EQ(1, server.connections());
}

TEST(Redirect, TheEleventhFailsTheRequest) {
  TestServer server(hops);
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/hop/11");
  Result<Response> response = client.send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ("error following redirect for url (" + server.url("/hop/1") +
                "): too many redirects (more than 10)",
            response.error().chain());
  EXPECT_EQ(11u, server.requests().size());
}

TEST(Redirect, SeeOtherAfterPostBecomesGetWithoutBody) {
  for (int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    TestServer server([status](const RecordedRequest& request) {
      if (request.target == "/form") return reply(status, "", {{"Location", "/done"}});
      return reply(200, "done");
    });
    HttpClient client = make_client();
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/form");
    request.headers = {{"Content-Type", "application/json"}, {"X-Keep", "1"}};
    request.body = R"({"a":1})";
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    ASSERT_EQ(2u, server.requests().size());
    EXPECT_EQ("GET /done HTTP/1.1\r\n"
              "host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
              "accept: */*\r\n"
              "x-keep: 1\r\n"
              "referer: " + server.url("/form") + "\r\n"
              "\r\n",
              server.requests()[1].raw);
  }
}

TEST(Redirect, HeadStaysHead) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/a") return reply(303, "", {{"Location", "/b"}});
    return reply(200);
  });
  HttpClient client = make_client();
  Request request;
  request.method = Method::kHead;
  request.url = server.url("/a");
  ASSERT_TRUE(client.send(request).ok());
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("HEAD", server.requests()[1].method);
}

TEST(Redirect, TemporaryAndPermanentRepeatMethodAndBody) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    TestServer server([status](const RecordedRequest& request) {
      if (request.target == "/v1/ingest") return reply(status, "", {{"Location", "/v2/ingest"}});
      return reply(202, "accepted");
    });
    HttpClient client = make_client();
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/v1/ingest");
    request.headers = {{"content-type", "application/json"}};
    request.body = R"({"a":1})";
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(202, response.value().status);
    ASSERT_EQ(2u, server.requests().size());
    EXPECT_EQ("POST /v2/ingest HTTP/1.1\r\n"
              "host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
              "accept: */*\r\n"
              "content-type: application/json\r\n"
              "referer: " + server.url("/v1/ingest") + "\r\n"
              "content-length: 7\r\n"
              "\r\n"
              R"({"a":1})",
              server.requests()[1].raw);
  }
}

Request credentialed_request(std::string url) {
  Request request;
  request.url = std::move(url);
  request.basic_auth = BasicAuth{"user", "password"};
  request.headers = {{"Cookie", "session=1"},
                     {"vmware-api-session-id", "abc123"},
                     {"Proxy-Authorization", "Basic eDp5"},
                     {"X-Other", "kept"}};
  return request;
}

TEST(Redirect, AnotherPortLosesTheCredentials) {
  TestServer target([](const RecordedRequest&) { return reply(200, "there"); });
  TestServer origin([&target](const RecordedRequest&) {
    return reply(307, "", {{"Location", target.url("/landing")}});
  });
  HttpClient client = make_client();
  Result<Response> response = client.send(credentialed_request(origin.url("/start#top")));
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("there", response.value().body);
  ASSERT_EQ(1u, target.requests().size());
  EXPECT_EQ("GET /landing HTTP/1.1\r\n"
            "host: 127.0.0.1:" + std::to_string(target.port()) + "\r\n"
            "accept: */*\r\n"
            "x-other: kept\r\n"
            "referer: " + origin.url("/start") + "\r\n"
            "\r\n",
            target.requests()[0].raw);
}

TEST(Redirect, TheSameHostKeepsTheCredentials) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/start") return reply(302, "", {{"Location", "landing?x=1"}});
    return reply(200);
  });
  HttpClient client = make_client();
  ASSERT_TRUE(client.send(credentialed_request(server.url("/start"))).ok());
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("GET /landing?x=1 HTTP/1.1\r\n"
            "host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "accept: */*\r\n"
            "authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
            "cookie: session=1\r\n"
            "vmware-api-session-id: abc123\r\n"
            "proxy-authorization: Basic eDp5\r\n"
            "x-other: kept\r\n"
            "referer: " + server.url("/start") + "\r\n"
            "\r\n",
            server.requests()[1].raw);
}

TEST(Redirect, BadLocationsFailTheRequest) {
  struct Case {
    std::string location;
    std::string want_cause;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/file", "invalid url (ftp://127.0.0.1/file): unsupported scheme `ftp`"},
      {"http://[::1/x", "invalid url (http://[::1/x): Bad IPv6 address"},
      {"http://u:secret@127.0.0.1:70000/", "invalid url (http://u:***@127.0.0.1:70000/): Port "
                                           "number was not a decimal number between 0 and 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TestServer server([&c](const RecordedRequest&) {
      return reply(301, "", {{"Location", c.location}});
    });
    HttpClient client = make_client();
    Request request;
    request.url = server.url("/from");
    Result<Response> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ("error following redirect for url (" + server.url("/from") + "): " + c.want_cause,
              response.error().chain());
  }
}

TEST(Redirect, WithoutLocationTheAnswerIsReturned) {
  TestServer server([](const RecordedRequest&) { return reply(302, "nowhere"); });
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/x");
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(302, response.value().status);
  EXPECT_EQ("nowhere", response.value().body);
}

}  // namespace
}  // namespace agent::http
