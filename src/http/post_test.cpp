#include "http/post.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http_test_server.h"
#include "test_client.h"

namespace agent::http {
namespace {

using agent::testing::json_post_text;
using agent::testing::by_target;
using agent::testing::cut_body;
using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

const SendContexts kContexts{.unreachable = "Failed to send it",
                             .rejected = "It was rejected",
                             .unreadable = "Failed to send it"};

// The ways the management API answers, by request target.
TestServer api() {
  std::map<std::string, TestReply> table = {
      {"/accepted", reply(202, R"({"batchId":"b-1"})")},
      {"/conflict", reply(409, R"({"error":"secret detail"})")},
      {"/moved", reply(307, "", {{"Location", "/conflict"}})},
      {"/cut", cut_body(202, "only part")},
  };
  return by_target(std::move(table));
}

TEST(PostJson, SendsTheBodyAsJsonAndKeepsTheAnswerOnlyWhenAsked) {
  TestServer server = api();
  HttpClient client = make_client();
  for (const AnswerBody answer_body : {AnswerBody::kKeep, AnswerBody::kDrop}) {
    const bool keep = answer_body == AnswerBody::kKeep;
    SCOPED_TRACE(keep);
    Result<Response> answer =
        post_json(client, server.url("/accepted"), R"({"a":1})", kContexts, answer_body);
    ASSERT_TRUE(answer.ok()) << answer.error().chain();
    EXPECT_EQ(202, answer->status);
    EXPECT_EQ(keep ? R"({"batchId":"b-1"})" : "", answer->body);
  }
  ASSERT_EQ(2u, server.requests().size());
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(json_post_text(server, "/accepted", R"({"a":1})"), request.raw);
  }
}

// An accepted answer stays accepted when its body is cut: a kept body is then missing (and said
// empty), a dropped one was never waited for.
TEST(PostJson, AcceptedAnswerWhoseBodyCannotBeReadIsStillAccepted) {
  TestServer server = api();
  for (const AnswerBody answer_body : {AnswerBody::kKeep, AnswerBody::kDrop}) {
    const bool keep = answer_body == AnswerBody::kKeep;
    SCOPED_TRACE(keep);
    HttpClient client = make_client();
    Result<Response> answer = post_json(client, server.url("/cut"), "{}", kContexts, answer_body);
    ASSERT_TRUE(answer.ok()) << answer.error().chain();
    EXPECT_EQ(202, answer->status);
    EXPECT_EQ("", answer->body);
  }
}

TEST(PostJson, FailuresCarryTheCallersContextsAndTheirKind) {
  TestServer server = api();
  const std::string url = server.url("");
  std::string gone;
  {
    TestServer closed([](const RecordedRequest&) { return reply(200); });
    gone = closed.url("/accepted");
  }
  struct Case {
    std::string url;
    std::string want;
    ErrorKind kind;
  };
  const Case cases[] = {
      {url + "/conflict",
       "It was rejected: HTTP status client error (409 Conflict) for url (" + url + "/conflict)",
       ErrorKind::kStatus},
      // Named by the URL that answered.
      {url + "/moved",
       "It was rejected: HTTP status client error (409 Conflict) for url (" + url + "/conflict)",
       ErrorKind::kStatus},
      {"not a url",
       "Failed to send it: builder error: invalid url (not a url): contains a space or a "
       "control character",
       ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpClient client = make_client();
    Result<Response> answer = post_json(client, c.url, "{}", kContexts, AnswerBody::kKeep);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(c.want, answer.error().chain());
    EXPECT_EQ(c.kind, answer.error().kind());
  }
  HttpClient client = make_client();
  Result<Response> refused = post_json(client, gone, "{}", kContexts, AnswerBody::kDrop);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("Failed to send it", refused.error().context());
  EXPECT_EQ(ErrorKind::kOther, refused.error().kind());
}

}  // namespace
}  // namespace agent::http
