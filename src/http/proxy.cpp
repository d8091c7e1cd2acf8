#include "http/proxy.h"

#include <cstdint>
#include <vector>

#include "core/text.h"
#include "http/request.h"

namespace agent::http {
namespace {

std::optional<std::string> first_set(const EnvLookup& lookup, const char* upper, const char* lower,
                                     std::string& variable) {
  if (std::optional<std::string> value = lookup(upper)) {
    variable = upper;
    return value;
  }
  std::optional<std::string> value = lookup(lower);
  if (value) variable = lower;
  return value;
}

// What is cut from both ends of a variable's value and of each of its entries.
constexpr std::string_view kSpaces = " \t\r\n";

std::optional<int> parse_number(std::string_view text, int max) {
  if (text.size() > 5) return std::nullopt;
  const std::optional<int> value = text::parse_decimal<int>(text);
  if (!value || *value > max) return std::nullopt;
  return value;
}

// An address as bytes: 4 for IPv4, 16 for IPv6.
using Address = std::vector<uint8_t>;

std::optional<Address> parse_ipv4(std::string_view text) {
  Address out;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = part == 3 ? text.size() : text.find('.', start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(start, end - start);
    if (digits.size() > 3) return std::nullopt;
    std::optional<int> value = parse_number(digits, 255);
    if (!value) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*value));
    start = end + 1;
  }
  return out;
}

std::optional<int> hex_group(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// Splits on ':' and fills groups; a trailing dotted IPv4 counts as two groups.
std::optional<std::vector<int>> ipv6_groups(std::string_view text) {
  std::vector<int> groups;
  if (text.empty()) return groups;
  size_t start = 0;
  while (true) {
    size_t end = text.find(':', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
      std::optional<Address> v4 = parse_ipv4(part);
      if (!v4) return std::nullopt;
      groups.push_back((*v4)[0] << 8 | (*v4)[1]);
      groups.push_back((*v4)[2] << 8 | (*v4)[3]);
      return groups;
    }
    std::optional<int> value = hex_group(part);
    if (!value) return std::nullopt;
    groups.push_back(*value);
    if (end == std::string_view::npos) return groups;
    start = end + 1;
  }
}

std::optional<Address> parse_ipv6(std::string_view text) {
  size_t gap = text.find("::");
  std::vector<int> groups;
  if (gap == std::string_view::npos) {
    std::optional<std::vector<int>> all = ipv6_groups(text);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    std::optional<std::vector<int>> head = ipv6_groups(text.substr(0, gap));
    std::optional<std::vector<int>> tail = ipv6_groups(text.substr(gap + 2));
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    groups = *head;
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  Address out;
  for (int group : groups) {
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group & 0xff));
  }
  return out;
}

std::optional<Address> parse_address(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
  return parse_ipv4(text);
}

bool prefix_equal(const Address& a, const Address& b, int bits) {
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
  }
  return true;
}

struct Entry {
  std::string_view pattern;  // without the port
  std::optional<int> port;
};

// "[v6]:port", "name:port" and "v4:port" carry a port; a bare IPv6 address (several colons)
// does not.
Entry split_port(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      return {entry.substr(0, close + 1), parse_number(entry.substr(close + 2), 65535)};
    }
    return {entry, std::nullopt};
  }
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return {entry, std::nullopt};
  }
  std::optional<int> port = parse_number(entry.substr(colon + 1), 65535);
  if (!port) return {entry, std::nullopt};
  return {entry.substr(0, colon), port};
}

bool entry_matches(std::string_view raw_entry, const std::string& host,
                   const std::optional<Address>& host_address, int port) {
  const std::string entry = lower_ascii(text::trim(raw_entry, kSpaces));
  if (entry.empty()) return false;
  if (entry == "*") return true;

  // An address range: "10.0.0.0/8", "fd00::/8".
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    std::optional<Address> network = parse_address(std::string_view(entry).substr(0, slash));
    if (!network || !host_address || network->size() != host_address->size()) return false;
    std::optional<int> bits =
        parse_number(std::string_view(entry).substr(slash + 1), int(network->size() * 8));
    return bits && prefix_equal(*network, *host_address, *bits);
  }

  Entry split = split_port(entry);
  if (split.port && *split.port != port) return false;
  if (std::optional<Address> address = parse_address(split.pattern)) {
    return host_address && *address == *host_address;
  }
  if (host_address) return false;

  std::string_view name = split.pattern;
  if (name.substr(0, 2) == "*.") name.remove_prefix(1);
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return false;
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

}  // namespace

ProxySettings read_proxy_settings(const EnvLookup& lookup) {
  ProxySettings settings;
  std::string unused;
  settings.all = first_set(lookup, "ALL_PROXY", "all_proxy", settings.all_variable);
  settings.http = first_set(lookup, "HTTP_PROXY", "http_proxy", settings.http_variable);
  settings.https = first_set(lookup, "HTTPS_PROXY", "https_proxy", settings.https_variable);
  settings.no = first_set(lookup, "NO_PROXY", "no_proxy", unused);
  if (lookup("REQUEST_METHOD")) settings.http.reset();
  return settings;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host, int port) {
  std::string name = lower_ascii(text::trim(host, kSpaces));
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  const std::optional<Address> address = parse_address(name);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    if (entry_matches(no_proxy.substr(start, end - start), name, address, port)) return true;
    start = end + 1;
  }
  return false;
}

Result<std::map<std::string, ProxyEndpoint>> read_proxy_endpoints(const ProxySettings& settings) {
  std::map<std::string, ProxyEndpoint> endpoints;
  const std::pair<const std::optional<std::string>*, const std::string*> each[] = {
      {&settings.all, &settings.all_variable},
      {&settings.http, &settings.http_variable},
      {&settings.https, &settings.https_variable},
  };
  for (const auto& [value, variable] : each) {
    std::string text = setting_text(*value);
    if (text.empty()) continue;
    Result<ProxyEndpoint> proxy = parse_proxy_url(text);
    if (!proxy.ok()) return std::move(proxy.error()).wrap(*variable + " is not a usable proxy");
    endpoints.emplace(std::move(text), std::move(proxy.value()));
  }
  return endpoints;
}

std::string setting_text(const std::optional<std::string>& setting) {
  return setting ? std::string(text::trim(*setting, kSpaces)) : "";
}

std::string choose_proxy(const ProxySettings& settings, std::string_view scheme,
                         std::string_view host, int port) {
  std::string proxy = setting_text(scheme == "https" ? settings.https : settings.http);
  if (proxy.empty()) proxy = setting_text(settings.all);
  if (proxy.empty()) return "";
  if (settings.no && no_proxy_matches(*settings.no, host, port)) return "";
  return proxy;
}

}  // namespace agent::http
