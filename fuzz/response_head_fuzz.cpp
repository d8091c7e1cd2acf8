// Answer heads: any bytes, fed line by line, give a verdict without a crash; a complete head
// has a final status and headers whose names are lower-case tokens and whose values hold no
// control byte but tab and no blank at either end. The same bytes through a response reader
// (the head, then whatever follows it as body) never keep more body than its cap allows.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/response_head.h"
#include "http/response_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  agent::http::ResponseHead head;
  using Verdict = agent::http::ResponseHead::Verdict;
  Verdict verdict = Verdict::kMore;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t take = end == std::string_view::npos ? text.size() : end + 1;
    const Verdict next = head.take(text.substr(0, take));
    FUZZ_CHECK(verdict == Verdict::kMore || next == verdict, "a verdict once given stays");
    verdict = next;
    text.remove_prefix(take);
  }
  FUZZ_CHECK(head.verdict() == verdict, "the verdict is the last one given");

  // The first byte picks the reader's body policy; the rest is the answer as it arrives.
  if (size > 0) {
    using agent::http::BodyPolicy;
    const BodyPolicy policies[] = {BodyPolicy::read(),         BodyPolicy::read(8),
                                   BodyPolicy::success_only(), BodyPolicy::error_heads(),
                                   BodyPolicy::head_only(),    BodyPolicy::best_effort(),
                                   BodyPolicy::best_effort(8)};
    constexpr size_t kCap = 64;
    agent::http::ResponseReader reader("http://host/", policies[data[0] % std::size(policies)],
                                       kCap);
    std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool going = true;
    while (going && !answer.empty() && !reader.head_done()) {
      const size_t end = answer.find('\n');
      const size_t take = end == std::string_view::npos ? answer.size() : end + 1;
      going = reader.take_header_line(answer.substr(0, take)) == agent::http::Fault::kNone;
      answer.remove_prefix(take);
    }
    while (going && !answer.empty()) {
      const size_t take = std::min<size_t>(answer.size(), 7);
      going = reader.take_body(answer.substr(0, take)) == agent::http::Fault::kNone;
      answer.remove_prefix(take);
    }
    const agent::http::Response response = reader.take_response(true);
    FUZZ_CHECK(response.body.size() <= kCap, "the body stays within the cap");
    FUZZ_CHECK(reader.head_done() || response.body.empty(), "no body before the head");
  }
  if (verdict != Verdict::kDone) return 0;
  FUZZ_CHECK(head.status() >= 200 && head.status() <= 999, "a final status");
  for (const agent::http::Header& header : head.headers()) {
    FUZZ_CHECK(!header.name.empty(), "a header has a name");
    for (char c : header.name) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && c != ':' && byte > 0x20 && byte < 0x7f,
                 "a lower-case token name");
    }
    for (char c : header.value) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte == '\t' || (byte >= 0x20 && byte != 0x7f), "no control byte in a value");
    }
    if (!header.value.empty()) {
      FUZZ_CHECK(header.value.front() != ' ' && header.value.front() != '\t' &&
                     header.value.back() != ' ' && header.value.back() != '\t',
                 "no blank at either end of a value");
    }
  }
  return 0;
}
