#include "http/fault.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "http_test_server.h"
#include "test_client.h"

namespace agent::http {
namespace {

using agent::testing::reply;
using agent::testing::TestServer;

// What a callback can record: every fault but the stop, which the transfer's loop sees.
const std::vector<Fault> kCallbackFaults = {
    Fault::kAnsweredAtHead, Fault::kRepeatRefused, Fault::kConflictingLengths,
    Fault::kMalformedHead,  Fault::kCallbackThrew, Fault::kUploadShort,
    Fault::kBodyTooLarge,
};

// Whichever callback sees a fault first decides: each pair, in both orders.
TEST(FirstFault, TheFirstFaultSeenIsKept) {
  for (const Fault first : kCallbackFaults) {
    for (const Fault second : kCallbackFaults) {
      SCOPED_TRACE(std::to_string(static_cast<int>(first)) + " then " +
                   std::to_string(static_cast<int>(second)));
      FirstFault fault;
      fault.set(first, first == Fault::kCallbackThrew ? "first" : "");
      fault.set(second, "second");
      EXPECT_EQ(first, fault.fault());
      EXPECT_EQ(first == Fault::kCallbackThrew ? "first" : "", std::string(fault.what()));
    }
  }
}

TEST(FirstFault, NothingIsRecordedUntilAFaultIsAndClearForgetsIt) {
  FirstFault fault;
  EXPECT_EQ(Fault::kNone, fault.fault());
  fault.set(Fault::kNone);
  fault.set(Fault::kCallbackThrew, "thrown");
  EXPECT_EQ(Fault::kCallbackThrew, fault.fault());
  EXPECT_EQ("thrown", std::string(fault.what()));
  fault.clear();
  EXPECT_EQ(Fault::kNone, fault.fault());
  EXPECT_EQ("", std::string(fault.what()));
  fault.set(Fault::kUploadShort);
  EXPECT_EQ(Fault::kUploadShort, fault.fault());
}

// The transfer a stop abandons had not ended, so what a callback saw before did not end it.
TEST(FirstFault, AStopTakesThePlaceOfAnyFaultBefore) {
  for (const Fault before : kCallbackFaults) {
    SCOPED_TRACE(static_cast<int>(before));
    FirstFault fault;
    fault.set(before, "thrown");
    fault.stop();
    EXPECT_EQ(Fault::kStopped, fault.fault());
    EXPECT_EQ("", std::string(fault.what()));
    fault.set(Fault::kCallbackThrew, "after");
    EXPECT_EQ(Fault::kStopped, fault.fault());
  }
}

// A text thrown is kept to 255 bytes: recording may not allocate.
TEST(FirstFault, ALongTextThrownIsCut) {
  FirstFault fault;
  fault.set(Fault::kCallbackThrew, std::string(300, 'x'));
  EXPECT_EQ(std::string(255, 'x'), std::string(fault.what()));
}

// Each fault's failure, whole, and its kind: a refused head is no answer even when read to its
// end; a time-out is told apart only before a head was read.
TEST(FaultFailure, EachFaultHasItsTextAndKind) {
  struct Case {
    Fault fault;
    bool head_read;
    bool timed_out;
    std::string want;
    ErrorKind kind;
  };
  const std::string sent = "error sending request for url (https://h/x): ";
  const std::string reading = "error reading response body for url (https://h/x): ";
  const std::string thrown = "internal error in the HTTP client: thrown in header";
  const std::string short_body = "request body shorter than its content-length";
  const std::string malformed = "malformed response head";
  constexpr ErrorKind kOther = ErrorKind::kOther;
  const Case cases[] = {
      {Fault::kStopped, false, false, sent + "the agent is stopping", ErrorKind::kStopped},
      {Fault::kStopped, true, true, sent + "the agent is stopping", ErrorKind::kStopped},
      {Fault::kRepeatRefused, false, false, sent + "connection closed before any answer", kOther},
      {Fault::kConflictingLengths, false, false, sent + "conflicting content-length values",
       kOther},
      {Fault::kConflictingLengths, true, false, sent + "conflicting content-length values", kOther},
      {Fault::kMalformedHead, false, false, sent + malformed, kOther},
      {Fault::kMalformedHead, true, false, sent + malformed, kOther},
      {Fault::kMalformedHead, false, true, sent + malformed, ErrorKind::kTimeOut},
      {Fault::kCallbackThrew, false, false, sent + thrown, kOther},
      {Fault::kCallbackThrew, true, false, reading + thrown, ErrorKind::kBodyRead},
      {Fault::kUploadShort, false, false, sent + short_body, kOther},
      {Fault::kUploadShort, false, true, sent + short_body, ErrorKind::kTimeOut},
      {Fault::kBodyTooLarge, true, false, reading + "response body larger than 1000 bytes",
       ErrorKind::kBodyRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + (c.head_read ? ", head read" : "") + (c.timed_out ? ", timed out" : ""));
    FirstFault fault;
    if (c.fault == Fault::kStopped) {
      fault.stop();
    } else {
      fault.set(c.fault, "thrown in header");
    }
    const Error failure = fault_failure(fault, {"https://h/x", c.head_read, c.timed_out, 1000});
    EXPECT_EQ(c.want, failure.chain());
    EXPECT_EQ(c.kind, failure.kind());
  }
}

TEST(FaultFailure, LibcurlsOwnFailureIsToldByTheHeadAndTheTimeOut) {
  struct Case {
    bool head_read;
    bool timed_out;
    std::string want;
    ErrorKind kind;
  };
  const Case cases[] = {
      {false, false, "error sending request for url (http://h/)", ErrorKind::kOther},
      {false, true, "error sending request for url (http://h/)", ErrorKind::kTimeOut},
      {true, false, "error reading response body for url (http://h/)", ErrorKind::kBodyRead},
      {true, true, "error reading response body for url (http://h/)", ErrorKind::kBodyRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + (c.timed_out ? ", timed out" : ""));
    const Error failure = transfer_failure({"http://h/", c.head_read, c.timed_out, 0});
    EXPECT_EQ(c.want, failure.chain());
    EXPECT_EQ(c.kind, failure.kind());
  }
  const Error stopped = stopped_failure("http://h/");
  EXPECT_EQ("error sending request for url (http://h/): the agent is stopping", stopped.chain());
  EXPECT_EQ(ErrorKind::kStopped, stopped.kind());
}

// A client whose socket close callback throws, reading bodies of at most `max_body_bytes`.
HttpClient client_failing_to_close(size_t max_body_bytes) {
  ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.max_body_bytes = max_body_bytes;
  options.callback_hook = [](std::string_view called) {
    if (called == "socket close") throw std::runtime_error("thrown in socket close");
  };
  return agent::testing::make_client(options);
}

// A transfer the reader ends closes its connection, and a fault of that closing comes after
// the one that ended it: the reader's decides, as it would without the second.
TEST(FirstFault, TheReadersEndDecidesOverAFaultInClosingItsConnection) {
  struct Case {
    std::string name;
    BodyPolicy policy;
    int status;
    std::string want;  // the failure after its URL, or "" for an answer without its body
  };
  const Case cases[] = {
      {"judged at its head", BodyPolicy::head_only(), 200, ""},
      {"error body not read", BodyPolicy::success_only(), 500, ""},
      {"error body past its limit", BodyPolicy::read(2), 500, ""},
      {"body too large", BodyPolicy::read(), 200, "): response body larger than 3 bytes"},
      {"announced past its limit, optional", BodyPolicy::best_effort(), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = c.status;
    TestServer server([status](const agent::testing::RecordedRequest&) {
      return reply(status, "a body of some length");
    });
    HttpClient client = client_failing_to_close(3);
    Request request;
    request.url = server.url("/closed");
    request.body_policy = c.policy;
    Result<Response> answer = client.send(request);
    if (c.want.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error().chain();
      EXPECT_EQ(c.status, answer->status);
      EXPECT_EQ("", answer->body);
      continue;
    }
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ("error reading response body for url (" + server.url("/closed") + c.want,
              answer.error().chain());
    EXPECT_EQ(ErrorKind::kBodyRead, answer.error().kind());
  }
}

}  // namespace
}  // namespace agent::http
