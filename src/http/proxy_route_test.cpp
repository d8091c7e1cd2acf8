// Requests through a real forward proxy, chosen from the environment when the client is built.

#include <gtest/gtest.h>

#include "http/http_client.h"
#include "http_test_server.h"
#include "scoped_env.h"
#include "tinyproxy.h"

namespace agent::http {
namespace {

using agent::testing::RecordedRequest;
using agent::testing::reply;
using agent::testing::ScopedEnv;
using agent::testing::Tinyproxy;
using agent::testing::TestServer;
using namespace std::chrono_literals;

// Sends one GET with a client built under `env`; true when the server saw the proxy's Via.
bool went_through_proxy(const std::vector<std::pair<std::string, std::string>>& env) {
  TestServer server([](const RecordedRequest&) { return reply(200, "direct or not"); });
  ScopedEnv scoped;
  scoped.clear_proxies();
  for (const auto& [name, value] : env) scoped.set(name, value);
  ClientOptions options;
  options.timeout = 5s;
  Result<HttpClient> client = HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  Request request;
  request.url = server.url("/via");
  Result<Response> response = client.value().send(request);
  EXPECT_TRUE(response.ok()) << response.error().chain();
  if (!response.ok() || server.requests().size() != 1) return false;
  EXPECT_EQ("direct or not", response.value().body);
  return server.requests()[0].header("via").has_value();
}

TEST(ProxyRoute, EnvironmentDecidesAtCreation) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool want_proxy;
  };
  const Case cases[] = {
      {{}, false},
      {{{"HTTP_PROXY", proxy.url()}}, true},
      {{{"http_proxy", proxy.url()}}, true},
      {{{"ALL_PROXY", proxy.url()}}, true},
      {{{"HTTPS_PROXY", proxy.url()}}, false},
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"HTTP_PROXY", proxy.url()}, {"no_proxy", "localhost, 127.0.0.0/8"}}, false},
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "example.com"}}, true},
      {{{"HTTP_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}}, false},
      {{{"http_proxy", proxy.url()}, {"REQUEST_METHOD", "POST"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    EXPECT_EQ(c.want_proxy, went_through_proxy(c.env));
  }
}

TEST(ProxyRoute, VariablesChangedAfterCreationDoNotCount) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  TestServer server([](const RecordedRequest&) { return reply(200); });
  ScopedEnv scoped;
  scoped.clear_proxies();
  Result<HttpClient> client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  scoped.set("HTTP_PROXY", proxy.url());
  Request request;
  request.url = server.url("/later");
  ASSERT_TRUE(client.value().send(request).ok());
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_FALSE(server.requests()[0].header("via").has_value());
}

TEST(ProxyRoute, UnreachableProxyIsAnError) {
  std::string dead;
  {
    TestServer closed([](const RecordedRequest&) { return reply(200); });
    dead = closed.url("");
  }
  TestServer server([](const RecordedRequest&) { return reply(200); });
  ScopedEnv scoped;
  scoped.clear_proxies();
  scoped.set("ALL_PROXY", dead);
  Result<HttpClient> client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  Request request;
  request.url = server.url("/x");
  Result<Response> response = client.value().send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().chain().starts_with("error sending request for url (" +
                                                   server.url("/x") +
                                                   "): Couldn't connect to server: "))
      << response.error().chain();
  EXPECT_EQ(0, server.connections());
}

// libcurl refuses any option text past 8,000,000 bytes. A refused proxy must fail the request,
// never let it go out direct.
TEST(ProxyRoute, AProxySettingLibcurlRefusesFailsTheRequest) {
  TestServer server([](const RecordedRequest&) { return reply(200, "direct"); });
  ScopedEnv scoped;
  scoped.clear_proxies();
  scoped.set("HTTP_PROXY", "http://" + std::string(8'000'000, 'p') + ":3128");
  scoped.set("NO_PROXY", "localhost");
  Result<HttpClient> client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  Request request;
  request.url = server.url("/x");
  Result<Response> response = client.value().send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ("builder error: cannot set up the request: A libcurl function was given a bad "
            "argument",
            response.error().chain());
  EXPECT_EQ(0, server.connections());

  // The same client still sends what needs no proxy.
  request.url = "http://localhost:" + std::to_string(server.port()) + "/y";
  response = client.value().send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("direct", response.value().body);
}

}  // namespace
}  // namespace agent::http
