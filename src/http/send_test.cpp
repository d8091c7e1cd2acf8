#include "http/send.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http_test_server.h"
#include "test_client.h"

namespace agent::http {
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
      {"/ok", reply(200, "fine", {{"X-RateLimit-Remaining", "7"}})},
      {"/denied", reply(401, R"({"error":"denied"})", {{"Retry-After", "30"}})},
      {"/broken", reply(503, "<html>down</html>")},
      {"/moved", reply(302, "", {{"Location", "/denied"}})},
      {"/cut", cut_body(200, "only part")},
      {"/none", no_answer()},
  };
  return by_target(std::move(table));
}

const SendContexts kContexts{"Failed to reach it", "It returned error", "Failed to parse it"};

Request get(const TestServer& server, const std::string& target) {
  Request request;
  request.url = server.url(target);
  request.body_policy = BodyPolicy::success_only();
  return request;
}

TEST(SendAndJudge, EachWayToFailHasItsContextAndKind) {
  TestServer server = source();
  const std::string url = server.url("");
  struct Case {
    std::string target;
    std::string want;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"/denied",
       "It returned error: HTTP status client error (401 Unauthorized) for url (" + url +
           "/denied)",
       ErrorKind::kStatus},
      {"/broken",
       "It returned error: HTTP status server error (503 Service Unavailable) for url (" + url +
           "/broken)",
       ErrorKind::kStatus},
      // The status is described with the URL that answered it.
      {"/moved",
       "It returned error: HTTP status client error (401 Unauthorized) for url (" + url +
           "/denied)",
       ErrorKind::kStatus},
      {"/cut",
       "Failed to parse it: error reading response body for url (" + url +
           "/cut): Transferred a partial file: transfer closed with 91 bytes remaining "
           "to read",
       ErrorKind::kBodyRead},
      {"/none",
       "Failed to reach it: error sending request for url (" + url +
           "/none): Server returned nothing (no headers, no data): Empty reply from "
           "server",
       ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpClient client = make_client();  // a fresh connection for each
    Result<Response> answer = send_and_judge(client, get(server, c.target), kContexts);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(c.want, answer.error().chain());
    EXPECT_EQ(c.kind, answer.error().kind());
  }

  HttpClient client = make_client();
  Result<Response> answer = send_and_judge(client, get(server, "/ok"), kContexts);
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  EXPECT_EQ(200, answer->status);
  EXPECT_EQ("fine", answer->body);
}

TEST(SendAndJudge, AnUnusableRequestIsUnreachable) {
  TestServer server = source();
  HttpClient client = make_client();
  Request request = get(server, "/ok");
  request.headers = {{"authorization", "Bearer sec\r\nret"}};
  Result<Response> answer = send_and_judge(client, request, kContexts);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ("Failed to reach it: builder error: invalid header value for `authorization`",
            answer.error().chain());
  EXPECT_TRUE(server.requests().empty());
}

TEST(SendAndJudge, AnErrorAnswerCanBeLookedAtBeforeItFails) {
  TestServer server = source();
  HttpClient client = make_client();
  for (const bool read_error_body : {false, true}) {
    SCOPED_TRACE(read_error_body);
    Request request = get(server, "/denied");
    request.body_policy = read_error_body ? BodyPolicy::read() : BodyPolicy::success_only();
    Result<Response> answer = send_and_judge(client, request, kContexts, OnErrorStatus::kReturn);
    ASSERT_TRUE(answer.ok()) << answer.error().chain();
    EXPECT_EQ(401, answer->status);
    ASSERT_EQ(2u, answer->headers.size());
    EXPECT_EQ("retry-after", answer->headers[0].name);
    EXPECT_EQ("30", answer->headers[0].value);
    EXPECT_EQ(read_error_body ? R"({"error":"denied"})" : "", answer->body);
    // Giving up on it then fails exactly as send_and_judge would have.
    const Error failure = rejection(answer.value(), kContexts);
    EXPECT_EQ("It returned error: HTTP status client error (401 Unauthorized) for url (" +
                  server.url("/denied") + ")",
              failure.chain());
    EXPECT_EQ(ErrorKind::kStatus, failure.kind());
  }
  // Failures that are not statuses still fail.
  Result<Response> cut =
      send_and_judge(client, get(server, "/cut"), kContexts, OnErrorStatus::kReturn);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ("Failed to parse it", cut.error().context());
}

}  // namespace
}  // namespace agent::http
