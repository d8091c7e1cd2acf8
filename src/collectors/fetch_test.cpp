#include "collectors/fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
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
    std::optional<http::Response> answer =
        fetch_item(client, request, log::kVmware, "Failed to fetch VM detail for vm-1");
    EXPECT_EQ(c.want_body, answer ? answer->body : "-");
    EXPECT_EQ(c.want_lines, capture.lines());
  }
}

}  // namespace
}  // namespace agent::collectors
