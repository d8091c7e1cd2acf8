#include "ingest/ingest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/log.h"
#include "http_test_server.h"
#include "support/values.h"
#include "test_client.h"

namespace agent::ingest {
namespace {

using agent::testing::json_post_text;
using agent::testing::make_client;
using agent::testing::fixed_uuid;
const Uuid kAgent = fixed_uuid(1);
const Uuid kTenant = fixed_uuid(200);

TEST(BatchBody, EmptyBatchHasAllSevenMembers) {
  EXPECT_EQ("{\"agentId\":\"" + kAgent.to_string() + "\",\"tenantId\":\"" + kTenant.to_string() +
                "\",\"sourceType\":\"SnipeIT\",\"sourceInstance\":\"default\","
                "\"schemaVersion\":1,\"collectedAt\":\"2024-06-01T08:30:00+00:00\","
                "\"records\":[]}",
            batch_body(kAgent, kTenant, "SnipeIT", "default", "2024-06-01T08:30:00+00:00", {}));
}

TEST(BatchBody, RecordsKeepTheirOrderAndPayloadText) {
  const RecordList records = {
      {"asset-17", "hardware", R"({"a":1,"b":[true,null]})"},
      {"node/\"pve\"\n", "node", ""},
  };
  EXPECT_EQ(
      "{\"agentId\":\"" + kAgent.to_string() + "\",\"tenantId\":\"" + kTenant.to_string() +
          "\",\"sourceType\":\"Proxmox\","
          "\"sourceInstance\":\"lab \\\"é\\\"\",\"schemaVersion\":1,"
          "\"collectedAt\":\"2024-06-01T08:30:00.250+00:00\",\"records\":["
          "{\"sourceRecordId\":\"asset-17\",\"recordType\":\"hardware\","
          "\"payload\":{\"a\":1,\"b\":[true,null]}},"
          "{\"sourceRecordId\":\"node/\\\"pve\\\"\\n\",\"recordType\":\"node\",\"payload\":null}]}",
      batch_body(kAgent, kTenant, "Proxmox", "lab \"é\"", "2024-06-01T08:30:00.250+00:00",
                 records));
}

TEST(Acknowledgement, FallsBackMemberByMember) {
  struct Case {
    std::string body;
    std::string batch_id;
    std::string status;
    uint64_t count;
  };
  const Case cases[] = {
      {R"({"batchId":"b-1","status":"stored","normalisedCount":7})", "b-1", "stored", 7},
      {R"({"batchId":17,"status":"queued"})", "?", "queued", 0},
      {R"({"batchId":"b","status":"s","normalisedCount":-1})", "b", "s", 0},
      {R"({"batchId":"b","status":"s","normalisedCount":2.5})", "b", "s", 0},
      {R"({"batchId":"b","status":"s","normalisedCount":3.0})", "b", "s", 0},
      {R"({"batchId":"b","status":"s","normalisedCount":"5"})", "b", "s", 0},
      {R"({"normalisedCount":18446744073709551615})", "?", "?", UINT64_MAX},
      {R"({"normalizedCount":4,"status":null,"batchId":["x"]})", "?", "?", 0},
      {R"(["b-1","stored",7])", "?", "?", 0},
      {R"("b-1")", "?", "?", 0},
      {"null", "?", "?", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<json::Value> body = json::parse(c.body);
    ASSERT_TRUE(body.ok());
    const Acknowledgement ack = read_acknowledgement(body.value());
    EXPECT_EQ(c.batch_id, ack.batch_id);
    EXPECT_EQ(c.status, ack.status);
    EXPECT_EQ(c.count, ack.normalised_count);
  }
  // A count built as a signed integer by code is still read when it is not negative.
  EXPECT_EQ(4u,
            read_acknowledgement(json::Value{{"normalisedCount", int64_t{4}}}).normalised_count);
}

}  // namespace
}  // namespace agent::ingest

// ---- Over loopback HTTP -------------------------------------------------------------------

namespace agent::ingest {
namespace {

using agent::testing::RecordedRequest;
using agent::testing::cut_body;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

// The collectedAt member of a body, which only the clock decides.
std::string collected_at_of(const std::string& body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok() || !parsed->contains("collectedAt")) return "";
  return parsed.value()["collectedAt"].get<std::string>();
}

TEST(SendBatch, PostsExactlyTheBatchToTheEndpointAsWritten) {
  TestServer server([](const RecordedRequest&) { return reply(202); });
  http::HttpClient client = make_client();
  const RecordList records = {{"a-1", "hardware", R"({"a":1,"b":2})"},
                              {"a-2", "hardware", R"({"c":"é"})"}};
  log::Capture capture;
  // A trailing slash on the endpoint is kept: the path starts with two slashes.
  Result<void> sent =
      send_batch(client, server.url("/"), kAgent, kTenant, "SnipeIT", "hq", records);
  ASSERT_TRUE(sent.ok()) << sent.error().chain();

  ASSERT_EQ(1u, server.requests().size());
  const RecordedRequest request = server.requests()[0];
  const std::string collected_at = collected_at_of(request.body);
  EXPECT_TRUE(std::regex_match(
      collected_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << collected_at;
  const std::string body = batch_body(kAgent, kTenant, "SnipeIT", "hq", collected_at, records);
  EXPECT_EQ(json_post_text(server, "//v1/ingest", body), request.raw);
  EXPECT_EQ(std::vector<std::string>{" INFO halvix_agent::ingest: Ingest accepted: batchId=? "
                                     "status=? records=0"},
            capture.lines());
}

TEST(SendBatch, BatchRedirectedBy307IsSentAgainWhole) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/v1/ingest") return reply(307, "", {{"location", "/v2/ingest"}});
    return reply(202, R"({"batchId":"b-9","status":"queued","normalisedCount":3000})");
  });
  http::HttpClient client = make_client();
  // Far more than libcurl takes in one piece, with escapes in the ids and an empty payload.
  RecordList records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back({"asset/\"" + std::to_string(i) + "\"", "hardware",
                       i == 1500 ? ""
                                 : R"({"n":)" + std::to_string(i) + R"(,"pad":")" +
                                       std::string(100, 'p') + "\"}"});
  }
  const RecordList kept = records;
  log::Capture capture;
  Result<void> sent =
      send_batch(client, server.url(""), kAgent, kTenant, "SnipeIT", "hq", std::move(records));
  ASSERT_TRUE(sent.ok()) << sent.error().chain();

  ASSERT_EQ(2u, server.requests().size());
  const std::string collected_at = collected_at_of(server.requests()[0].body);
  const std::string body = batch_body(kAgent, kTenant, "SnipeIT", "hq", collected_at, kept);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(json_post_text(server, "/v1/ingest", body), server.requests()[0].raw);
  EXPECT_EQ("POST /v2/ingest HTTP/1.1\r\n"
            "host: " +
                host +
                "\r\n"
                "accept: */*\r\n"
                "content-type: application/json\r\n"
                "referer: http://" +
                host +
                "/v1/ingest\r\n"
                "content-length: " +
                std::to_string(body.size()) +
                "\r\n"
                "\r\n" +
                body,
            server.requests()[1].raw);
  EXPECT_EQ(std::vector<std::string>{" INFO halvix_agent::ingest: Ingest accepted: batchId=b-9 "
                                     "status=queued records=3000"},
            capture.lines());
}

// A 301 would send the batch on as a GET without its body: nothing was delivered, and no
// second request goes out.
TEST(SendBatch, BatchMovedByA301IsRejected) {
  TestServer server([](const RecordedRequest& request) {
    if (request.target == "/v1/ingest") return reply(301, "", {{"location", "/v1/ingest-moved"}});
    return reply(200, R"({"batchId":"b-1","status":"stored","normalisedCount":1})");
  });
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<void> sent = send_batch(client, server.url(""), kAgent, kTenant, "SnipeIT", "hq",
                                 RecordList(1, CollectedRecord{"id", "hardware", "{}"}));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ("Ingest rejected by API: HTTP status redirection (301 Moved Permanently) for url (" +
                server.url("/v1/ingest") + ")",
            sent.error().chain());
  EXPECT_EQ(1u, server.requests().size());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SendBatch, AcceptedBatchLogsTheApisCount) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {202, "", "Ingest accepted: batchId=? status=? records=0"},
      {200, R"({"batchId":"b-42","status":"stored","normalisedCount":5})",
       "Ingest accepted: batchId=b-42 status=stored records=5"},
      {200, R"({"batchId":"b-43","status":"failed"})",
       "Ingest accepted: batchId=b-43 status=failed records=0"},
      {201, "<html>not json</html>", "Ingest accepted: batchId=? status=? records=0"},
      {204, "", "Ingest accepted: batchId=? status=? records=0"},
      // The API's texts cannot end the line, nor write one that looks like the agent's own.
      {200,
       R"({"batchId":"b-44\r\n INFO halvix_agent: Heartbeat successful",)"
       R"("status":"st\u0007\u001b"})",
       "Ingest accepted: batchId=b-44\\r\\n INFO halvix_agent: Heartbeat successful "
       "status=st\\x07\\x1b records=0"},
      // Nor fill a log of its own: each text shows its first KiB and its length.
      {200,
       R"({"batchId":")" + std::string(60'000, 'b') + R"(","status":")" + std::string(1025, 's') +
           R"("})",
       "Ingest accepted: batchId=" + std::string(1024, 'b') + "\u2026 (60000 bytes) status=" +
           std::string(1024, 's') + "\u2026 (1025 bytes) records=0"},
      // An acknowledgement is a few hundred bytes: one past 64 KiB is not read, and its values
      // are the fall-backs, as for one that does not parse.
      {200,
       R"({"batchId":"b-45","status":"stored","normalisedCount":7,"pad":")" +
           std::string(64 * 1024, 'p') + R"("})",
       "Ingest accepted: batchId=? status=? records=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TestServer server([&c](const RecordedRequest&) { return reply(c.status, c.body); });
    http::HttpClient client = make_client();
    RecordList records(7, CollectedRecord{"id", "hardware", "{}"});
    log::Capture capture;
    Result<void> sent = send_batch(client, server.url(""), kAgent, kTenant, "VMware", "default",
                                   std::move(records));
    ASSERT_TRUE(sent.ok()) << sent.error().chain();
    EXPECT_EQ(std::vector<std::string>{" INFO halvix_agent::ingest: " + c.want}, capture.lines());
  }
}

// An accepted status is an accepted batch, whether or not its acknowledgement can be read: a
// body that is cut or trickles past the limit gives the fall-backs. A badly framed answer is no
// answer at all.
TEST(SendBatch, AcceptedBatchWhoseAcknowledgementCannotBeReadStillSucceeds) {
  struct Case {
    std::string name;
    TestReply answer;
    std::string want;  // the log line, or the failure
    bool ok;
  };
  const TestReply cut = cut_body(202, "{\"batchId\":\"b-1\"");
  TestReply trickle = reply(200, R"({"batchId":"b-2","status":"stored","normalisedCount":5})");
  trickle.trickle = std::chrono::milliseconds(100);
  TestReply framing;
  framing.raw = "HTTP/1.1 202 Accepted\r\ncontent-length: 2\r\ncontent-length: 12\r\n\r\n{}";
  const Case cases[] = {
      {"cut", cut, " INFO halvix_agent::ingest: Ingest accepted: batchId=? status=? records=0",
       true},
      {"trickle", trickle,
       " INFO halvix_agent::ingest: Ingest accepted: batchId=? status=? records=0", true},
      {"conflicting lengths", framing,
       "Failed to send ingest batch to {url}: error sending request for url ({url}): "
       "conflicting content-length values",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const RecordedRequest&) { return c.answer; });
    http::HttpClient client = make_client(std::chrono::seconds(1));
    log::Capture capture;
    Result<void> sent = send_batch(client, server.url(""), kAgent, kTenant, "VMware", "default",
                                   RecordList(3, CollectedRecord{"id", "hardware", "{}"}));
    if (c.ok) {
      ASSERT_TRUE(sent.ok()) << sent.error().chain();
      EXPECT_EQ(std::vector<std::string>{c.want}, capture.lines());
      continue;
    }
    ASSERT_FALSE(sent.ok());
    std::string want = c.want;
    for (size_t at = want.find("{url}"); at != std::string::npos; at = want.find("{url}")) {
      want.replace(at, 5, server.url("/v1/ingest"));
    }
    EXPECT_EQ(want, sent.error().chain());
    EXPECT_TRUE(capture.lines().empty());
  }
}

// Posts an empty batch to a server that gives `answer`: it must be rejected with `want_cause`
// behind the rejection, the batch URL in it, and nothing logged.
void expect_rejected(const TestReply& answer, const std::string& want_cause) {
  TestServer server([&answer](const RecordedRequest&) { return answer; });
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<void> sent = send_batch(client, server.url(""), kAgent, kTenant, "Proxmox", "default", {});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ("Ingest rejected by API: " + want_cause + server.url("/v1/ingest") + ")",
            sent.error().chain());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SendBatch, RejectionNamesTheStatusAndUrlButNotTheBody) {
  struct Case {
    int status;
    std::string want_cause;
  };
  const Case cases[] = {
      {409, "HTTP status client error (409 Conflict) for url ("},
      {500, "HTTP status server error (500 Internal Server Error) for url ("},
      {400, "HTTP status client error (400 Bad Request) for url ("},
      {599, "HTTP status server error (599) for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_NO_FATAL_FAILURE(
        expect_rejected(reply(c.status, R"({"error":"secret detail"})"), c.want_cause));
  }
}

TEST(SendBatch, StatusLinesAreReadAsTheClientReadsThem) {
  struct Case {
    std::string status_line;
    std::string want_cause;
  };
  // Extra blanks before the code are skipped, and 600 is reported as a server error without its
  // reason text.
  const Case cases[] = {
      {"HTTP/1.1  500 Internal Server Error",
       "HTTP status server error (500 Internal Server Error) for url ("},
      {"HTTP/1.1 \t503 Service Unavailable",
       "HTTP status server error (503 Service Unavailable) for url ("},
      {"HTTP/1.1 600 Beyond", "HTTP status server error (600) for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    TestReply answer;
    answer.raw = c.status_line + "\r\ncontent-length: 15\r\n\r\n{\"batchId\":\"b\"}";
    answer.close = true;
    ASSERT_NO_FATAL_FAILURE(expect_rejected(answer, c.want_cause));
  }
}

TEST(SendBatch, RefusedConnectionNamesTheFullUrl) {
  std::string endpoint;
  {
    // The server lives only in this block: it supplies a port that was just in use, and nothing
    // listens there once it is destroyed.
    TestServer gone([](const RecordedRequest&) { return reply(200); });
    endpoint = gone.url("");
  }
  http::HttpClient client = make_client();
  log::Capture capture;
  Result<void> sent = send_batch(client, endpoint, kAgent, kTenant, "SnipeIT", "default",
                                 {{"x", "hardware", "{}"}});
  ASSERT_FALSE(sent.ok());
  const std::string prefix = "Failed to send ingest batch to " + endpoint + "/v1/ingest: ";
  // Only the beginning is fixed, since the text of the connection error can differ between
  // systems; the next check just requires that some cause follows.
  EXPECT_EQ(prefix, sent.error().chain().substr(0, prefix.size())) << sent.error().chain();
  EXPECT_GT(sent.error().chain().size(), prefix.size());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SendBatch, UnusableEndpointIsATransportFailure) {
  http::HttpClient client = make_client();
  Result<void> sent = send_batch(client, "not a url", kAgent, kTenant, "SnipeIT", "default", {});
  ASSERT_FALSE(sent.ok());
  // The context is compared without its causes, so the exact wording of the URL error stays free,
  // but at least one cause must be present.
  EXPECT_EQ("Failed to send ingest batch to not a url/v1/ingest", sent.error().context());
  EXPECT_FALSE(sent.error().causes().empty());
}

}  // namespace
}  // namespace agent::ingest
