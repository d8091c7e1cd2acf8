#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace agent::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// Targets are the module paths the log lines show.
inline constexpr std::string_view kMain = "halvix_agent";
inline constexpr std::string_view kIdentity = "halvix_agent::identity";
inline constexpr std::string_view kIngest = "halvix_agent::ingest";
inline constexpr std::string_view kWindowsService = "halvix_agent::windows_service";
inline constexpr std::string_view kSnipeit = "halvix_agent::collectors::snipeit";
inline constexpr std::string_view kProxmox = "halvix_agent::collectors::proxmox";
inline constexpr std::string_view kVmware = "halvix_agent::collectors::vmware";

// Makes control characters in a message visible instead of letting them act on the terminal or
// the journal: line feed and carriage return as "\n" and "\r", NUL, ESC, BEL, BS, FF and DEL as
// "\x00", "\x1b" and so on, C1 controls as "\u{80}" ... "\u{9f}". Tab stays as it is. So one
// event is one line, whatever text from outside (a configuration value, a server's answer, the
// environment) its message holds.
std::string escape_message(std::string_view message);

// One whole line, line feed included, with or without the SGR colour sequences.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        bool colour);

// How the line is marked for the reader of the stream: plainly, or with the syslog priority of
// its level in front ("<3>" ERROR, "<4>" WARN, "<6>" INFO, "<7>" below), which systemd's journal
// takes off a line of a service's stream and stores as the line's priority.
enum class Prefix { kNone, kJournalPriority };

// The journal priority prefix of `level`.
std::string_view journal_priority(Level level);

// A line writer over one stream: formats outside the lock, writes each line whole under it, and
// reports a failed write on `errors` (then drops the line) instead of failing the caller.
class Sink {
 public:
  Sink(std::FILE* out, std::FILE* errors, bool colour, Prefix prefix = Prefix::kNone)
      : out_(out), errors_(errors), colour_(colour), prefix_(prefix) {}
  void write(Level level, std::string_view target, std::string_view message);
  void flush();

 private:
  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* errors_;
  bool colour_;
  Prefix prefix_;
};

// Installs the process-wide logger on standard output. False when one is installed already.
bool install(bool colour, Prefix prefix = Prefix::kNone);

// The INFO lines that mark the agent's start-up and stop. An unattended service keeps them,
// beside every WARN and ERROR line, where an administrator looks first (see set_forwarder).
enum class Mark { kPlain, kLifecycle };

// Writes one event at INFO or above as a whole line; events below INFO, and events before the
// logger is installed, are dropped. Never fails: a line that cannot be written is reported on
// standard error and dropped.
void emit(Level level, std::string_view target, std::string_view message, Mark mark = Mark::kPlain);

// A second destination beside standard output: it gets every WARN and ERROR line and every
// lifecycle line that passes the threshold, as its uncoloured text without the line feed, on
// the emitting thread, after the line was written. Empty removes it. Set by the service, which
// has no standard output to read.
using Forwarder = std::function<void(Level level, const std::string& line)>;
void set_forwarder(Forwarder forwarder);

inline void info(std::string_view target, std::string_view message) {
  emit(Level::kInfo, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  emit(Level::kWarn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
  emit(Level::kError, target, message);
}
inline void lifecycle(std::string_view target, std::string_view message) {
  emit(Level::kInfo, target, message, Mark::kLifecycle);
}

// Flushes standard output; used before the process ends on its own.
void flush();

// While alive, every event that passes the threshold is kept here as its uncoloured line
// (without the final line feed) instead of being written out. For tests; not nestable.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  void clear();
};

}  // namespace agent::log
