#include "http/http_client.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/stop_signal.h"
#include "http/status.h"
#include "http_test_server.h"
#include "test_client.h"
#include "scoped_env.h"

namespace agent::http {
namespace {

using agent::testing::cut_body;
using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;
using namespace std::chrono_literals;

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
  EXPECT_EQ(200, response->status);
  EXPECT_EQ("hello", response->body);
  EXPECT_EQ(server.url("/v1/things?x=1"), response->url);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("GET /v1/things?x=1 HTTP/1.1\r\n"
            "host: " +
                host_of(server) +
                "\r\n"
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
  EXPECT_EQ(201, response->status);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("POST /v1/ingest HTTP/1.1\r\n"
            "host: " +
                host_of(server) +
                "\r\n"
                "content-type: application/json\r\n"
                "accept: application/json\r\n"
                "content-length: 3000\r\n"
                "\r\n" +
                std::string(3000, 'x'),
            server.requests()[0].raw);
}

// A body of `length` bytes ('a' to 'z' over and over) handed out at most `piece` bytes a read,
// which claims `claimed` bytes in all.
class PatternSource final : public BodySource {
 public:
  PatternSource(size_t length, size_t piece, size_t claimed)
      : length_(length), piece_(piece), claimed_(claimed) {}
  uint64_t size() const override { return claimed_; }
  void rewind() override {
    at_ = 0;
    ++rewinds;
  }
  size_t read(char* buffer, size_t capacity) override {
    const size_t take = std::min({capacity, piece_, length_ - at_});
    for (size_t i = 0; i < take; ++i) buffer[i] = static_cast<char>('a' + (at_ + i) % 26);
    at_ += take;
    return take;
  }
  int rewinds = 0;

 private:
  size_t length_, piece_, claimed_, at_ = 0;
};

std::string pattern(size_t length) {
  std::string out(length, ' ');
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

TEST(HttpClient, StreamedBodyGoesOutExactlyAsItsLengthSays) {
  struct Case {
    const char* name;
    size_t length;  // what the source has
    size_t piece;
    size_t claimed;  // what it says it has
  };
  const Case cases[] = {
      {"in small pieces, past libcurl's buffer", 300'000, 7, 300'000},
      {"in large pieces", 1'000'000, 1 << 20, 1'000'000},
      {"a source with more than it says is cut at its length", 5000, 1000, 3000},
      {"an empty body", 0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([](const RecordedRequest&) { return reply(202, "{}"); });
    HttpClient client = make_client();
    PatternSource source(c.length, c.piece, c.claimed);
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/v1/ingest");
    request.headers = {{"content-type", "application/json"}};
    request.body = "not sent";
    request.body_source = &source;
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(202, response->status);
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("POST /v1/ingest HTTP/1.1\r\n"
              "host: " +
                  host_of(server) +
                  "\r\n"
                  "accept: */*\r\n"
                  "content-type: application/json\r\n"
                  "content-length: " +
                  std::to_string(c.claimed) +
                  "\r\n"
                  "\r\n" +
                  pattern(c.claimed),
              server.requests()[0].raw);
  }
}

TEST(HttpClient, StreamedBodyShorterThanItsLengthFailsTheRequest) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  HttpClient client = make_client();
  PatternSource source(100'000, 4096, 100'001);
  Request request;
  request.method = Method::kPost;
  request.url = server.url("/v1/ingest");
  request.body_source = &source;
  Result<Response> response = client.send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ("error sending request for url (" + server.url("/v1/ingest") +
                "): request body shorter than its content-length",
            response.error().chain());
  // The next request on the same client is not hurt by the one that failed.
  Request next;
  next.url = server.url("/after");
  Result<Response> after = client.send(next);
  ASSERT_TRUE(after.ok()) << after.error().chain();
  EXPECT_EQ(202, after->status);
}

TEST(HttpClient, StreamedBodyIsSentAgainFromItsStartOnlyBy307And308) {
  struct Case {
    int status;
    std::string want_second;  // the request line and body of the request after the redirect
  };
  const Case cases[] = {
      {307, "POST /landing HTTP/1.1|" + pattern(200'000)},
      {308, "POST /landing HTTP/1.1|" + pattern(200'000)},
      {303, "GET /landing HTTP/1.1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TestServer server([&c](const RecordedRequest& request) {
      if (request.target == "/start") return reply(c.status, "", {{"location", "/landing"}});
      return reply(200, "landed");
    });
    HttpClient client = make_client();
    PatternSource source(200'000, 65'536, 200'000);
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/start");
    request.body_source = &source;
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ("landed", response->body);
    ASSERT_EQ(2u, server.requests().size());
    EXPECT_EQ(pattern(200'000), server.requests()[0].body);
    const RecordedRequest second = server.requests()[1];
    EXPECT_EQ(c.want_second, second.raw.substr(0, second.raw.find("\r\n")) + "|" + second.body);
  }
}

TEST(HttpClient, EveryStatusComesBackAsAResponse) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {200, "ok"}, {204, ""}, {401, "denied"}, {409, "conflict"}, {500, "broken"}};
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
    EXPECT_EQ(c.status, response->status);
    EXPECT_EQ(c.body, response->body);
    ASSERT_EQ(2u, response->headers.size());
    EXPECT_EQ("x-answer", response->headers[0].name);
    EXPECT_EQ("Yes", response->headers[0].value);
    EXPECT_EQ("content-length", response->headers[1].name);
  }
}

// `chain` with `url` written as URL and, when `digits`, every run of digits as N: some of
// libcurl's details name the milliseconds and bytes it got to, which vary from run to run.
std::string masked(std::string chain, const std::string& url, bool digits) {
  for (size_t at = chain.find(url); at != std::string::npos; at = chain.find(url)) {
    chain.replace(at, url.size(), "URL");
  }
  if (!digits) return chain;
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] < '0' || chain[i] > '9') {
      out += chain[i];
      continue;
    }
    out += 'N';
    while (i + 1 < chain.size() && chain[i + 1] >= '0' && chain[i + 1] <= '9') ++i;
  }
  return out;
}

// One server behaviour in, one error chain and kind out. Nothing listening, or a stall before
// the answer, is a send error; once the head is in, a trickle or a cut is a body-read error.
TEST(HttpClient, EachWayAServerFailsHasItsChainAndKind) {
  struct Case {
    std::string name;
    std::optional<TestReply> answer;  // none: nothing listens on the port
    std::chrono::milliseconds timeout;
    bool varies;  // the detail holds times and counts, written as N
    std::string want;
    ErrorKind kind;
  };
  TestReply stall = reply(200, "late");
  stall.delay = 5s;
  TestReply trickle = reply(200, std::string(100, 'b'));
  trickle.trickle = 50ms;
  const TestReply cut = cut_body(200, "only part");
  const Case cases[] = {
      {"refused", std::nullopt, 10s, true,
       "error sending request for url (URL): Couldn't connect to server: Failed to connect to "
       "N.N.N.N port N after N ms: Couldn't connect to server",
       ErrorKind::kOther},
      {"stall", stall, 500ms, true,
       "error sending request for url (URL): operation timed out: Operation timed out after N "
       "milliseconds with N bytes received",
       ErrorKind::kTimeOut},
      // An answer did come: its body is what could not be read.
      {"trickle", trickle, 1s, true,
       "error reading response body for url (URL): operation timed out: Operation timed out "
       "after N milliseconds with N out of N bytes received",
       ErrorKind::kBodyRead},
      {"cut", cut, 10s, false,
       "error reading response body for url (URL): Transferred a partial file: transfer closed "
       "with 91 bytes remaining to read",
       ErrorKind::kBodyRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url;
    std::optional<TestServer> server;
    if (c.answer) {
      server.emplace([&c](const RecordedRequest&) { return *c.answer; });
      url = server->url("/" + c.name);
    } else {
      // Bind a port, then close it so that nothing listens there.
      TestServer closed([](const RecordedRequest&) { return reply(200); });
      url = closed.url("/" + c.name);
    }
    HttpClient client = make_client(c.timeout);
    Request request;
    request.url = url;
    Result<Response> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(c.want, masked(response.error().chain(), url, c.varies));
    EXPECT_EQ(c.kind, response.error().kind());
  }
}

TEST(HttpClient, ErrorBodyIsSkippedWhenNotWanted) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/ok") return reply(200, "fine");
    return reply(500, std::string(100000, 'e'), {{"X-Kind", "error page"}});
  });
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/fail");
  request.body_policy = BodyPolicy::success_only();
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(500, response->status);
  EXPECT_EQ("", response->body);
  ASSERT_FALSE(response->headers.empty());
  EXPECT_EQ("x-kind", response->headers[0].name);

  // A success still comes with its body, and the client is fine for the next request.
  request.url = server.url("/ok");
  response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("fine", response->body);
}

// An error body within the limit is kept; a longer one is dropped unread, the answer kept.
TEST(HttpClient, ErrorBodyOverItsLimitComesBackEmpty) {
  TestServer server([](const RecordedRequest& request) {
    const size_t size = request.target == "/small" ? 100 : 200000;
    return reply(request.target == "/ok" ? 200 : 400, std::string(size, 'e'), {{"x-kind", "k"}});
  });
  HttpClient client = make_client();
  Request request;
  request.body_policy = BodyPolicy::read(1000);
  struct Case {
    std::string path;
    int status;
    size_t body;
  };
  const Case cases[] = {
      {"/small", 400, 100}, {"/large", 400, 0}, {"/ok", 200, 200000}, {"/small", 400, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    request.url = server.url(c.path);
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(c.status, response->status);
    EXPECT_EQ(c.body, response->body.size());
    bool kind_seen = false;
    for (const Header& header : response->headers) kind_seen |= header.name == "x-kind";
    EXPECT_TRUE(kind_seen);
  }
}

// A head-only request is done when the head is in: a body that is cut, trickles or is large
// neither fails nor holds it. The connection is closed when its body was left unread and kept
// when the answer had none.
TEST(HttpClient, HeadOnlyAnswerIsJudgedAtItsHead) {
  struct Case {
    std::string name;
    TestReply answer;
    int status;
    int connections;  // after three requests
  };
  const TestReply cut = cut_body(200, "only part");
  TestReply trickle = reply(200, std::string(1000, 't'));
  trickle.trickle = 100ms;
  TestReply chunked;
  chunked.raw = "HTTP/1.1 202 Accepted\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhel";
  const Case cases[] = {
      {"cut", cut, 200, 3},
      {"trickle", trickle, 200, 3},
      {"chunked and unfinished", chunked, 202, 3},
      {"large", reply(200, std::string(3'000'000, 'b')), 200, 3},
      {"error page", reply(500, std::string(1000, 'e')), 500, 3},
      {"no content", reply(204), 204, 1},
      {"empty", reply(200), 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const RecordedRequest&) { return c.answer; });
    HttpClient client = make_client(2s);
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/v1/agents/heartbeat");
    request.body = "{}";
    request.body_policy = BodyPolicy::head_only();
    for (int i = 0; i < 3; ++i) {
      Result<Response> response = client.send(request);
      ASSERT_TRUE(response.ok()) << response.error().chain();
      EXPECT_EQ(c.status, response->status);
      EXPECT_EQ("", response->body);
    }
    EXPECT_EQ(3u, server.requests().size());
    EXPECT_EQ(c.connections, server.connections());
  }
}

TEST(HttpClient, BodyOverTheLimitFailsAsABodyReadError) {
  TestServer server([](const RecordedRequest& request) {
    return reply(200, std::string(request.target == "/small" ? 1000 : 1001, 'x'));
  });
  agent::testing::ScopedEnv env;
  env.clear_proxies();
  ClientOptions options;
  options.max_body_bytes = 1000;
  Result<HttpClient> client = HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  Request request;
  request.url = server.url("/small");
  Result<Response> response = client->send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(1000u, response->body.size());
  request.url = server.url("/large");
  response = client->send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ("error reading response body for url (" + server.url("/large") +
                "): response body larger than 1000 bytes",
            response.error().chain());
  EXPECT_EQ(ErrorKind::kBodyRead, response.error().kind());
}

// A head the client cannot read fails the request as one that got no answer, never the
// process. RFC 9112: content-length values that disagree leave the body's end unknown, an
// unrecoverable framing error (the same value repeated is fine); a header named like a status
// line or a line that is not a header make the head malformed; blank folded lines add nothing.
TEST(HttpClient, HeadThatCannotBeReadFailsAsNoAnswer) {
  struct Case {
    std::string head;  // after the status line, up to the blank line
    std::string want;  // the body, or the cause of the failure
  };
  const std::string conflicting = "conflicting content-length values";
  const std::string malformed = "malformed response head";
  const Case cases[] = {
      {"content-length: 4\r\ncontent-length: 9\r\n", conflicting},
      {"content-length: 9\r\ncontent-length: 4\r\n", conflicting},
      {"content-length: 4, 9\r\n", conflicting},
      {"Content-Length: 4\r\nCONTENT-LENGTH: 04\r\ncontent-length: 5\r\n", conflicting},
      {"content-length: 4\r\ncontent-length: 4\r\n", "body"},
      {"content-length: 4, 4\r\n", "body"},
      {"content-type: x\r\n \r\ncontent-length: 4\r\n", "body"},
      {"content-type: x\r\n\t\r\ncontent-length: 4\r\n", "body"},
      {"content-type: x\r\n  \t \r\ncontent-length: 4\r\n", "body"},
      {"content-length: 4\r\nHTTP/x: y\r\ncontent-length: 7\r\n", malformed},
      {"content-length: 4\r\nHTTP/1.1 200 OK\r\n", malformed},
      {"content-length: 4\r\nno colon here\r\n", malformed},
      {"content-length: 4\r\nbad name: x\r\n", malformed},
      {" folded: first\r\ncontent-length: 4\r\n", malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    TestServer server([&c](const RecordedRequest&) {
      TestReply answer;
      answer.raw = "HTTP/1.1 200 OK\r\n" + c.head + "\r\nbodyand more";
      answer.close = true;
      return answer;
    });
    HttpClient client = make_client();
    Request request;
    request.url = server.url("/head");
    Result<Response> response = client.send(request);
    if (c.want == "body") {
      ASSERT_TRUE(response.ok()) << response.error().chain();
      EXPECT_EQ("body", response->body);
      continue;
    }
    ASSERT_FALSE(response.ok());
    EXPECT_EQ("error sending request for url (" + server.url("/head") + "): " + c.want,
              response.error().chain());
    EXPECT_EQ(ErrorKind::kOther, response.error().kind());
  }
}

// A client whose callback named `callback` throws whenever libcurl calls it.
HttpClient client_throwing_in(const std::string& callback) {
  ClientOptions options;
  options.timeout = 10s;
  options.callback_hook = [callback](std::string_view called) {
    if (called == callback) throw std::runtime_error("thrown in " + callback);
  };
  return make_client(options);
}

// Whatever a callback throws ends its transfer as a failed request: the process goes on, and
// so does the client.
TEST(HttpClient, ExceptionInAnyCallbackFailsTheRequestCleanly) {
  struct Case {
    std::string callback;
    std::string want;  // the error chain after the URL's parenthesis; "" for success
  };
  const Case cases[] = {
      {"socket open", "error sending request for url (URL): internal error in the HTTP client: "
                      "thrown in socket open"},
      {"prereq", "error sending request for url (URL): internal error in the HTTP client: "
                 "thrown in prereq"},
      {"read", "error sending request for url (URL): internal error in the HTTP client: "
               "thrown in read"},
      {"header", "error sending request for url (URL): internal error in the HTTP client: "
                 "thrown in header"},
      {"write", "error reading response body for url (URL): internal error in the HTTP client: "
                "thrown in write"},
      // The socket is closed all the same; nothing of the answer depends on it.
      {"socket close", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callback);
    // libcurl closes each connection itself after its answer.
    TestServer server([](const RecordedRequest&) {
      return reply(200, "fine", {{"connection", "close"}});
    });
    HttpClient client = client_throwing_in(c.callback);
    PatternSource source(1000, 100, 1000);
    Request request;
    request.method = Method::kPost;
    request.url = server.url("/callback");
    request.body_source = &source;
    for (int i = 0; i < 2; ++i) {
      Result<Response> response = client.send(request);
      if (c.want.empty()) {
        ASSERT_TRUE(response.ok()) << response.error().chain();
        EXPECT_EQ("fine", response->body);
        continue;
      }
      ASSERT_FALSE(response.ok());
      std::string want = c.want;
      want.replace(want.find("URL"), 3, server.url("/callback"));
      EXPECT_EQ(want, response.error().chain());
    }
  }
}

// The process's resident memory in bytes (Linux).
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// One answer of `size` bytes of body, written from a small buffer so the server side holds
// next to nothing of it.
class StreamingServer {
 public:
  explicit StreamingServer(size_t size) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, size] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      char head[4096];
      (void)::recv(fd, head, sizeof head, 0);
      const std::string start = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(size) +
                                "\r\n\r\n";
      ssize_t sent = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      const std::string chunk(65536, 'x');
      for (size_t left = size; sent > 0 && left > 0; left -= static_cast<size_t>(sent)) {
        sent = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
      }
      ::close(fd);
    });
  }
  ~StreamingServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, BodyOverTheLimitIsReleasedWhenTheRequestFails) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory back, so the resident size shows nothing";
#endif
  StreamingServer server(size_t{96} << 20);
  agent::testing::ScopedEnv env;
  env.clear_proxies();
  ClientOptions options;
  options.max_body_bytes = size_t{64} << 20;
  Result<HttpClient> client = HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  Request request;
  request.url = server.url("/huge");
  const size_t before = resident_bytes();
  Result<Response> response = client->send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ("error reading response body for url (" + server.url("/huge") +
                "): response body larger than 67108864 bytes",
            response.error().chain());
  // Nothing near the 64 MiB that arrived is still held.
  EXPECT_LT(resident_bytes(), before + (size_t{16} << 20));
}

TEST(HttpClient, IdleConnectionIsClosedOnTimeWithoutAnotherRequest) {
  TestServer server([](const RecordedRequest&) { return reply(200, "pooled"); });
  agent::testing::ScopedEnv env;
  env.clear_proxies();
  ClientOptions options;
  options.idle_connection_limit = 500ms;
  Result<HttpClient> client = HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  Request request;
  request.url = server.url("/a");
  ASSERT_TRUE(client->send(request).ok());
  ASSERT_TRUE(client->send(request).ok());
  EXPECT_EQ(1, server.connections());
  // The client ends the connection by itself once it has been idle for the limit.
  EXPECT_TRUE(server.wait_for_client_close(1, 20s));
  // The next request opens a new one and succeeds.
  Result<Response> response = client->send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("pooled", response->body);
  EXPECT_EQ(2, server.connections());
}

TEST(HttpClient, StatusIsTheOneLibcurlReadsAndErrorsAreAllFrom400Up) {
  struct Case {
    std::string status_line;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1  500 Internal Server Error", 500},
      {"HTTP/1.1 \t503 Service Unavailable", 503},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.1 600 Beyond", 600},
      {"HTTP/1.1 999", 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    TestServer server([&c](const RecordedRequest&) {
      TestReply answer;
      answer.raw = c.status_line + "\r\ncontent-length: 4\r\n\r\nbody";
      return answer;
    });
    HttpClient client = make_client();
    Request request;
    request.url = server.url("/s");
    request.body_policy = BodyPolicy::success_only();
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(c.status, response->status);
    EXPECT_EQ(is_error_status(c.status) ? "" : "body", response->body);
  }
}

TEST(HttpClient, ConnectionIsReusedAcrossRequests) {
  TestServer server([](const RecordedRequest&) { return reply(200, "again"); });
  HttpClient client = make_client();
  for (int i = 0; i < 20; ++i) {
    Request request;
    request.method = i % 2 == 0 ? Method::kGet : Method::kPost;
    request.url = server.url("/n/" + std::to_string(i));
    request.body = i % 2 == 0 ? "" : "{}";
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    ASSERT_EQ("again", response->body);
  }
  EXPECT_EQ(20u, server.requests().size());
  EXPECT_EQ(1, server.connections());
}

TEST(HttpClient, BadHeadersAndUrlsFailBeforeAnythingIsSent) {
  TestServer server([](const RecordedRequest&) { return reply(200); });
  struct Case {
    std::vector<Header> headers;
    std::string url;
    std::string want;
  };
  const std::string url = server.url("/x");
  const Case cases[] = {
      {{{"x-name", "secret\r\nx-injected: 1"}},
       url,
       "builder error: invalid header value for `x-name`"},
      {{{"X-Name", std::string("a\0b", 3)}},
       url,
       "builder error: invalid header value for `x-name`"},
      {{{"x-name", "bell\x07"}}, url, "builder error: invalid header value for `x-name`"},
      {{{"x-name", "del\x7f"}}, url, "builder error: invalid header value for `x-name`"},
      {{{"x-bad name", "v"}}, url, "builder error: invalid header name"},
      {{{"", "v"}}, url, "builder error: invalid header name"},
      {{{"x-name:", "v"}}, url, "builder error: invalid header name"},
      {{},
       "http://127.0.0.1:" + std::to_string(server.port()) + "/a b",
       "builder error: invalid url (http://127.0.0.1:" + std::to_string(server.port()) +
           "/a b): contains a space or a control character"},
      {{},
       "not a url",
       "builder error: invalid url (not a url): contains a space or a control "
       "character"},
      {{}, "127.0.0.1/x", "builder error: invalid url (127.0.0.1/x): Bad scheme"},
      {{},
       "ftp://127.0.0.1/x",
       "builder error: invalid url (ftp://127.0.0.1/x): unsupported "
       "scheme `ftp`"},
      {{},
       "http://user:hunter2@127.0.0.1:99999/x",
       "builder error: invalid url (http://user:***@127.0.0.1:99999/x): Port number was not a "
       "decimal number between 0 and 65535"},
  };
  HttpClient client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Request request;
    request.url = c.url;
    request.headers = c.headers;
    Result<Response> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(c.want, response.error().chain());
    EXPECT_EQ(ErrorKind::kOther, response.error().kind());
  }
  EXPECT_EQ(0, server.connections());

  // Tab is allowed inside a value, and so are bytes past ASCII.
  Request request;
  request.url = url;
  request.headers = {{"x-name", "a\tb \xc3\xa9"}};
  ASSERT_TRUE(client.send(request).ok());
  EXPECT_EQ("a\tb \xc3\xa9", server.requests().at(0).header("x-name").value_or(""));
}

TEST(HttpClient, BasicAuthIsSentAsAnAuthorizationHeader) {
  TestServer server([](const RecordedRequest&) { return reply(200); });
  HttpClient client = make_client();
  Request request;
  request.method = Method::kPost;
  request.url = server.url("/api/session");
  request.basic_auth = BasicAuth{"administrator@vsphere.local", "p\xc3\xa4ss:word"};
  ASSERT_TRUE(client.send(request).ok());
  // A password in the URL is Basic authentication too, and never part of the answer's URL.
  request.basic_auth.reset();
  request.url = "http://joe:s%40cret@127.0.0.1:" + std::to_string(server.port()) + "/u";
  Result<Response> response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(server.url("/u"), response->url);
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("Basic YWRtaW5pc3RyYXRvckB2c3BoZXJlLmxvY2FsOnDDpHNzOndvcmQ=",
            server.requests()[0].header("authorization").value_or(""));
  EXPECT_EQ("Basic am9lOnNAY3JldA==", server.requests()[1].header("authorization").value_or(""));
}

TEST(HttpClient, HeadAndOtherMethodsUseTheirNames) {
  TestServer server([](const RecordedRequest&) { return reply(200, "body"); });
  HttpClient client = make_client();
  struct Case {
    Method method;
    std::string body;
    std::string want_line;
    std::string want_body;
  };
  const Case cases[] = {
      {Method::kHead, "", "HEAD /m HTTP/1.1", ""},
      {Method::kPut, "put", "PUT /m HTTP/1.1", "body"},
      {Method::kPatch, "patch", "PATCH /m HTTP/1.1", "body"},
      {Method::kDelete, "", "DELETE /m HTTP/1.1", "body"},
      {Method::kGet, "", "GET /m HTTP/1.1", "body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_line);
    Request request;
    request.method = c.method;
    request.url = server.url("/m");
    request.body = c.body;
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(c.want_body, response->body);
    const RecordedRequest seen = server.requests().back();
    EXPECT_TRUE(seen.raw.starts_with(c.want_line + "\r\n")) << seen.raw;
    EXPECT_EQ(c.body, seen.body);
  }
}

// A heeded stop gives up a request under way at once, whatever its server does, and keeps any
// later one from going out; a request that is to be finished on a stop is finished.
TEST(HttpClient, HeededStopAbandonsARequestUnderWayAndSendsNoMore) {
  TestServer server([](const RecordedRequest& request) {
    TestReply answer = reply(200, "late");
    if (request.target == "/stalls") answer.delay = 60s;
    if (request.target == "/slow") answer.delay = 300ms;
    return answer;
  });
  auto [sender, receiver] = make_stop_signal();
  HttpClient client = make_client(120s);
  client.heed(receiver);
  StopSender& sending_end = sender;
  std::thread stopper([&server, &sending_end] {
    if (server.wait_for_requests("/stalls", 1, 20s)) sending_end.send();
  });
  Request request;
  request.url = server.url("/stalls");
  Result<Response> stalled = client.send(request);
  stopper.join();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ("error sending request for url (" + request.url + "): the agent is stopping",
            stalled.error().chain());
  EXPECT_EQ(ErrorKind::kStopped, stalled.error().kind());

  request.url = server.url("/after");
  Result<Response> after = client.send(request);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ("error sending request for url (" + request.url + "): the agent is stopping",
            after.error().chain());
  EXPECT_EQ(ErrorKind::kStopped, after.error().kind());
  EXPECT_EQ(0u, server.count("/after"));

  request.url = server.url("/slow");
  request.on_stop = OnStop::kFinish;
  Result<Response> finished = client.send(request);
  ASSERT_TRUE(finished.ok()) << finished.error().chain();
  EXPECT_EQ("late", finished->body);
}

// A stop that comes while a request is under way and is not heeded changes nothing.
TEST(HttpClient, StopNotHeededLeavesRequestsAlone) {
  TestServer server([](const RecordedRequest&) {
    TestReply answer = reply(200, "answer");
    answer.delay = 200ms;
    return answer;
  });
  auto [sender, receiver] = make_stop_signal();
  sender.send();
  HttpClient client = make_client();
  Request request;
  request.url = server.url("/x");
  Result<Response> answer = client.send(request);
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  EXPECT_EQ("answer", answer->body);
}

}  // namespace
}  // namespace agent::http
