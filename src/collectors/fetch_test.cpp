#include "collectors/fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/stop_signal.h"
#include "http_test_server.h"
#include "test_client.h"

namespace agent::collectors {
namespace {

using agent::testing::by_target;
using agent::testing::cut_body;
using agent::testing::make_client;
using agent::testing::no_answer;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

// The ways a source server answers, by request target.
TestServer source() {
  std::map<std::string, TestReply> table = {
      {"/ok", reply(200, "fine")},
      {"/denied", reply(401, R"({"error":"denied"})")},
      {"/cut", cut_body(200, "only part")},
      {"/none", no_answer()},
  };
  return by_target(std::move(table));
}

TEST(FetchItem, EveryStatusIsAnAnswerAndOnlyNoAnswerIsLogged) {
  TestServer server = source();
  const std::string url = server.url("");
  struct Case {
    std::string target;
    std::string want_body;  // "-" for no answer at all
    std::vector<std::string> want_lines;
  };
  const Case cases[] = {
      {"/ok", "fine", {}},
      {"/denied", R"({"error":"denied"})", {}},
      {"/cut", "-", {}},
      {"/none",
       "-",
       {" WARN halvix_agent::collectors::vmware: Failed to fetch VM detail for vm-1: error "
        "sending request for url (" +
        url +
        "/none): Server returned nothing (no headers, no "
        "data): Empty reply from server"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::HttpClient client = make_client();
    http::Request request;
    request.url = server.url(c.target);
    log::Capture capture;
    Result<std::optional<http::Response>> answer =
        fetch_item(client, request, log::kVmware, "Failed to fetch VM detail for vm-1");
    ASSERT_TRUE(answer.ok()) << answer.error().chain();
    EXPECT_EQ(c.want_body, *answer ? answer.value()->body : "-");
    EXPECT_EQ(c.want_lines, capture.lines());
  }
}

// An answer that gives nothing to use is named by what came: an error status by the client's
// description of it, any other by its status, content type (escaped: it is the server's text)
// and URL (its password masked), then why its body is of no use.
TEST(FetchItem, AnUnusableAnswerIsWarnedOfByWhatCame) {
  struct Case {
    std::string name;
    http::Response answer;
    std::string want;
  };
  const std::string url = "http://u:secret@pve:8006/api2/json/nodes/a/qemu";
  const std::string shown = "http://u:***@pve:8006/api2/json/nodes/a/qemu";
  const Case cases[] = {
      {"595", {595, url, {}, ""}, "HTTP status server error (595) for url (" + shown + ")"},
      {"502 page",
       {502, url, {{"content-type", "text/html"}}, "<html></html>"},
       "HTTP status server error (502 Bad Gateway) for url (" + shown + ")"},
      {"200 without a content type",
       {200, url, {}, "{"},
       "answer (200 OK, no content-type) for url (" + shown + "): why"},
      {"203 with one",
       {203, url, {{"server", "x"}, {"content-type", "text/html\x1b[31m"}}, "<"},
       "answer (203 Non-Authoritative Information, content-type text/html\\x1b[31m) for url (" +
           shown + "): why"},
      {"299, a status with no phrase",
       {299, url, {{"content-type", "text/plain"}}, ""},
       "answer (299, content-type text/plain) for url (" + shown + "): why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    warn_unusable(c.answer, Error("why"), log::kProxmox, "Failed to list QEMU VMs on a");
    EXPECT_EQ(std::vector<std::string>{" WARN halvix_agent::collectors::proxmox: Failed to list "
                                       "QEMU VMs on a: " +
                                       c.want},
              capture.lines());
  }
}

// A request that a stop ended is no item left out: the collector gives up its run, and nothing
// is logged.
TEST(FetchItem, StoppedRequestFailsTheRunWithoutAWord) {
  TestServer server = source();
  auto [sender, receiver] = make_stop_signal();
  sender.send();
  http::HttpClient client = make_client();
  client.heed(receiver);
  http::Request request;
  request.url = server.url("/ok");
  log::Capture capture;
  Result<std::optional<http::Response>> answer =
      fetch_item(client, request, log::kVmware, "Failed to fetch VM detail for vm-1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(ErrorKind::kStopped, answer.error().kind());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace agent::collectors
