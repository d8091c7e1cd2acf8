// Redirect locations: any `location` against any base either resolves to an absolute http(s)
// URL that parses again as itself, or is an Error. Redaction works on any text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/url.h"

namespace {

void check_url(const agent::http::Url& url) {
  FUZZ_CHECK(url.scheme == "http" || url.scheme == "https", "only http and https");
  // Port 0 is kept as written; the connection attempt is what fails then.
  FUZZ_CHECK(url.port >= 0 && url.port <= 65535, "a port in range");
  FUZZ_CHECK(url.text.find_first_of(std::string_view(" \r\n\t\0", 5)) == std::string::npos,
             "no blank or line break in the URL text");
  agent::Result<agent::http::Url> again = agent::http::parse_url(url.text);
  FUZZ_CHECK(again.ok(), "the URL text parses again");
  FUZZ_CHECK(again->text == url.text && again->host == url.host && again->port == url.port &&
                 again->scheme == url.scheme,
             "the URL text parses to the same URL");
}

}  // namespace

// Input: the base URL, a newline, the location.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string_view base_text = text.substr(0, split);
  const std::string_view location = split == std::string_view::npos ? "" : text.substr(split + 1);

  (void)agent::http::redact_url(text);
  agent::Result<agent::http::Url> base = agent::http::parse_url(base_text);
  if (!base.ok()) return 0;
  check_url(base.value());
  agent::Result<agent::http::Url> target = agent::http::resolve_url(base.value(), location);
  if (!target.ok()) return 0;
  check_url(target.value());
  return 0;
}
