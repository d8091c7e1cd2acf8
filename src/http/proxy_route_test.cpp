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
  Result<Response> response = client->send(request);
  EXPECT_TRUE(response.ok()) << response.error().chain();
  if (!response.ok() || server.requests().size() != 1) return false;
  EXPECT_EQ("direct or not", response->body);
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
  ASSERT_TRUE(client->send(request).ok());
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
  Result<Response> response = client->send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().chain().starts_with(
      "error sending request for url (" + server.url("/x") + "): Couldn't connect to server: "))
      << response.error().chain();
  EXPECT_EQ(0, server.connections());
}

// libcurl takes no option text past 8,000,000 bytes. A proxy setting it would refuse stops the
// client when it is built, so no request can go out direct instead; the message stays short.
TEST(ProxyRoute, AProxySettingLibcurlWouldRefuseFailsTheClient) {
  ScopedEnv scoped;
  scoped.clear_proxies();
  const std::string proxy = "http://" + std::string(8'000'000, 'p') + ":3128";
  scoped.set("HTTP_PROXY", proxy);
  scoped.set("NO_PROXY", "localhost");
  Result<HttpClient> client = HttpClient::create();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ("cannot set up the HTTP client: HTTP_PROXY is not a usable proxy: invalid proxy url (" +
                proxy.substr(0, 200) + "... (8000012 bytes)): Malformed input to a URL function",
            client.error().chain());
}

// Sends two requests for `url` through a client built with `variable` = `proxy`.
void send_twice_through(const std::string& variable, const std::string& proxy,
                        const std::string& url) {
  ScopedEnv scoped;
  scoped.clear_proxies();
  scoped.set(variable, proxy);
  ClientOptions options;
  options.timeout = 5s;
  Result<HttpClient> client = HttpClient::create(options);
  ASSERT_TRUE(client.ok()) << client.error().chain();
  Request request;
  request.url = url;
  request.headers = {{"authorization", "Bearer for-the-server"}};
  for (int i = 0; i < 2; ++i) (void)client->send(request);
}

// Names in lower case and nothing libcurl adds unasked: no `Proxy-Connection: Keep-Alive`, and
// the proxy's credentials as a lower-case header of their own, never in libcurl's hands.
TEST(ProxyRoute, ProxySeesOnlyLowerCaseHeaders) {
  TestServer proxy([](const RecordedRequest& request) {
    return request.method == "CONNECT" ? reply(403, "no tunnels here") : reply(200, "proxied");
  });
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string variable;
    std::string proxy;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP_PROXY", "http://" + at, "http://203.0.113.9:8080/x",
       "GET http://203.0.113.9:8080/x HTTP/1.1\r\nhost: 203.0.113.9:8080\r\naccept: */*\r\n"
       "authorization: Bearer for-the-server\r\n\r\n"},
      {"http_proxy", "http://rt:PROXYPASS-55@" + at, "http://203.0.113.9/x",
       "GET http://203.0.113.9/x HTTP/1.1\r\nhost: 203.0.113.9\r\naccept: */*\r\n"
       "authorization: Bearer for-the-server\r\n"
       "proxy-authorization: Basic cnQ6UFJPWFlQQVNTLTU1\r\n\r\n"},
      {"HTTPS_PROXY", at, "https://203.0.113.9/x",
       "CONNECT 203.0.113.9:443 HTTP/1.1\r\nhost: 203.0.113.9:443\r\n\r\n"},
      {"ALL_PROXY", "http://r%40t:p%3Ass@" + at, "https://203.0.113.9:8443/x",
       "CONNECT 203.0.113.9:8443 HTTP/1.1\r\nhost: 203.0.113.9:8443\r\n"
       "proxy-authorization: Basic ckB0OnA6c3M=\r\n\r\n"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.proxy);
    send_twice_through(c.variable, c.proxy, c.url);
    const std::vector<RecordedRequest> requests = proxy.requests();
    ASSERT_EQ(seen + 2, requests.size());
    EXPECT_EQ(c.want, requests[seen].raw);
    EXPECT_EQ(c.want, requests[seen + 1].raw);
    seen = requests.size();
  }
}

TEST(ProxyRoute, UnusableProxyVariableFailsTheClientWithoutItsPassword) {
  struct Case {
    std::string variable;
    std::string value;
    std::string want;
  };
  const std::string prefix = "cannot set up the HTTP client: ";
  const Case cases[] = {
      {"HTTPS_PROXY", "http://rt:PROXYPASS-55@127.0.0.1:99999",
       "HTTPS_PROXY is not a usable proxy: invalid proxy url (http://rt:***@127.0.0.1:99999): "
       "Port number was not a decimal number between 0 and 65535"},
      {"http_proxy", "http://rt:PROXYPASS-55@127.0.0.1:3128/a b",
       "http_proxy is not a usable proxy: invalid proxy url (http://rt:***@127.0.0.1:3128/a b): "
       "contains a space or a control character"},
      {"ALL_PROXY", "http://rt:PROXYPASS-55@[::1:3128",
       "ALL_PROXY is not a usable proxy: invalid proxy url (http://rt:***@[::1:3128): "
       "Bad IPv6 address"},
      {"all_proxy", "http://rt:PROXYPASS-55@127.0.0.1:3128/\x01",
       "all_proxy is not a usable proxy: invalid proxy url (http://rt:***@127.0.0.1:3128/\x01): "
       "contains a space or a control character"},
      {"HTTP_PROXY", "ftp://rt:PROXYPASS-55@127.0.0.1:21",
       "HTTP_PROXY is not a usable proxy: invalid proxy url (ftp://rt:***@127.0.0.1:21): "
       "unsupported proxy scheme `ftp`"},
      {"https_proxy", "http://rt:PROXYPASS/55@127.0.0.1:3128",
       "https_proxy is not a usable proxy: invalid proxy url (http://rt:***@127.0.0.1:3128): "
       "Port number was not a decimal number between 0 and 65535"},
      {"HTTP_PROXY", "http://admin:2024/Secret@127.0.0.1:9",
       "HTTP_PROXY is not a usable proxy: invalid proxy url (http://admin:***@127.0.0.1:9): a "
       "proxy url has no path, query or fragment (percent-encode a `/`, `?`, `#` or `@` in its "
       "user name or password)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv scoped;
    scoped.clear_proxies();
    scoped.set(c.variable, c.value);
    Result<HttpClient> client = HttpClient::create();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(prefix + c.want, client.error().chain());
  }
  // An empty setting is no proxy, not a bad one.
  ScopedEnv scoped;
  scoped.clear_proxies();
  scoped.set("HTTPS_PROXY", " ");
  EXPECT_TRUE(HttpClient::create().ok());
}

}  // namespace
}  // namespace agent::http
