// Answer heads: any bytes, fed line by line, give a verdict without a crash; a complete head
// has a final status and headers whose names are lower-case tokens and whose values hold no
// control byte but tab and no blank at either end.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "http/response_head.h"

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
