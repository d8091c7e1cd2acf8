#include "http/redirect.h"

#include <gtest/gtest.h>

#include "http/http_client.h"
#include "http_test_server.h"
#include "test_client.h"

namespace agent::http {
namespace {

using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::reply;
using agent::testing::TestReply;
using agent::testing::TestServer;

// A hop as a reader checks it: method and URL, the headers in order, the Basic authorization,
// a blank line, the body.
std::string show(const Hop& hop) {
  std::string out = std::string(method_name(hop.method)) + " " + hop.url.text + "\n";
  for (const Header& header : hop.headers) out += header.name + ": " + header.value + "\n";
  if (hop.authorization) out += "(basic) " + *hop.authorization + "\n";
  out += "\n";
  out += hop.body;
  return out;
}

constexpr std::string_view kUserPassword = "Basic dXNlcjpwYXNzd29yZA==";  // user:password

struct Start {
  Method method;
  std::string url;
  std::vector<Header> headers;
  std::string_view body;
  bool basic_auth;
};

Hop hop_from(const Start& start) {
  Result<Url> url = parse_url(start.url);
  EXPECT_TRUE(url.ok()) << url.error().chain();
  Hop hop{start.method, url.ok() ? url.value() : Url{}, start.headers, start.body, std::nullopt};
  if (start.basic_auth) hop.authorization = std::string(kUserPassword);
  return hop;
}

const std::vector<Header> kCredentials = {{"cookie", "session=1"},
                                          {"vmware-api-session-id", "abc123"},
                                          {"proxy-authorization", "Basic eDp5"},
                                          {"www-authenticate", "Basic"},
                                          {"x-other", "kept"}};
const std::vector<Header> kJsonPost = {{"content-type", "application/json"}, {"x-keep", "1"}};

TEST(Redirect, EachRuleShapesTheNextHop) {
  struct Case {
    std::string name;
    Start from;
    int status;
    std::string location;
    int followed;
    std::string want;
  };
  const Start post{Method::kPost, "http://a.example/form", kJsonPost, R"({"a":1})", true};
  const Start credentialed{Method::kGet, "http://127.0.0.1:8000/start#top", kCredentials, "", true};
  const std::string rewritten = "GET http://a.example/done\n"
                                "x-keep: 1\n"
                                "referer: http://a.example/form\n"
                                "(basic) Basic dXNlcjpwYXNzd29yZA==\n"
                                "\n";
  const std::string repeated = "POST http://a.example/v2/form\n"
                               "content-type: application/json\n"
                               "x-keep: 1\n"
                               "referer: http://a.example/form\n"
                               "(basic) Basic dXNlcjpwYXNzd29yZA==\n"
                               "\n"
                               R"({"a":1})";
  const std::string uncredentialed_tail = "x-other: kept\n"
                                          "referer: http://127.0.0.1:8000/start\n"
                                          "\n";
  const Case cases[] = {
      {"301 after POST", post, 301, "/done", 0, rewritten},
      {"302 after POST", post, 302, "/done", 0, rewritten},
      {"303 after POST", post, 303, "/done", 0, rewritten},
      {"307 repeats method and body", post, 307, "/v2/form", 0, repeated},
      {"308 repeats method and body", post, 308, "/v2/form", 0, repeated},
      {"303 after HEAD stays HEAD",
       {Method::kHead, "http://a.example/a", {}, "", false},
       303,
       "/b",
       0,
       "HEAD http://a.example/b\nreferer: http://a.example/a\n\n"},
      {"307 after PUT",
       {Method::kPut, "http://a.example/a", {}, "x", false},
       307,
       "/b",
       0,
       "PUT http://a.example/b\nreferer: http://a.example/a\n\nx"},
      {"another port loses the credentials", credentialed, 307, "http://127.0.0.1:9000/landing", 0,
       "GET http://127.0.0.1:9000/landing\n" + uncredentialed_tail},
      {"another host loses the credentials", credentialed, 302, "http://localhost:8000/landing", 0,
       "GET http://localhost:8000/landing\n" + uncredentialed_tail},
      {"another scheme loses the credentials", credentialed, 301, "https://127.0.0.1:8000/landing",
       0, "GET https://127.0.0.1:8000/landing\n" + uncredentialed_tail},
      {"the same host keeps the credentials", credentialed, 302, "landing?x=1", 0,
       "GET http://127.0.0.1:8000/landing?x=1\n"
       "cookie: session=1\n"
       "vmware-api-session-id: abc123\n"
       "proxy-authorization: Basic eDp5\n"
       "www-authenticate: Basic\n"
       "x-other: kept\n"
       "referer: http://127.0.0.1:8000/start\n"
       "(basic) Basic dXNlcjpwYXNzd29yZA==\n"
       "\n"},
      {"from https to http no referer",
       {Method::kGet, "https://a.example/s", {{"x-other", "kept"}}, "", true},
       302,
       "http://a.example/p",
       0,
       "GET http://a.example/p\nx-other: kept\n\n"},
      {"the referer of the last hop is replaced",
       {Method::kGet, "http://a.example/2", {{"referer", "http://a.example/1"}}, "", false},
       302,
       "/3",
       1,
       "GET http://a.example/3\nreferer: http://a.example/2\n\n"},
      {"userinfo in the location becomes the authorization",
       {Method::kGet, "http://a.example/s", {}, "", true},
       302,
       "http://joe:s%40cret@b.example/t",
       0,
       "GET http://b.example/t\nreferer: http://a.example/s\n(basic) Basic am9lOnNAY3JldA==\n\n"},
      {"the tenth redirect is still followed",
       {Method::kGet, "http://a.example/1", {}, "", false},
       302,
       "/0",
       9,
       "GET http://a.example/0\nreferer: http://a.example/1\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Hop> next = follow_redirect(hop_from(c.from), c.status, c.location, c.followed);
    ASSERT_TRUE(next.ok()) << next.error().chain();
    EXPECT_EQ(c.want, show(next.value()));
  }
}

TEST(Redirect, FailuresNameTheUrlThatRedirected) {
  struct Case {
    std::string location;
    int followed;
    std::string want_cause;
  };
  const Case cases[] = {
      {"/next", 10, "too many redirects (more than 10)"},
      {"ftp://127.0.0.1/file", 0, "invalid url (ftp://127.0.0.1/file): unsupported scheme `ftp`"},
      {"http://[::1/x", 0, "invalid url (http://[::1/x): Bad IPv6 address"},
      {"http://u:secret@127.0.0.1:70000/", 0,
       "invalid url (http://u:***@127.0.0.1:70000/): Port number was not a decimal number "
       "between 0 and 65535"},
      // A target that would break the log line it is reported in is written escaped.
      {"/x\x01\x7f\rERROR halvix_agent: forged", 0,
       "invalid url (/x\\x01\x7f\\rERROR halvix_agent: forged): contains a space or a control "
       "character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    Result<Hop> next =
        follow_redirect(hop_from({Method::kGet, "http://127.0.0.1:8000/from#x", {}, "", true}), 301,
                        c.location, c.followed);
    ASSERT_FALSE(next.ok()) << show(next.value());
    EXPECT_EQ("error following redirect for url (http://127.0.0.1:8000/from#x): " + c.want_cause,
              next.error().chain());
  }
}

TEST(Redirect, OnlyTheFiveRedirectStatusesRedirect) {
  for (int status = 100; status < 600; ++status) {
    SCOPED_TRACE(status);
    const bool want = status == 301 || status == 302 || status == 303 || status == 307 ||
                      status == 308;
    EXPECT_EQ(want, is_redirect(status));
  }
}

// End to end: the client follows the policy on the wire, one connection throughout.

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
  EXPECT_EQ(200, response->status);
  EXPECT_EQ("arrived", response->body);
  EXPECT_EQ(server.url("/hop/0"), response->url);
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

TEST(Redirect, SeeOtherAfterPostGoesOutAsGetWithoutBody) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/form") return reply(303, "", {{"Location", "/done"}});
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
  EXPECT_EQ("done", response->body);
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("GET /done HTTP/1.1\r\n"
            "host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "accept: */*\r\n"
                "x-keep: 1\r\n"
                "referer: " +
                server.url("/form") +
                "\r\n"
                "\r\n",
            server.requests()[1].raw);
}

TEST(Redirect, AnotherPortGetsNoCredentialsOnTheWire) {
  TestServer target([](const RecordedRequest&) { return reply(200, "there"); });
  TestServer origin([&target](const RecordedRequest&) {
    return reply(307, "", {{"Location", target.url("/landing")}});
  });
  HttpClient client = make_client();
  Request request;
  request.url = origin.url("/start#top");
  request.basic_auth = BasicAuth{"user", "password"};
  request.headers = {{"Cookie", "session=1"},
                     {"vmware-api-session-id", "abc123"},
                     {"Proxy-Authorization", "Basic eDp5"},
                     {"X-Other", "kept"}};
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("there", response->body);
  ASSERT_EQ(1u, origin.requests().size());
  EXPECT_EQ("Basic dXNlcjpwYXNzd29yZA==",
            origin.requests()[0].header("authorization").value_or("<none>"));
  ASSERT_EQ(1u, target.requests().size());
  EXPECT_EQ("GET /landing HTTP/1.1\r\n"
            "host: 127.0.0.1:" +
                std::to_string(target.port()) +
                "\r\n"
                "accept: */*\r\n"
                "x-other: kept\r\n"
                "referer: " +
                origin.url("/start") +
                "\r\n"
                "\r\n",
            target.requests()[0].raw);
}

// A redirect's own body, with a length or chunked, is dropped with its hop: the answer is the
// page the request ends on.
TEST(Redirect, TheAnswerIsThePageAfterARedirectWithABody) {
  const std::string page(400'000, 'p');
  const std::string moved = "<a href=\"/page\">Moved here!</a>.";  // 0x20 bytes
  TestReply chunked;
  chunked.raw = "HTTP/1.1 302 Found\r\nlocation: /page\r\ntransfer-encoding: chunked\r\n\r\n"
                "20\r\n" +
                moved + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    TestReply redirect;
  };
  const Case cases[] = {
      {"with a length", reply(302, moved, {{"Location", "/page"}})},
      {"chunked, without one", chunked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const RecordedRequest& request) {
      return request.target == "/page" ? reply(200, page) : c.redirect;
    });
    HttpClient client = make_client();
    Request request;
    request.url = server.url("/start");
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(server.url("/page"), response->url);
    EXPECT_EQ(page, response->body);
    EXPECT_EQ(2u, server.requests().size());
  }
}

TEST(Redirect, WithoutLocationTheAnswerIsReturned) {
  TestServer server([](const RecordedRequest&) { return reply(302, "nowhere"); });
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/x");
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(302, response->status);
  EXPECT_EQ("nowhere", response->body);
}

}  // namespace
}  // namespace agent::http
