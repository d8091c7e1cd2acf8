#include "http/url.h"

#include <gtest/gtest.h>

namespace agent::http {
namespace {

// The password is what libcurl's own parse finds; a text libcurl refuses loses everything that
// could be one.
TEST(RedactUrl, HidesThePasswordLibcurlWouldSend) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"https://api.example/v1", "https://api.example/v1"},
      {"https://u:pw@api.example/v1", "https://u:***@api.example/v1"},
      {"https://u@api.example/v1", "https://u@api.example/v1"},
      {"https://api.example:8443/a@b", "https://api.example:8443/a@b"},
      {"HTTPS://u:p%40w@api.example", "HTTPS://u:***@api.example"},
      // One or three slashes are read as two.
      {"http:/u:pw@api.example/x", "http:/u:***@api.example/x"},
      {"http:///u:pw@api.example/x", "http:///u:***@api.example/x"},
      // No scheme: libcurl takes the text as a host and guesses one.
      {"u:pw@api.example:8080", "u:***@api.example:8080"},
      // Unencoded "/", "?", "#" or "@" in the password: libcurl refuses the URL.
      {"http://u:pa/ss@api.example/x", "http://u:***@api.example/x"},
      {"http://u:pa?ss@api.example/x", "http://u:***@api.example/x"},
      {"http://u:pa#ss@api.example", "http://u:***@api.example"},
      {"http://u:p@ss@api.example/", "http://u:***@api.example/"},
      {"http://user:hunter2@127.0.0.1:99999/x", "http://user:***@127.0.0.1:99999/x"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, redact_url(c.text));
  }
}

TEST(RedactText, HidesThePasswordOfEveryUrlInAMessage) {
  EXPECT_EQ("Unsupported proxy syntax in 'http://rt:***@127.0.0.1:99999': Port number was not a "
            "decimal number",
            redact_text("Unsupported proxy syntax in 'http://rt:PROXYPASS-55@127.0.0.1:99999': "
                        "Port number was not a decimal number"));
  EXPECT_EQ("from https://a:***@h1/x to \"socks5://b:***@h2:1080\" and http:/c:***@h3 done",
            redact_text("from https://a:one@h1/x to \"socks5://b:two@h2:1080\" and "
                        "http:/c:three@h3 done"));
  EXPECT_EQ("Failed to connect to 127.0.0.1 port 9: Connection refused",
            redact_text("Failed to connect to 127.0.0.1 port 9: Connection refused"));
}

}  // namespace
}  // namespace agent::http

// What the agent sends is what a second reading of it gives: libcurl's own normalising of a
// host is not settled after one reading of a percent-encoded IPv4 number.
TEST(ParseUrl, GivesTheFormThatReadsBackAsItself) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"http://%34/x", "http://0.0.0.4/x"},
      {"http:/%34/x", "http://0.0.0.4/x"},
      {"http://4/x", "http://0.0.0.4/x"},
      {"https://Inventory.Example:8443/a/../b?q=1", "https://Inventory.Example:8443/b?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    agent::Result<agent::http::Url> url = agent::http::parse_url(c.text);
    ASSERT_TRUE(url.ok()) << url.error().chain();
    EXPECT_EQ(c.want, url->text);
    agent::Result<agent::http::Url> again = agent::http::parse_url(url->text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(url->text, again->text);
    EXPECT_EQ(url->host, again->host);
  }
}

TEST(ParseUrl, RefusesAHostNameThatKeepsAPercentSign) {
  for (const std::string text : {"https://ap%.example/", "http://a%zz/", "http://%2525/x"}) {
    SCOPED_TRACE(text);
    agent::Result<agent::http::Url> url = agent::http::parse_url(text);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ("invalid url (" + text + "): the host name holds a `%`", url.error().chain());
  }
}
