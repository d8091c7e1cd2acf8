#pragma once

// The shared HTTP client as the loopback tests build it, plus the answers several of them need.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "http/http_client.h"
#include "http_test_server.h"
#include "scoped_env.h"

namespace agent::testing {

// Proxies from the test machine's environment are ignored: loopback traffic must go direct.
inline http::HttpClient make_client(const http::ClientOptions& options) {
  ScopedEnv env;
  env.clear_proxies();
  Result<http::HttpClient> client = http::HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

inline http::HttpClient make_client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  http::ClientOptions options;
  options.timeout = timeout;
  return make_client(options);
}

// A JSON post as the agent puts it on the wire: `body` to `target` on `server`, with the headers
// every post of the heartbeat, the ingest and post_json carries.
inline std::string json_post_text(const TestServer& server, const std::string& target,
                                  const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(server.port()) +
         "\r\naccept: */*\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server that answers each request as `table` says, under the key `key` makes of it; one not
// in it gets `otherwise` (a server's own "not found"), or without one is a test error.
inline TestServer by_key(std::map<std::string, TestReply> table,
                         std::string (*key)(const RecordedRequest&),
                         std::optional<TestReply> otherwise) {
  return TestServer([table = std::move(table), key, otherwise](const RecordedRequest& request) {
    const auto found = table.find(key(request));
    if (found != table.end()) return found->second;
    if (otherwise) return *otherwise;
    return table.at(key(request));  // throws: the test asked for what it did not expect
  });
}

// Keyed by the request target.
inline TestServer by_target(std::map<std::string, TestReply> table,
                            std::optional<TestReply> otherwise = std::nullopt) {
  return by_key(
      std::move(table), [](const RecordedRequest& request) { return request.target; },
      std::move(otherwise));
}

// Keyed by the method and the target: "GET /api/vcenter/vm".
inline TestServer by_method_and_target(std::map<std::string, TestReply> table,
                                       std::optional<TestReply> otherwise = std::nullopt) {
  return by_key(
      std::move(table),
      [](const RecordedRequest& request) { return request.method + " " + request.target; },
      std::move(otherwise));
}

// The connection is closed without a byte of an answer.
inline TestReply no_answer() {
  TestReply out;
  out.raw = "";
  out.close = true;
  return out;
}

// A `status` answer cut short: its head promises 100 bytes of body, `part` of them arrive, and
// the connection closes.
inline TestReply cut_body(int status, const std::string& part) {
  TestReply out;
  out.raw = "HTTP/1.1 " + std::to_string(status) + " Test\r\ncontent-length: 100\r\n\r\n" + part;
  out.close = true;
  return out;
}

}  // namespace agent::testing
