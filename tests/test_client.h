#pragma once

// The shared HTTP client as the loopback tests build it, plus the answers several of them need.

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "http/http_client.h"
#include "http_test_server.h"
#include "scoped_env.h"

namespace agent::testing {

// Proxies from the test machine's environment are ignored: loopback traffic must go direct.
inline http::HttpClient make_client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  ScopedEnv env;
  env.clear_proxies();
  http::ClientOptions options;
  options.timeout = timeout;
  Result<http::HttpClient> client = http::HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

// The connection is closed without a byte of an answer.
inline TestReply no_answer() {
  TestReply out;
  out.raw = "";
  out.close = true;
  return out;
}

}  // namespace agent::testing
