#include "collectors/snipeit/snipeit_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "test_client.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

using agent::testing::make_client;
using agent::testing::RecordedRequest;
using agent::testing::TestReply;
using agent::testing::TestServer;
using agent::testing::reply;

config::SnipeITCollectorConfig section(const std::string& url) {
  return {.url = url, .api_token = "tok-123", .instance = "default"};
}

uint32_t offset_of(const RecordedRequest& request) {
  const size_t at = request.target.find("offset=");
  return static_cast<uint32_t>(std::stoul(request.target.substr(at + 7)));
}

// A server holding `assets` rows with ids 1..assets, answering at most `cap` rows a page and
// claiming `total` assets.
TestServer inventory(uint32_t assets, uint32_t cap, uint32_t total) {
  return TestServer([=](const RecordedRequest& request) {
    const uint32_t offset = offset_of(request);
    std::string rows;
    for (uint32_t id = offset + 1; id <= assets && id <= offset + cap; ++id) {
      rows += (rows.empty() ? "" : ",") + std::string(R"({"name":"a","id":)") +
              std::to_string(id) + "}";
    }
    return reply(200, R"({"total":)" + std::to_string(total) + R"(,"rows":[)" + rows + "]}");
  });
}

TEST(SnipeITCollector, PagesUntilTotalIsReachedOrAPageIsEmpty) {
  struct Case {
    const char* name;
    uint32_t assets, cap, total;
    std::vector<uint32_t> offsets;
    size_t records;
  };
  const Case cases[] = {
      {"empty inventory", 0, 500, 0, {0}, 0},
      {"1200 assets", 1200, 500, 1200, {0, 500, 1000}, 1200},
      {"1000 assets", 1000, 500, 1000, {0, 500}, 1000},
      {"pages capped at 100", 250, 100, 250, {0, 500}, 100},
      {"overstated total", 700, 500, 5000, {0, 500, 1000}, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = inventory(c.assets, c.cap, c.total);
    const auto config = section(server.url("/"));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ(c.records, records.value().size());
    std::vector<uint32_t> offsets;
    for (const RecordedRequest& request : server.requests()) offsets.push_back(offset_of(request));
    EXPECT_EQ(c.offsets, offsets);
  }
}

TEST(SnipeITCollector, SendsTheExactRequestBelowTheBaseUrl) {
  TestServer server = inventory(1, 500, 1);
  const auto config = section(server.url("/snipe//"));
  http::HttpClient client = make_client();
  ASSERT_TRUE(SnipeITCollector(config).collect(client).ok());
  ASSERT_EQ(1u, server.requests().size());
  const RecordedRequest request = server.requests()[0];
  EXPECT_EQ("GET", request.method);
  EXPECT_EQ("/snipe/api/v1/hardware?limit=500&offset=0", request.target);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"host", "127.0.0.1:" + std::to_string(server.port())},
      {"authorization", "Bearer tok-123"},
      {"accept", "application/json"}};
  EXPECT_EQ(headers, request.headers);
  EXPECT_EQ("", request.body);
}

TEST(SnipeITCollector, MapsEveryRowInOrder) {
  TestServer server([](const RecordedRequest&) {
    return reply(200, R"({"rows":[{"id":7,"b":1,"a":{"d":1,"c":2}},{"id":null},{"id":"12"},)"
                      R"({"id":-3},{"id":2.5},{},5,{"id":18446744073709551615},)"
                      R"({"id":1,"x":1,"x":2}],"total":9,"extra":true,"extra":false})");
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  struct Want {
    std::string id, payload;
  };
  const std::vector<Want> want = {
      {"7", R"({"a":{"c":2,"d":1},"b":1,"id":7})"}, {"0", R"({"id":null})"},
      {"0", R"({"id":"12"})"}, {"0", R"({"id":-3})"}, {"0", R"({"id":2.5})"}, {"0", "{}"},
      {"0", "5"}, {"18446744073709551615", R"({"id":18446744073709551615})"},
      {"1", R"({"id":1,"x":2})"}};
  ASSERT_EQ(want.size(), records.value().size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].id, records.value()[i].source_record_id);
    EXPECT_EQ("hardware", records.value()[i].record_type);
    EXPECT_EQ(want[i].payload, records.value()[i].payload_json);
  }
}

std::string json_error(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  return parsed.ok() ? "(parsed)" : parsed.error().chain();
}

TEST(SnipeITCollector, UnreadablePagesFailWithTheParseContext) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string body, cause;
  };
  const Case cases[] = {
      {R"({"status":"error","messages":"Unauthorized."})", "missing field `total`"},
      {R"({"total":1})", "missing field `rows`"},
      {R"({"total":-1,"rows":[]})",
       "invalid value for `total`: expected an integer from 0 to 4294967295"},
      {R"({"total":1.5,"rows":[]})",
       "invalid value for `total`: expected an integer from 0 to 4294967295"},
      {R"({"total":4294967296,"rows":[]})",
       "invalid value for `total`: expected an integer from 0 to 4294967295"},
      {R"({"total":1,"rows":{}})", "invalid type for `rows`: expected an array"},
      {R"({"total":1,"rows":null})", "invalid type for `rows`: expected an array"},
      {R"([1])", "invalid type: expected an object with `total` and `rows`"},
      {R"({"total":1,"total":1,"rows":[]})", "duplicate field `total`"},
      {R"({"x":1,"x":2,"rows":[],"total":0,"rows":[]})", "duplicate field `rows`"},
      {R"({"total":0,"rows":[]} x)", json_error(R"({"total":0,"rows":[]} x)")},
      {"", json_error("")},
      {R"({"total":1,"rows":[)" + deep + "]}", "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    TestServer server([&](const RecordedRequest&) { return reply(200, c.body); });
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("Failed to parse Snipe-IT response: " + c.cause, records.error().chain());
  }
}

TEST(SnipeITCollector, ErrorStatusOnAnyPageFailsTheWholeRun) {
  for (const int status : {401, 500}) {
    SCOPED_TRACE(status);
    TestServer server([status](const RecordedRequest& request) {
      if (offset_of(request) == 1000) return reply(status, "<html>error page</html>");
      std::string rows = "[";
      for (int i = 0; i < 500; ++i) rows += i == 0 ? "{}" : ",{}";
      return reply(200, R"({"total":1500,"rows":)" + rows + "]}");
    });
    const auto config = section(server.url(""));
    http::HttpClient client = make_client();
    Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
    ASSERT_FALSE(records.ok());
    const std::string url = server.url("/api/v1/hardware?limit=500&offset=1000");
    const std::string description = status == 401
        ? "HTTP status client error (401 Unauthorized) for url (" + url + ")"
        : "HTTP status server error (500 Internal Server Error) for url (" + url + ")";
    EXPECT_EQ("Snipe-IT returned error status: " + description, records.error().chain());
    EXPECT_EQ(3u, server.requests().size());
  }
}

TEST(SnipeITCollector, NoAnswerFailsWithThePageUrl) {
  TestServer server([](const RecordedRequest&) {
    TestReply out;
    out.raw = "";
    out.close = true;
    return out;
  });
  const auto config = section(server.url("/"));
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  const std::string url = server.url("/api/v1/hardware?limit=500&offset=0");
  EXPECT_EQ("Failed to reach Snipe-IT at " + url + ": error sending request for url (" + url +
                "): Server returned nothing (no headers, no data): Empty reply from server",
            records.error().chain());
}

TEST(SnipeITCollector, BodyTimeOutIsAParseFailure) {
  TestServer server([](const RecordedRequest&) {
    TestReply out = reply(200, R"({"total":0,"rows":[]})");
    out.trickle = std::chrono::milliseconds(100);
    return out;
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client(std::chrono::milliseconds(400));
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  const std::string url = server.url("/api/v1/hardware?limit=500&offset=0");
  EXPECT_EQ("Failed to parse Snipe-IT response", records.error().context());
  ASSERT_GE(records.error().causes().size(), 2u);
  EXPECT_EQ("error reading response body for url (" + url + ")", records.error().causes()[0]);
  EXPECT_EQ("operation timed out", records.error().causes()[1]);
}

TEST(SnipeITCollector, AnUnusableTokenNeverLeavesTheMachineNorShowsInTheError) {
  TestServer server([](const RecordedRequest&) { return reply(200, R"({"total":0,"rows":[]})"); });
  auto config = section(server.url(""));
  config.api_token = "sec\r\nret";
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ("Failed to reach Snipe-IT at " + server.url("/api/v1/hardware?limit=500&offset=0") +
                ": builder error: invalid header value for `authorization`",
            records.error().chain());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace agent::collectors
