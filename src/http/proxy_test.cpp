#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace agent::http {
namespace {

EnvLookup lookup_in(std::map<std::string, std::string> env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// libcurl writes the scheme back in lower case, so a setting in any case names the same proxy.
TEST(ProxyUrl, ReadsTheSettingAsLibcurlDoes) {
  struct Case {
    std::string text;
    ProxyEndpoint want;
  };
  const std::vector<Case> cases = {
      {"HTTP://127.0.0.1:3128", {"http://127.0.0.1:3128/", "http", std::nullopt, std::nullopt}},
      {"SoCkS5H://u%40x:p%3Aw@[::1]:1080", {"socks5h://[::1]:1080/", "socks5h", "u@x", "p:w"}},
      {"Socks4A://proxy.example",
       {"socks4a://proxy.example/", "socks4a", std::nullopt, std::nullopt}},
      {"HTTPS://proxy.example:8443/",
       {"https://proxy.example:8443/", "https", std::nullopt, std::nullopt}},
      {"me:@proxy.example:3128", {"http://proxy.example:3128/", "http", "me", ""}},
      // Without a port, an http(s) proxy is on its scheme's port; socks keeps its own 1080.
      {"http://proxy.corp", {"http://proxy.corp:80/", "http", std::nullopt, std::nullopt}},
      {"https://proxy.corp", {"https://proxy.corp:443/", "https", std::nullopt, std::nullopt}},
      {"http://u:p@proxy.corp/", {"http://proxy.corp:80/", "http", "u", "p"}},
      {"proxy.corp", {"http://proxy.corp:80/", "http", std::nullopt, std::nullopt}},
      {"socks5://proxy.corp", {"socks5://proxy.corp/", "socks5", std::nullopt, std::nullopt}},
      // Without a scheme a proxy is http, whatever its host is called.
      {"ftp.corp.example", {"http://ftp.corp.example:80/", "http", std::nullopt, std::nullopt}},
      {"dict.corp.example:3128",
       {"http://dict.corp.example:3128/", "http", std::nullopt, std::nullopt}},
      {"ldap.corp", {"http://ldap.corp:80/", "http", std::nullopt, std::nullopt}},
      {"imap.corp", {"http://imap.corp:80/", "http", std::nullopt, std::nullopt}},
      {"smtp.corp", {"http://smtp.corp:80/", "http", std::nullopt, std::nullopt}},
      {"pop3.corp", {"http://pop3.corp:80/", "http", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ProxyEndpoint> got = parse_proxy_url(c.text);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ(c.want.url, got->url);
    EXPECT_EQ(c.want.scheme, got->scheme);
    EXPECT_EQ(c.want.user, got->user);
    EXPECT_EQ(c.want.password, got->password);
  }
  Result<ProxyEndpoint> ftp = parse_proxy_url("FTP://proxy.example");
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ("invalid proxy url (FTP://proxy.example): unsupported proxy scheme `ftp`",
            ftp.error().chain());
}

// A proxy is a host and a port: a path, a query or a fragment is most often a password with an
// unencoded "/", "?" or "#", which libcurl would read as host "admin", port 2024. The message
// then hides everything up to the last "@", where the password may end.
TEST(ProxyUrl, APathQueryOrFragmentIsRefusedWithoutWhatMayBeAPassword) {
  const std::string why =
      ": a proxy url has no path, query or fragment (percent-encode a `/`, `?`, `#` or `@` in "
      "its user name or password)";
  const std::pair<std::string, std::string> cases[] = {
      {"http://admin:2024/Secret@127.0.0.1:9", "invalid proxy url (http://admin:***@127.0.0.1:9)"},
      {"admin:2024/Secret@127.0.0.1:9", "invalid proxy url (admin:***@127.0.0.1:9)"},
      {"http://u:80?pw@proxy.corp:3128", "invalid proxy url (http://u:***@proxy.corp:3128)"},
      {"http://u:80#pw@proxy.corp:3128", "invalid proxy url (http://u:***@proxy.corp:3128)"},
      {"socks5://u:1/a/b@proxy.corp", "invalid proxy url (socks5://u:***@proxy.corp)"},
      {"http://proxy.corp:3128/path", "invalid proxy url (http://proxy.corp:3128/path)"},
      {"http://proxy.corp:3128//", "invalid proxy url (http://proxy.corp:3128//)"},
      {"http://proxy.corp:3128/?x=1", "invalid proxy url (http://proxy.corp:3128/?x=1)"},
      {"http://proxy.corp:3128#top", "invalid proxy url (http://proxy.corp:3128#top)"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Result<ProxyEndpoint> got = parse_proxy_url(text);
    ASSERT_FALSE(got.ok()) << got->url;
    EXPECT_EQ(want + why, got.error().chain());
  }
  for (const std::string text : {"http://proxy.corp:3128", "http://proxy.corp:3128/",
                                 "http://u:p%2F%3F%23%40@proxy.corp:3128/"}) {
    SCOPED_TRACE(text);
    Result<ProxyEndpoint> got = parse_proxy_url(text);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ("http://proxy.corp:3128/", got->url);
  }
}

TEST(ProxySettings, UpperCaseComesFirstAndCgiDropsTheHttpSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    ProxySettings want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       {std::nullopt, "http://up:1", std::nullopt, std::nullopt}},
      {{{"http_proxy", "http://low:1"}},
       {std::nullopt, "http://low:1", std::nullopt, std::nullopt}},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}},
       {std::nullopt, "", std::nullopt, std::nullopt}},
      {{{"ALL_PROXY", "http://all:1"}, {"https_proxy", "http://s:1"}, {"no_proxy", "a,b"}},
       {"http://all:1", std::nullopt, "http://s:1", "a,b"}},
      {{{"all_proxy", "http://all:2"},
        {"HTTPS_PROXY", "http://s:2"},
        {"NO_PROXY", "*"},
        {"no_proxy", "x"}},
       {"http://all:2", std::nullopt, "http://s:2", "*"}},
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}, {"HTTPS_PROXY", "http://s:3"}},
       {std::nullopt, std::nullopt, "http://s:3", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    ProxySettings got = read_proxy_settings(lookup_in(c.env));
    EXPECT_EQ(c.want.all, got.all);
    EXPECT_EQ(c.want.http, got.http);
    EXPECT_EQ(c.want.https, got.https);
    EXPECT_EQ(c.want.no, got.no);
  }
}

TEST(ProxySettings, ChoosesTheSchemesOwnProxyThenAll) {
  const ProxySettings both{"http://all:1", "http://plain:2", "http://secure:3", "skip.example"};
  const ProxySettings only_all{"http://all:1", std::nullopt, std::nullopt, std::nullopt};
  const ProxySettings empty_own{"http://all:1", "", std::nullopt, std::nullopt};
  struct Case {
    const ProxySettings* settings;
    std::string scheme;
    std::string host;
    std::string want;
  };
  const Case cases[] = {
      {&both, "http", "api.example", "http://plain:2"},
      {&both, "https", "api.example", "http://secure:3"},
      {&both, "https", "skip.example", ""},
      {&both, "http", "a.skip.example", ""},
      {&only_all, "http", "api.example", "http://all:1"},
      {&only_all, "https", "api.example", "http://all:1"},
      {&empty_own, "http", "api.example", "http://all:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + "://" + c.host);
    EXPECT_EQ(c.want, choose_proxy(*c.settings, c.scheme, c.host, 443));
  }
  EXPECT_EQ("", choose_proxy(ProxySettings{}, "https", "api.example", 443));
}

TEST(NoProxy, MatchesNamesSuffixesAddressesAndRanges) {
  struct Case {
    std::string no_proxy;
    std::string host;
    int port;
    bool want;
  };
  const Case cases[] = {
      {"", "example.com", 443, false},
      {"*", "anything.example", 443, true},
      {" * ", "anything.example", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "EXAMPLE.com", 443, true},
      {"Example.COM", "example.com", 443, true},
      {"example.com", "www.example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {"example.com", "example.com.evil", 443, false},
      {".example.com", "www.example.com", 443, true},
      {".example.com", "example.com", 443, true},
      {"*.example.com", "a.b.example.com", 443, true},
      {"*.example.com", "notexample.com", 443, false},
      {"example.com.", "example.com", 443, true},
      {"other.org, vcenter.lan ,x", "vcenter.lan", 443, true},
      {"other.org,,x", "vcenter.lan", 443, false},
      {"vcenter.lan:443", "vcenter.lan", 443, true},
      {"vcenter.lan:8443", "vcenter.lan", 443, false},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1", "127.0.0.2", 80, false},
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"127.0.0.1:8080", "127.0.0.1", 80, false},
      {"10.0.0.0/8", "10.20.30.40", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"192.168.1.0/24", "192.168.1.255", 443, true},
      {"192.168.1.0/24", "192.168.2.1", 443, false},
      {"0.0.0.0/0", "8.8.8.8", 443, true},
      {"10.0.0.0/33", "10.0.0.1", 443, false},
      {"10.0.0.0/8", "ten.example", 443, false},
      {"::1", "::1", 443, true},
      {"[::1]", "::1", 443, true},
      {"[::1]:8443", "::1", 8443, true},
      {"[::1]:8443", "::1", 443, false},
      {"::1", "[::1]", 443, true},
      {"fd00::/8", "fd12:3456::1", 443, true},
      {"fd00::/8", "fe80::1", 443, false},
      {"2001:db8::/32", "2001:db8:0:0:0:0:0:1", 443, true},
      {"2001:db8::/32", "2001:db9::1", 443, false},
      {"::ffff:0:0/96", "::ffff:10.0.0.1", 443, true},
      {"10.0.0.1", "::ffff:10.0.0.1", 443, false},
      {"127.0.0.1", "localhost", 443, false},
      {"localhost", "localhost", 443, true},
      // Around an entry, spaces, tabs and line ends are cut; numbers are plain digits.
      {"\tvcenter.lan\r\n,x", "vcenter.lan", 443, true},
      {"x,\r\n vcenter.lan", "vcenter.lan", 443, true},
      {"\vvcenter.lan", "vcenter.lan", 443, false},
      {"vcenter.lan:0443", "vcenter.lan", 443, true},
      {"vcenter.lan:+443", "vcenter.lan", 443, false},
      {"vcenter.lan:443443", "vcenter.lan", 443, false},
      {"vcenter.lan:65536", "vcenter.lan", 0, false},
      {"10.0.0.0/08", "10.20.30.40", 443, true},
      {"10.0.0.0/+8", "10.20.30.40", 443, false},
      {"010.0.0.1", "10.0.0.1", 443, true},
      {"10.0.0.256", "10.0.0.0", 443, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("NO_PROXY=\"" + c.no_proxy + "\" host " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(c.want, no_proxy_matches(c.no_proxy, c.host, c.port));
  }
}

}  // namespace
}  // namespace agent::http
