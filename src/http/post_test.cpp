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
// The two ways the agent posts: an answer's body kept as ingest keeps it, or dropped.
const BodyPolicy kKeep = BodyPolicy::best_effort(kMaxAnswerBytes);
const BodyPolicy kDrop = BodyPolicy::head_only();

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
  for (const bool keep : {true, false}) {
    const BodyPolicy answer_body = keep ? kKeep : kDrop;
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
  for (const bool keep : {true, false}) {
    const BodyPolicy answer_body = keep ? kKeep : kDrop;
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
    Result<Response> answer = post_json(client, c.url, "{}", kContexts, kKeep);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(c.want, answer.error().chain());
    EXPECT_EQ(c.kind, answer.error().kind());
  }
  HttpClient client = make_client();
  Result<Response> refused = post_json(client, gone, "{}", kContexts, kDrop);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("Failed to send it", refused.error().context());
  EXPECT_EQ(ErrorKind::kOther, refused.error().kind());
}

// The management API's answers are a few hundred bytes: a kept one is read up to 64 KiB. A
// longer one is still an answer, judged by its status, with no body, and its connection is not
// used again (its end was never read); one that fits leaves its connection to the next post.
TEST(PostJson, KeptAnswerIsReadUpTo64KiB) {
  constexpr size_t kLimit = 64 * 1024;
  TestReply endless;
  endless.raw = "HTTP/1.1 202 Accepted\r\ncontent-length: 17179869184\r\n\r\n{\"batchId\":";
  TestReply chunked;
  chunked.raw = "HTTP/1.1 202 Accepted\r\ntransfer-encoding: chunked\r\n\r\n10001\r\n" +
                std::string(kLimit + 1, ' ') + "\r\n0\r\n\r\n";
  struct Case {
    std::string name;
    TestReply answer;
    std::string body;  // what comes back
    int connections;   // for two posts
  };
  const std::string fits = std::string(kLimit - 2, ' ') + "{}";
  const Case cases[] = {
      {"64 KiB", reply(202, fits), fits, 1},
      {"one byte more", reply(202, fits + " "), "", 2},
      {"announced as 16 GiB", endless, "", 2},
      {"chunked, one byte more", chunked, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = by_target({{"/ingest", c.answer}});
    HttpClient client = make_client(std::chrono::seconds(5));
    for (int i = 0; i < 2; ++i) {
      Result<Response> answer = post_json(client, server.url("/ingest"), "{}", kContexts, kKeep);
      ASSERT_TRUE(answer.ok()) << answer.error().chain();
      EXPECT_EQ(202, answer->status);
      EXPECT_EQ(c.body, answer->body);
    }
    EXPECT_EQ(c.connections, server.connections());
  }
}

// A post that a redirect would turn into a GET (301, 302, 303) delivered nothing, nor did one
// answered with a 3xx that is not followed: each is a rejection, named by its status, and no
// second request goes out. 307 and 308 repeat the post with its body.
TEST(PostJson, RedirectThatDropsThePostIsARejection) {
  struct Case {
    std::string name;
    TestReply answer;
    std::string status;  // as the rejection names it; "" when the post is repeated and accepted
  };
  const Case cases[] = {
      {"301", reply(301, "", {{"Location", "/accepted"}}), "301 Moved Permanently"},
      {"302", reply(302, "", {{"Location", "/accepted"}}), "302 Found"},
      {"303", reply(303, "", {{"Location", "/accepted"}}), "303 See Other"},
      {"302 without a location", reply(302), "302 Found"},
      {"300", reply(300, "", {{"Location", "/accepted"}}), "300 Multiple Choices"},
      {"304", reply(304), "304 Not Modified"},
      {"307", reply(307, "", {{"Location", "/accepted"}}), ""},
      {"308", reply(308, "", {{"Location", "/accepted"}}), ""},
  };
  for (const Case& c : cases) {
    for (const BodyPolicy answer_body : {kKeep, kDrop}) {
      SCOPED_TRACE(c.name + (answer_body == kKeep ? ", kept" : ", dropped"));
      TestServer server = by_target({{"/post", c.answer}, {"/accepted", reply(202, "{}")}});
      HttpClient client = make_client();
      Result<Response> answer =
          post_json(client, server.url("/post"), R"({"a":1})", kContexts, answer_body);
      const std::vector<RecordedRequest> requests = server.requests();
      if (c.status.empty()) {
        ASSERT_TRUE(answer.ok()) << answer.error().chain();
        EXPECT_EQ(202, answer->status);
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("POST", requests[1].method);
        EXPECT_EQ(R"({"a":1})", requests[1].body);
        continue;
      }
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ("It was rejected: HTTP status redirection (" + c.status + ") for url (" +
                    server.url("/post") + ")",
                answer.error().chain());
      EXPECT_EQ(ErrorKind::kStatus, answer.error().kind());
      EXPECT_EQ(1u, requests.size());
    }
  }
}

}  // namespace
}  // namespace agent::http
