// NO_PROXY matching: any list, host and port give an answer without a crash, and the answers
// keep the rules that hold for every list ("*" matches everything, an empty list nothing,
// matching ignores case).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/proxy.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Input: two bytes of port, then the list and the host separated by the first newline.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int port = data[0] << 8 | data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t split = rest.find('\n');
  const std::string_view list = rest.substr(0, split);
  const std::string_view host = split == std::string_view::npos ? "" : rest.substr(split + 1);

  const bool matches = agent::http::no_proxy_matches(list, host, port);
  FUZZ_CHECK(agent::http::no_proxy_matches(lower(list), lower(host), port) == matches,
             "matching ignores case");
  FUZZ_CHECK(agent::http::no_proxy_matches("*", host, port), "* matches every host");
  FUZZ_CHECK(!agent::http::no_proxy_matches("", host, port), "an empty list matches nothing");
  return 0;
}
