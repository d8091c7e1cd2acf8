/*
 * Turns a program and its arguments into one command line, for Windows or for systemd. Both go
 * through join, which quotes each item by the platform's rule and puts single spaces between them.
 */
#include "platform/service_command_line.h"

#include <cstdio>

namespace agent::platform {

std::string quote_windows_argument(std::string_view item) {
  if (!item.empty() && item.find_first_of(std::string_view("\" \t\n\v", 5)) == item.npos) {
    return std::string(item);
  }
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they precede a quote. For
  // example, a\"b becomes "a\\\"b", while the backslash in a\b c stays single.
  size_t backslashes = 0;
  for (char c : item) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by the item's own trailing backslashes.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

namespace {

bool plain_for_systemd(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-,:@=").find(c) != std::string_view::npos;
}

std::string join(std::string (*quote)(std::string_view), std::string_view program,
                 const std::vector<std::string>& args) {
  std::string out = quote(program);
  for (const std::string& arg : args) {
    out += ' ';
    out += quote(arg);
  }
  return out;
}

}  // namespace

std::string quote_systemd_argument(std::string_view item) {
  // An empty item needs quotes, or it would vanish from the line. Percent and dollar signs force
  // none, since doubling alone keeps them literal: 50% becomes 50%%.
  bool plain = !item.empty();
  for (char c : item) plain = plain && (plain_for_systemd(c) || c == '%' || c == '$');
  std::string out = plain ? "" : "\"";
  for (char c : item) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20 and
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '$') {
      out.append(2, c);
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      // Room for the backslash, the x, two hex digits and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  if (!plain) out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  return join(quote_windows_argument, program, args);
}

std::string systemd_command_line(std::string_view program, const std::vector<std::string>& args) {
  return join(quote_systemd_argument, program, args);
}

}  // namespace agent::platform
