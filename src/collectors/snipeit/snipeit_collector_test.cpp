/*
 * Runs the collector over real HTTP against a local TestServer whose handler makes up each answer,
 * usually from the offset in the request. The tests compare what came back (records or the whole
 * error chain) with what the server saw (the offsets asked for, in order), so a superfluous or
 * missing request fails them even when the records are right. The throttling tests also script the
 * headers request by request and replace the pause with a function that returns at once, so waits
 * are counted without being spent. Their log::Capture has to exist before the collect call whose
 * warnings it gathers.
 */
#include "collectors/snipeit/snipeit_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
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

using Headers = std::vector<std::pair<std::string, std::string>>;

// The tests for the sent headers and for an unusable token depend on this token: the one expects
// "Bearer tok-123", the other overwrites it before the collector is built.
config::SnipeITCollectorConfig section(const std::string& url) {
  return {.url = url, .api_token = "tok-123", .instance = "default"};
}

// One collect call against `server`, configured at its URL followed by `path`.
Result<ingest::RecordList> collect_from(const TestServer& server, const std::string& path = "",
                                        const BatchLimits& limits = {},
                                        const Pause& pause = uninterrupted_pause()) {
  // The collector keeps a reference to its section, not a copy, so the section is a local that
  // outlives the collect call.
  const auto config = section(server.url(path));
  http::HttpClient client = make_client();
  return SnipeITCollector(config, limits).collect(client, pause);
}

// The target must contain "offset=". The 7 skips that text, and stoul stops at the first character
// that is no digit: "offset=500&sort=id" gives 500.
uint32_t offset_of(const RecordedRequest& request) {
  const size_t at = request.target.find("offset=");
  return static_cast<uint32_t>(std::stoul(request.target.substr(at + 7)));
}

// A page asked for twice appears twice, which is how the throttling tests see a repeated request.
std::vector<uint32_t> offsets_asked(const TestServer& server) {
  std::vector<uint32_t> offsets;
  for (const RecordedRequest& request : server.requests()) offsets.push_back(offset_of(request));
  return offsets;
}

// A page claiming `total` assets, with the rows of ids `first` to `last` (none when `last` is
// below `first`), each row its id alone.
std::string page_body(uint32_t first, uint32_t last, uint32_t total) {
  std::string rows;
  for (uint32_t id = first; id <= last; ++id) {
    // The comma goes before each row but the first, so the array has no trailing comma and zero
    // rows give "[]".
    rows += (rows.empty() ? "" : ",") + std::string(R"({"id":)") + std::to_string(id) + "}";
  }
  return R"({"total":)" + std::to_string(total) + R"(,"rows":[)" + rows + "]}";
}

// A server holding `assets` rows with ids 1..assets, answering at most `cap` rows a page and
// claiming `total` assets.
TestServer inventory(uint32_t assets, uint32_t cap, uint32_t total) {
  // Captured by value, because the handler runs after this function has returned and its
  // parameters are gone.
  return TestServer([=](const RecordedRequest& request) {
    const uint32_t offset = offset_of(request);
    std::string rows;
    // An asset's id is its position plus one, so ids ascend across pages. With 1200 assets and a
    // cap of 500, offset 1000 gives ids 1001 to 1200, and offset 1200 gives no rows. The limit in
    // the request is ignored in favour of `cap`, as a server with a lower maximum of its own would
    // do.
    for (uint32_t id = offset + 1; id <= assets && id <= offset + cap; ++id) {
      rows += (rows.empty() ? "" : ",") + std::string(R"({"name":"a","id":)") + std::to_string(id) +
              "}";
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
  // The capped rows show that the offset moves by the rows received, not by the 500 asked for.
  // When the total is overstated, the count is never reached and one more request, at 250 or 700,
  // has to come back empty to end the run. An exact total needs no such request: 1000 assets take
  // two pages, not three.
  const Case cases[] = {
      {"empty inventory", 0, 500, 0, {0}, 0},
      {"1200 assets", 1200, 500, 1200, {0, 500, 1000}, 1200},
      {"1000 assets", 1000, 500, 1000, {0, 500}, 1000},
      {"pages capped at 100", 250, 100, 250, {0, 100, 200}, 250},
      {"pages capped at 100, total overstated", 250, 100, 900, {0, 100, 200, 250}, 250},
      {"overstated total", 700, 500, 5000, {0, 500, 700}, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = inventory(c.assets, c.cap, c.total);
    Result<ingest::RecordList> records = collect_from(server, "/");
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ(c.records, records->size());
    EXPECT_EQ(c.offsets, offsets_asked(server));
  }
}

// Both slashes after "/snipe" must go, or the path would hold an empty segment.
TEST(SnipeITCollector, SendsTheExactRequestBelowTheBaseUrl) {
  TestServer server = inventory(1, 500, 1);
  ASSERT_TRUE(collect_from(server, "/snipe//").ok());
  ASSERT_EQ(1u, server.requests().size());
  const RecordedRequest request = server.requests()[0];
  EXPECT_EQ("GET", request.method);
  EXPECT_EQ("/snipe/api/v1/hardware?limit=500&offset=0&sort=id&order=asc", request.target);
  // The whole list is compared, so a header that is added, missing or in another order fails the
  // test too.
  const Headers headers = {{"host", "127.0.0.1:" + std::to_string(server.port())},
                           {"authorization", "Bearer tok-123"},
                           {"accept", "application/json"}};
  EXPECT_EQ(headers, request.headers);
  EXPECT_EQ("", request.body);
}

TEST(SnipeITCollector, MapsEveryRowInOrder) {
  // The total equals the nine rows, so one page ends the run; a larger one would bring the same
  // body again, and its id 1 would be refused. The repeated member `extra`, which the collector
  // does not read, is accepted, unlike a repeated `total` or `rows`.
  TestServer server([](const RecordedRequest&) {
    return reply(200, R"({"rows":[{"id":1,"x":1,"x":2},{"id":7,"b":1,"a":{"d":1,"c":2}},)"
                      R"({"id":null},{"id":"12"},{"id":-3},{"id":2.5},{},5,)"
                      R"({"id":18446744073709551615}],"total":9,"extra":true,"extra":false})");
  });
  Result<ingest::RecordList> records = collect_from(server);
  ASSERT_TRUE(records.ok()) << records.error().chain();
  struct Want {
    std::string id, payload;
  };
  // Payloads are the rows rewritten: members sorted by name at each depth, and the last of a
  // repeated member kept ("x":1,"x":2 becomes "x":2). A row without an unsigned integer id, even
  // one that is no object, still gives a record, under the id "0". The last id is 2^64 - 1, the
  // largest that fits in 64 unsigned bits.
  const std::vector<Want> want = {{"1", R"({"id":1,"x":2})"},
                                  {"7", R"({"a":{"c":2,"d":1},"b":1,"id":7})"},
                                  {"0", R"({"id":null})"},
                                  {"0", R"({"id":"12"})"},
                                  {"0", R"({"id":-3})"},
                                  {"0", R"({"id":2.5})"},
                                  {"0", "{}"},
                                  {"0", "5"},
                                  {"18446744073709551615", R"({"id":18446744073709551615})"}};
  // Stops the test on a difference in size, since the loop below indexes the records by the size
  // of `want`.
  ASSERT_EQ(want.size(), records->size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].id, records.value()[i].source_record_id);
    EXPECT_EQ("hardware", records.value()[i].record_type);
    EXPECT_EQ(want[i].payload, records.value()[i].payload_json);
  }
}

// "-0" is valid JSON for zero; only a negative, fractional or too large `total` is refused.
// The second body has an escape the fast reader leaves to the full reader: both read it alike.
TEST(SnipeITCollector, TotalOfMinusZeroIsZero) {
  for (const std::string body :
       {R"({"total":-0,"rows":[{"id":-0}]})",
        R"({"total":-0,"rows":[{"id":-0,"n":"\u00e9"}],"rows\u0000":1})"}) {
    SCOPED_TRACE(body);
    TestServer server([&body](const RecordedRequest&) { return reply(200, body); });
    Result<ingest::RecordList> records = collect_from(server);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    // The row is kept although the total is 0: a page's rows are appended before the count is
    // compared with the total. Then 1 >= 0 ends the run after one request.
    ASSERT_EQ(1u, records->size());
    EXPECT_EQ("0", records.value()[0].source_record_id);
    EXPECT_EQ(1u, server.requests().size());
  }
}

// Takes the expected message from the parser itself, so that the tests using it check that the
// message is passed on, not how it is worded. Text that parses gives "(parsed)", which matches no
// error chain and so exposes a wrongly chosen case.
std::string json_error(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  return parsed.ok() ? "(parsed)" : parsed.error().chain();
}

TEST(SnipeITCollector, UnreadablePagesFailWithTheParseContext) {
  // The brackets are balanced, so depth is the only thing wrong with this body.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string body, cause;
  };
  // 4294967296 is 2^32, one more than `total` may be. A byte order mark is skipped and the text
  // behind it is still checked for repeated fields. The case with a NUL gives its length, 9,
  // because the literal would otherwise end at its first character; the object before it is 21
  // characters long, which puts the NUL at column 22. A repeated `x` is let through, and the
  // repeated `rows` after it is what gets reported.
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
      {"\xEF\xBB\xBF"
       R"({"total":1,"total":1,"rows":[]})",
       "duplicate field `total`"},
      {"\xEF\xBB\xBF"
       R"({"rows":[],"total":0,"rows":[{}]})",
       "duplicate field `rows`"},
      {std::string(R"({"total":0,"rows":[]})") + std::string("\0{\"junk\":", 9),
       "parse error at line 1, column 22: syntax error while parsing value - unexpected NUL "
       "byte; expected end of input"},
      {R"({"x":1,"x":2,"rows":[],"total":0,"rows":[]})", "duplicate field `rows`"},
      {R"({"total":0,"rows":[]} x)", json_error(R"({"total":0,"rows":[]} x)")},
      {"", json_error("")},
      {R"({"total":1,"rows":[)" + deep + "]}", "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    // Cut short because the deeply nested body alone holds 400 brackets.
    SCOPED_TRACE(c.body.substr(0, 60));
    TestServer server([&](const RecordedRequest&) { return reply(200, c.body); });
    Result<ingest::RecordList> records = collect_from(server);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("Failed to parse Snipe-IT response: answer (200 OK, no content-type) for url (" +
                  server.url("/api/v1/hardware?limit=500&offset=0&sort=id&order=asc") +
                  "): " + c.cause,
              records.error().chain());
  }
}

// What answered is named beside the reader's complaint, so that a sign-in page reached through
// a redirect, or a PHP notice in front of the JSON, is seen for what it is.
TEST(SnipeITCollector, APageThatIsNoJsonNamesItsStatusTypeAndUrl) {
  const std::string page = R"({"total":1,"rows":[{"id":1}]})";
  const std::string login = "<!DOCTYPE html>\n<html><title>Login</title></html>";
  // A whole, valid listing follows the notice: the reader must refuse the page at its first
  // character and not search for the JSON further on.
  const std::string notice = "<br />\n<b>Notice</b>:  Undefined index: x<br />\n" + page;
  TestServer server([&](const RecordedRequest& request) {
    if (request.target == "/login") {
      return reply(200, login, {{"Content-Type", "text/html; charset=UTF-8"}});
    }
    // Requests below "/a/" are redirected, so the error has to name the URL that answered at the
    // end, /login, and not the one asked for. Requests below "/b/" are answered where they were
    // sent.
    if (request.target.starts_with("/a/")) return reply(302, "", {{"Location", "/login"}});
    return reply(200, notice, {{"Content-Type", "text/html; charset=UTF-8"}});
  });
  // Both pages begin with "<", where the parser stops, so the message for that one character holds
  // for both. The last check of this test pins its wording.
  const std::string not_json = json_error("<");
  struct Case {
    std::string path, answered_at;
  };
  const Case cases[] = {{"/a", "/login"},
                        {"/b", "/b/api/v1/hardware?limit=500&offset=0&sort=id&order=asc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<ingest::RecordList> records = collect_from(server, c.path);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ("Failed to parse Snipe-IT response: answer (200 OK, content-type text/html; "
              "charset=UTF-8) for url (" +
                  server.url(c.answered_at) + "): " + not_json,
              records.error().chain());
  }
  EXPECT_EQ("parse error at line 1, column 1: syntax error while parsing value - invalid "
            "literal; last read: '<'",
            not_json);
}

// One listing against a server that answers each page by its offset: the records or the whole
// error chain ({page 1000} stands for that page's URL), and the offsets asked for.
struct ListingCase {
  std::string name;
  // Gets the offset asked for, so a case can answer each page differently without keeping a count.
  std::function<TestReply(uint32_t offset)> page;
  std::string error;  // empty: the run succeeds with `records`
  size_t records;
  std::vector<uint32_t> offsets;
};

// A failed ASSERT leaves this function alone, so the caller's loop goes on to its next case; what
// is left out then is the check of the offsets below.
void expect_listing(const ListingCase& c) {
  SCOPED_TRACE(c.name);
  TestServer server([&](const RecordedRequest& request) { return c.page(offset_of(request)); });
  Result<ingest::RecordList> records = collect_from(server);
  if (c.error.empty()) {
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ(c.records, records->size());
  } else {
    ASSERT_FALSE(records.ok());
    std::string want = c.error;
    // The URL contains the server's port, known only once the server runs, so the tables hold a
    // placeholder. The 11 is the length of "{page 1000}", and one occurrence is replaced.
    if (const size_t at = want.find("{page 1000}"); at != std::string::npos) {
      want.replace(at, 11, server.url("/api/v1/hardware?limit=500&offset=1000&sort=id&order=asc"));
    }
    EXPECT_EQ(want, records.error().chain());
  }
  EXPECT_EQ(c.offsets, offsets_asked(server));
}

// The listing is asked for by ascending id: a row whose integer id is not above the last one
// read means the server did not page as asked, and nothing of the listing is kept. Rows
// without an integer id are not compared.
TEST(SnipeITCollector, ARowNotAboveTheLastIdFailsTheListing) {
  const auto refused = [](const std::string& what) {
    return "Snipe-IT did not page as asked: " + what +
           " in a listing asked for by ascending id (the server, or a rewrite in front of it, "
           "ignored limit, offset or sort)";
  };
  // In the first case page one ends at id 500 and the answer for offset 500 starts again at id 1,
  // which is caught on the first row. The repeated id 4 is caught across the row "x" between: the
  // comparison is with the last integer id, not with the row before. Equal ids are refused as well
  // as lower ones.
  const ListingCase cases[] = {
      {"the first page for every offset",
       [](uint32_t) { return reply(200, page_body(1, 500, 1200)); },
       refused("at offset 500, asset id 1 came after asset id 500"),
       0,
       {0, 500}},
      {"newest first",
       [](uint32_t) { return reply(200, R"({"total":3,"rows":[{"id":3},{"id":2},{"id":1}]})"); },
       refused("at offset 0, asset id 2 came after asset id 3"),
       0,
       {0}},
      {"an id repeated",
       [](uint32_t) { return reply(200, R"({"total":3,"rows":[{"id":4},{"id":"x"},{"id":4}]})"); },
       refused("at offset 0, asset id 4 came after asset id 4"),
       0,
       {0}},
      {"rows without an integer id are not compared",
       [](uint32_t) {
         return reply(200, R"({"total":6,"rows":[{"id":5},{"id":null},{"id":"2"},{"id":-1},)"
                           R"({"id":1.5},{"id":6}]})");
       },
       "",
       6,
       {0}},
      {"ids with gaps, page after page",
       [](uint32_t offset) {
         // The listing starts at id 0, which must not be mistaken for "not above the last one"
         // while nothing has been read. The second offset is 2, the number of rows held, whatever
         // their ids.
         return offset == 0 ? reply(200, R"({"total":4,"rows":[{"id":0},{"id":9}]})")
                            : reply(200, R"({"total":4,"rows":[{"id":10},{"id":400}]})");
       },
       "",
       4,
       {0, 2}},
  };
  for (const ListingCase& c : cases) expect_listing(c);
}

TEST(SnipeITCollector, ErrorStatusOnAnyPageFailsTheWholeRun) {
  // Neither status is 429, so no waiting comes in: the page is not asked for again.
  for (const int status : {401, 500}) {
    SCOPED_TRACE(status);
    TestServer server([status](const RecordedRequest& request) {
      if (offset_of(request) == 1000) return reply(status, "<html>error page</html>");
      std::string rows = "[";
      // Rows of "{}" have no id to compare, so the same 500 rows can serve every page.
      for (int i = 0; i < 500; ++i) rows += i == 0 ? "{}" : ",{}";
      return reply(200, R"({"total":1500,"rows":)" + rows + "]}");
    });
    Result<ingest::RecordList> records = collect_from(server);
    ASSERT_FALSE(records.ok());
    const std::string url = server.url("/api/v1/hardware?limit=500&offset=1000&sort=id&order=asc");
    const std::string description =
        status == 401
            ? "HTTP status client error (401 Unauthorized) for url (" + url + ")"
            : "HTTP status server error (500 Internal Server Error) for url (" + url + ")";
    EXPECT_EQ("Snipe-IT returned error status: " + description, records.error().chain());
    // Two good pages and the failed one. The 1000 records already read are not handed out with the
    // error.
    EXPECT_EQ(3u, server.requests().size());
  }
}

// One answer to the first page, one error chain; {page} stands for the page's URL.
TEST(SnipeITCollector, EachFailingAnswerGivesItsChain) {
  // Sets the raw text of the answer directly, for answers that are not well formed: a status line
  // with two blanks, and one with no bytes at all.
  const auto raw = [](std::string text) {
    TestReply answer;
    answer.raw = std::move(text);
    answer.close = true;
    return answer;
  };
  // A good listing on purpose: were the status line with the extra blank not read as 401, the run
  // would succeed and the test would fail.
  const std::string body = R"({"total":1,"rows":[{"id":1}]})";
  struct Case {
    std::string name;
    TestReply answer;
    std::string want;
  };
  const Case cases[] = {
      {"401", reply(401, R"({"error":"Unauthorized or unauthenticated."})"),
       "Snipe-IT returned error status: HTTP status client error (401 Unauthorized) for url "
       "({page})"},
      {"404",
       reply(404, R"({"status":"error","messages":"404 endpoint not found","payload":null})"),
       "Snipe-IT returned error status: HTTP status client error (404 Not Found) for url ({page})"},
      {"500", reply(500, "<html>error page</html>"),
       "Snipe-IT returned error status: HTTP status server error (500 Internal Server Error) for "
       "url ({page})"},
      {"a status line with an extra blank",
       raw("HTTP/1.1  401 Unauthorized\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body),
       "Snipe-IT returned error status: HTTP status client error (401 Unauthorized) for url "
       "({page})"},
      {"no answer", raw(""),
       "Failed to reach Snipe-IT at {page}: error sending request for url ({page}): Server "
       "returned nothing (no headers, no data): Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const RecordedRequest&) { return c.answer; });
    Result<ingest::RecordList> records = collect_from(server, "/");
    ASSERT_FALSE(records.ok());
    const std::string page = server.url("/api/v1/hardware?limit=500&offset=0&sort=id&order=asc");
    std::string want = c.want;
    // The placeholder can occur more than once, as in the "no answer" case. The search resumes
    // where the URL was put in, and the URL does not contain the placeholder, so the loop ends.
    for (size_t at = want.find("{page}"); at != std::string::npos; at = want.find("{page}", at)) {
      want.replace(at, 6, page);
    }
    EXPECT_EQ(want, records.error().chain());
    EXPECT_EQ(1u, server.requests().size());
  }
}

// A server that claims ever more assets and keeps filling pages is stopped at the batch limits.
TEST(SnipeITCollector, RecordsPastTheBatchLimitsFailTheCollector) {
  struct Case {
    BatchLimits limits;
    std::string want;
  };
  // Each case puts its other limit out of reach, so that one alone can trip. With 500 rows a page,
  // record 1201 is on the third page. A payload such as {"id":1000,"name":"a"} has 22 bytes and
  // the first 1000 rows come to about 20,900, so 30,000 bytes are passed on the third page too.
  const Case cases[] = {
      {{.records = 1200, .payload_bytes = size_t{1} << 30},
       "Collected records exceed the batch limit of 1200 records"},
      {{.records = 1'000'000, .payload_bytes = 30'000},
       "Collected records exceed the batch limit of 30000 bytes of payload text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The largest total the reader accepts, so the count never ends the run before a limit does.
    TestServer server = inventory(1'000'000, 500, 4294967295u);
    Result<ingest::RecordList> records = collect_from(server, "", c.limits);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ(c.want, records.error().chain());
    EXPECT_EQ(3u, server.requests().size());
  }
}

// The time-out strikes after the status and headers have arrived, so the chain starts with the
// parse context and not with "Failed to reach".
TEST(SnipeITCollector, BodyTimeOutIsAParseFailure) {
  TestServer server([](const RecordedRequest&) {
    TestReply out = reply(200, R"({"total":0,"rows":[]})");
    // Slows the answer down so that the client's 400 ms run out while the body is still being
    // read.
    out.trickle = std::chrono::milliseconds(100);
    return out;
  });
  const auto config = section(server.url(""));
  http::HttpClient client = make_client(std::chrono::milliseconds(400));
  // The one-argument collect comes from the base class; without the using declaration in
  // SnipeITCollector, the override would hide it.
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  const std::string url = server.url("/api/v1/hardware?limit=500&offset=0&sort=id&order=asc");
  EXPECT_EQ("Failed to parse Snipe-IT response", records.error().context());
  // Guards the two lookups below and leaves room for further causes after them.
  ASSERT_GE(records.error().causes().size(), 2u);
  EXPECT_EQ("error reading response body for url (" + url + ")", records.error().causes()[0]);
  EXPECT_EQ("operation timed out", records.error().causes()[1]);
}

TEST(SnipeITCollector, AnUnusableTokenNeverLeavesTheMachineNorShowsInTheError) {
  TestServer server([](const RecordedRequest&) { return reply(200, R"({"total":0,"rows":[]})"); });
  auto config = section(server.url(""));
  // A line break inside a header value would end the header early. The request is therefore
  // refused while it is being built: the server sees nothing, and the error names the header but
  // not its value.
  config.api_token = "sec\r\nret";
  http::HttpClient client = make_client();
  Result<ingest::RecordList> records = SnipeITCollector(config).collect(client);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ("Failed to reach Snipe-IT at " +
                server.url("/api/v1/hardware?limit=500&offset=0&sort=id&order=asc") +
                ": builder error: invalid header value for `authorization`",
            records.error().chain());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace agent::collectors

namespace agent::collectors {
namespace {

// `pages` pages of `rows` rows each (ids from 1); `answers` says, per request in turn, what
// headers a good page carries or which 429 comes instead ("429" alone: no Retry-After).
TestServer throttled(std::vector<Headers> answers, uint32_t rows = 500, uint32_t pages = 3) {
  // Shared, so that copies of the handler count on together; a plain value captured by copy could
  // not be changed in this lambda either.
  auto next = std::make_shared<size_t>(0);
  return TestServer([answers, next, rows, pages](const RecordedRequest& request) {
    // The index counts requests, not pages: a page asked for again takes the next entry. Requests
    // past the end of the list get a good page without extra headers.
    const Headers headers = *next < answers.size() ? answers[*next] : Headers{};
    ++*next;
    // The "429" entry is a marker for this handler and not a header, so it must come first and is
    // left out of what is sent: {"429", ""}, {"Retry-After", "5"} sends Retry-After alone.
    if (!headers.empty() && headers.front().first == "429") {
      return reply(429, R"({"status":"error","messages":429})",
                   {headers.begin() + 1, headers.end()});
    }
    // Built from the offset and not from the request count, so the page asked for again after a
    // 429 holds the rows that were due.
    const uint32_t first = offset_of(request);
    const uint32_t total = rows * pages;
    return reply(200, page_body(first + 1, std::min(first + rows, total), total), headers);
  });
}

// Every wait the server asks for, within the bounds, is taken through the pause and logged
// once; the page refused is asked for again, nothing else.
TEST(SnipeITCollector, WaitsAsTheThrottleSaysWithinItsBounds) {
  struct Case {
    std::string name;
    std::vector<Headers> answers;
    std::vector<long long> waits;
    std::vector<std::string> warnings;  // after the target
    std::vector<uint32_t> offsets;
  };
  // The two wordings tell the waits apart: `spent` comes before a page not yet asked for, `again`
  // before the repeat of a refused one.
  const std::string spent = "Snipe-IT rate limit reached: waiting ";
  const std::string again = "Snipe-IT answered 429 Too Many Requests: waiting ";
  // On the last page the total is already reached, so a spent budget is not looked at. 1000000000
  // is the first reset value read as a Unix time; it lies in the past, and the wait of 0 still
  // goes through the pause and is logged. Two refusals of one page are allowed, and the count
  // starts anew for the next page, as the last case shows.
  const Case cases[] = {
      {"budget counted down, never spent",
       {{{"X-RateLimit-Remaining", "2"}}, {{"X-RateLimit-Remaining", "1"}}, {}},
       {},
       {},
       {0, 500, 1000}},
      {"spent, no time named",
       {{{"X-RateLimit-Remaining", "0"}}, {}, {}},
       {60},
       {spent + "60 seconds before offset 500"},
       {0, 500, 1000}},
      {"spent on the last page: no wait",
       {{}, {}, {{"X-RateLimit-Remaining", "0"}}},
       {},
       {},
       {0, 500, 1000}},
      {"spent, Retry-After at the longest wait",
       {{{"X-RateLimit-Remaining", "0"}, {"Retry-After", "120"}}, {}, {}},
       {120},
       {spent + "120 seconds before offset 500"},
       {0, 500, 1000}},
      // A reset already past (the clocks differ) asks for no wait at all.
      {"spent, reset named",
       {{}, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1000000000"}}, {}},
       {0},
       {spent + "0 seconds before offset 1000"},
       {0, 500, 1000}},
      {"429 twice, then the page",
       {{}, {{"429", ""}, {"Retry-After", "5"}}, {{"429", ""}, {"Retry-After", "0"}}, {}, {}},
       {5, 0},
       {again + "5 seconds before asking for offset 500 again",
        again + "0 seconds before asking for offset 500 again"},
       {0, 500, 500, 500, 1000}},
      // A date already past (any date of 1994 is) asks for no wait at all.
      {"429 with Retry-After as a date",
       {{}, {{"429", ""}, {"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}, {}, {}},
       {0},
       {again + "0 seconds before asking for offset 500 again"},
       {0, 500, 500, 1000}},
      {"429 on two pages, once each",
       {{{"429", ""}, {"Retry-After", "1"}}, {}, {{"429", ""}, {"Retry-After", "1"}}, {}, {}},
       {1, 1},
       {again + "1 second before asking for offset 0 again",
        again + "1 second before asking for offset 500 again"},
       {0, 0, 500, 500, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = throttled(c.answers);
    std::vector<long long> waits;
    // Returning true means the wait ran its course. Nothing sleeps, so the 120-second case takes
    // no longer than the others.
    const Pause pause = [&](std::chrono::seconds wait) {
      waits.push_back(wait.count());
      return true;
    };
    log::Capture capture;
    Result<ingest::RecordList> records = collect_from(server, "", {}, pause);
    ASSERT_TRUE(records.ok()) << records.error().chain();
    EXPECT_EQ(1500u, records->size());
    EXPECT_EQ(c.waits, waits);
    std::vector<std::string> warnings;
    for (const std::string& w : c.warnings) {
      // A captured line starts with its level and target; the table holds only the message after
      // them.
      warnings.push_back(" WARN halvix_agent::collectors::snipeit: " + w);
    }
    // Comparing the whole list also rules out a warning for a page that needed no wait.
    EXPECT_EQ(warnings, capture.lines());
    EXPECT_EQ(c.offsets, offsets_asked(server));
  }
}

TEST(SnipeITCollector, ThrottlingBeyondItsBoundsFailsAsAnErrorStatus) {
  struct Case {
    std::string name;
    std::vector<Headers> answers;
    std::string want;  // the chain after the context; {page N} for that page's URL
    size_t requests;
    size_t waits;
  };
  const std::string status = "HTTP status client error (429 Too Many Requests) for url ({page ";
  // 121 is one second past the longest wait, and is refused without waiting any of it. The third
  // 429 in a row makes four requests, one good page and three refusals, but two waits, since the
  // last refusal ends the run. In the last case the answer was a good page: the run fails because
  // of the wait due before the next one, which is never asked for.
  const Case cases[] = {
      {"429 without Retry-After", {{}, {{"429", ""}}}, status + "500})", 2, 0},
      {"Retry-After over two minutes",
       {{{"429", ""}, {"Retry-After", "121"}}},
       status + "0})",
       1,
       0},
      {"Retry-After as a date over two minutes ahead",
       {{{"429", ""}, {"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}},
       status + "0})",
       1,
       0},
      {"third 429 in a row",
       {{},
        {{"429", ""}, {"Retry-After", "1"}},
        {{"429", ""}, {"Retry-After", "1"}},
        {{"429", ""}, {"Retry-After", "1"}}},
       status + "500})",
       4,
       2},
      {"spent, wait over two minutes",
       {{{"X-RateLimit-Remaining", "0"}, {"Retry-After", "300"}}},
       "the rate limit asks for a wait of 300 seconds before offset 500, longer than 120 seconds",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = throttled(c.answers);
    size_t waits = 0;
    const Pause pause = [&](std::chrono::seconds) {
      ++waits;
      return true;
    };
    log::Capture capture;
    Result<ingest::RecordList> records = collect_from(server, "", {}, pause);
    ASSERT_FALSE(records.ok());
    std::string want = c.want;
    // Takes the offset out of the placeholder: the 6 skips "{page ", and what stands before the
    // brace, such as 500, goes into the URL. The case of the spent budget names no URL and is left
    // as it is.
    if (const size_t at = want.find("{page "); at != std::string::npos) {
      const size_t end = want.find('}', at);
      want.replace(at, end + 1 - at,
                   server.url("") + "/api/v1/hardware?limit=500&offset=" +
                       want.substr(at + 6, end - at - 6) + "&sort=id&order=asc");
    }
    EXPECT_EQ("Snipe-IT returned error status: " + want, records.error().chain());
    // Both ways of failing, the refused page and the wait that is too long, report the same kind.
    EXPECT_EQ(ErrorKind::kStatus, records.error().kind());
    EXPECT_EQ(c.requests, server.requests().size());
    EXPECT_EQ(c.waits, waits);
    // One line for each wait taken; the wait that is refused shows in the error and not in the
    // log.
    EXPECT_EQ(c.waits, capture.lines().size());
  }
}

// A stop during either kind of wait ends the run at once: no further request, no records.
TEST(SnipeITCollector, AStopDuringAWaitGivesUpTheRun) {
  // The first list stops the wait before a second page, the second the wait before asking for the
  // first page again. Each has made one request by then.
  for (const std::vector<Headers>& answers :
       {std::vector<Headers>{{{"X-RateLimit-Remaining", "0"}}},
        std::vector<Headers>{{{"429", ""}, {"Retry-After", "60"}}}}) {
    TestServer server = throttled(answers);
    const Pause stopping = [](std::chrono::seconds) { return false; };
    log::Capture capture;
    Result<ingest::RecordList> records = collect_from(server, "", {}, stopping);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ(ErrorKind::kStopped, records.error().kind());
    EXPECT_EQ("Stopped while waiting for Snipe-IT's rate limit", records.error().chain());
    EXPECT_EQ(1u, server.requests().size());
    // The warning is written before the pause begins, so it is there even though the wait was cut
    // off.
    EXPECT_EQ(1u, capture.lines().size());
  }
}

// Pages are asked for one at a time: a server that changes course (an empty page before its
// total, a total that shrinks, a page that cannot be read) is asked for nothing after the page
// that turned it.
TEST(SnipeITCollector, NothingIsAskedForAfterThePageThatEndsTheRun) {
  const auto full = [](uint32_t offset, uint32_t total) {
    return reply(200, page_body(offset + 1, offset + 500, total));
  };
  // The collector goes by the total of the page just read: when it falls from 5000 to 1500, the
  // 1500 rows held by then are enough and the run succeeds. An empty page also ends the run well,
  // with the 1000 records read so far, while an unreadable page or an error status at the same
  // offset gives up all of them.
  const ListingCase cases[] = {
      {"empty page before the total",
       [&](uint32_t offset) {
         return offset < 1000 ? full(offset, 5000) : reply(200, R"({"total":5000,"rows":[]})");
       },
       "",
       1000,
       {0, 500, 1000}},
      {"total shrinks",
       [&](uint32_t offset) { return full(offset, offset < 1000 ? 5000 : 1500); },
       "",
       1500,
       {0, 500, 1000}},
      {"unreadable page",
       [&](uint32_t offset) { return offset < 1000 ? full(offset, 5000) : reply(200, "{"); },
       "Failed to parse Snipe-IT response: answer (200 OK, no content-type) for url ({page "
       "1000}): " +
           json_error("{"),
       0,
       {0, 500, 1000}},
      {"error status",
       [&](uint32_t offset) {
         return offset < 1000 ? full(offset, 5000) : reply(500, "<html>error page</html>");
       },
       "Snipe-IT returned error status: HTTP status server error (500 Internal Server Error) "
       "for url ({page 1000})",
       0,
       {0, 500, 1000}},
  };
  for (const ListingCase& c : cases) expect_listing(c);
}

}  // namespace
}  // namespace agent::collectors
