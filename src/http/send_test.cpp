/*
 * Sends requests to a local test server and checks how send_and_judge() turns each outcome into an
 * answer or an error. source() maps request targets to replies, get() builds a request for one of
 * them, and kContexts supplies the texts that the expected failures start with. The table-driven
 * tests make a new client for each row, so no connection of one row reaches the next. What they
 * compare is the text and kind of the error, or the status and body of the answer.
 */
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
  // /denied and /broken are refusals by their own status, /moved ends as one once its redirect is
  // followed, /cut fails while its body is read, and /none fails before there is an answer.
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

// Filled by position: unreachable, rejected, unreadable. The texts differ, so an expected failure
// also proves which context was chosen.
const SendContexts kContexts{"Failed to reach it", "It returned error", "Failed to parse it"};

// success_only() makes a refusal fail inside send_and_judge(); a test that wants the answer handed
// back replaces the policy. The redirect policy stays at its default, under which /moved is
// followed to /denied.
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
  // A chain reads context first, then the client's cause. In the /cut row 9 bytes ("only part")
  // arrive and 91 are missing, so the reply announces 100.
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
    // The kind also picks the context: answered() holds for kBodyRead alone, so /cut gets
    // `unreadable` while /none, of kind kOther, gets `unreachable`.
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
  // A line break inside a header value would end the header early and start another, so the client
  // has to turn the request down.
  request.headers = {{"authorization", "Bearer sec\r\nret"}};
  Result<Response> answer = send_and_judge(client, request, kContexts);
  ASSERT_FALSE(answer.ok());
  // The message names the header but not its value, which may be a credential.
  EXPECT_EQ("Failed to reach it: builder error: invalid header value for `authorization`",
            answer.error().chain());
  // Nothing recorded shows that the request failed before it was sent, not because of an answer.
  EXPECT_TRUE(server.requests().empty());
}

TEST(SendAndJudge, AnErrorAnswerCanBeLookedAtBeforeItFails) {
  TestServer server = source();
  HttpClient client = make_client();
  for (const bool read_error_body : {false, true}) {
    SCOPED_TRACE(read_error_body);
    Request request = get(server, "/denied");
    // Both policies hand the refusal back. They differ in the body: read() keeps it, while with
    // error_heads() it stays empty.
    request.body_policy = read_error_body ? BodyPolicy::read() : BodyPolicy::error_heads();
    Result<Response> answer = send_and_judge(client, request, kContexts);
    ASSERT_TRUE(answer.ok()) << answer.error().chain();
    EXPECT_EQ(401, answer->status);
    ASSERT_EQ(2u, answer->headers.size());
    // Names come back in lower case; the table sends Retry-After.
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
  Request cut_request = get(server, "/cut");
  // error_heads() hands refusals back, but the body of a 200 is still read, so the cut is met.
  // send() then fails, and that path returns before the policy is asked.
  cut_request.body_policy = BodyPolicy::error_heads();
  Result<Response> cut = send_and_judge(client, cut_request, kContexts);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ("Failed to parse it", cut.error().context());
}

// A 3xx that a request following only repeats gets is a refusal like an error status: the
// request was not taken in. A request that follows every redirect takes a 3xx it cannot follow
// as its answer.
TEST(SendAndJudge, AnUnfollowed3xxRefusesARequestThatFollowsOnlyRepeats) {
  // /found can be followed to /ok. /unmodified names no location, so even a following request ends
  // with the 304.
  TestServer server = by_target({
      {"/found", reply(302, "", {{"Location", "/ok"}})},
      {"/unmodified", reply(304)},
      {"/ok", reply(200, "fine")},
  });
  struct Case {
    std::string target;
    RedirectPolicy redirects;
    std::string want;  // the failure, or the answer's status and body
  };
  const Case cases[] = {
      {"/found", RedirectPolicy::kRepeatOnly,
       "It returned error: HTTP status redirection (302 Found) for url (URL/found)"},
      {"/unmodified", RedirectPolicy::kRepeatOnly,
       "It returned error: HTTP status redirection (304 Not Modified) for url (URL/unmodified)"},
      {"/found", RedirectPolicy::kFollow, "200 fine"},
      {"/unmodified", RedirectPolicy::kFollow, "304 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.redirects == RedirectPolicy::kFollow ? ", followed" : ""));
    HttpClient client = make_client();
    Request request = get(server, c.target);
    // The policy from get() fails every refusal, so for a 3xx the redirect policy alone decides
    // between failure and answer.
    request.redirects = c.redirects;
    Result<Response> answer = send_and_judge(client, request, kContexts);
    if (answer.ok()) {
      EXPECT_EQ(c.want, std::to_string(answer->status) + " " + answer->body);
      continue;
    }
    std::string want = c.want;
    // The server's port is known only at run time, so the rows write URL for its base. Rows that
    // expect an answer hold no such marker: should one fail instead, find() gives npos and
    // replace() throws, which fails the test.
    want.replace(want.find("URL"), 3, server.url(""));
    EXPECT_EQ(want, answer.error().chain());
    EXPECT_EQ(ErrorKind::kStatus, answer.error().kind());
  }
}

// Which policies fail a refusal where it is judged, and which hand it back to the caller.
TEST(SendAndJudge, TheBodyPolicySaysWhetherARefusalFails) {
  TestServer server = source();
  struct Case {
    std::string name;
    BodyPolicy policy;
    std::string want;  // the failure's context, or the answer's status and body
  };
  // Each row gets the same 401 with an 18-byte body. That is over the limit of read(4), so the
  // body is dropped, yet the refusal is still handed back: "401 " with nothing behind the space.
  const Case cases[] = {
      {"read", BodyPolicy::read(), R"(401 {"error":"denied"})"},
      {"read, short error bodies", BodyPolicy::read(4), "401 "},
      {"error heads", BodyPolicy::error_heads(), "401 "},
      {"success only", BodyPolicy::success_only(), "It returned error"},
      {"head only", BodyPolicy::head_only(), "It returned error"},
      {"best effort", BodyPolicy::best_effort(), "It returned error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = make_client();
    Request request = get(server, "/denied");
    request.body_policy = c.policy;
    Result<Response> answer = send_and_judge(client, request, kContexts);
    // Both outcomes become one string, so a policy that judges the other way shows as a plain
    // mismatch. context() leaves out the cause, whose URL holds a port the table cannot know.
    const std::string got = answer.ok() ? std::to_string(answer->status) + " " + answer->body
                                        : answer.error().context();
    EXPECT_EQ(c.want, got);
  }
}

}  // namespace
}  // namespace agent::http
