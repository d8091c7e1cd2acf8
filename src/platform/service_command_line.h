#pragma once

// How each service manager is told which program to start with which arguments. Portable, so
// that the quoting rules are tested on every build.

#include <string>
#include <string_view>
#include <vector>

namespace agent::platform {

// One item quoted for the Windows command-line rules: kept as it is unless it is empty or holds
// a double quote, space, tab, line feed or vertical tab; otherwise double-quoted, with each run
// of backslashes before a quote (or at the end) doubled and the quote itself escaped.
std::string quote_windows_argument(std::string_view item);

// A systemd ExecStart word: plain when it is made only of characters systemd never interprets,
// otherwise double-quoted with backslash, quote and control characters escaped; "%" and "$" are
// always doubled, so no specifier or variable is ever expanded.
std::string quote_systemd_argument(std::string_view item);

// The quoted program, then a space and each quoted argument.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);
std::string systemd_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace agent::platform
