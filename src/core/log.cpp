/*
 * Turns log events into single escaped lines and hands them to one process-wide destination, with
 * an optional forwarder beside it. emit() picks the destinations under the state mutex, then
 * writes and forwards after releasing it, so a slow stream or forwarder does not hold up the
 * state. A live Capture takes the place of the sink and collects lines in the shared state.
 * Without a Capture, install() has to come first, or events are dropped.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace agent::log {
namespace {

struct LoggerState {
  std::mutex mutex;  // guards the fields below; lines are serialised by the sink's own lock
  // Null until install() and then kept for the rest of the process, so emit() and flush() may use
  // the raw pointer after unlocking.
  std::unique_ptr<Sink> sink;
  // Shared, so an emit() that has already copied it can finish its call after set_forwarder() has
  // put another in its place.
  std::shared_ptr<const Forwarder> forwarder;
  // Only compared with null. The lines themselves are in `captured`, not in the Capture object.
  Capture* capture = nullptr;
  std::vector<std::string> captured;
};

// Built on first use, so logging from another file's static initialiser finds a constructed state.
LoggerState& state() {
  static LoggerState instance;
  return instance;
}

// Each name is padded on the left to five characters, which keeps the targets of plain lines in
// one column.
std::string_view level_field(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return " INFO";
    case Level::kWarn: return " WARN";
    case Level::kError: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::kTrace: return "\x1b[35m";
    case Level::kDebug: return "\x1b[34m";
    case Level::kInfo: return "\x1b[32m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kError: return "\x1b[31m";
  }
  return "\x1b[31m";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

}  // namespace

std::string escape_message(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    // char may be signed. Without the cast a byte such as 0xc2 could be negative and fail the
    // comparisons below.
    const auto byte = static_cast<unsigned char>(message[i]);
    // A message is one line: a line feed or a NUL would start an entry of the journal's own
    // (with a priority of the text's choosing), a carriage return would overwrite the line.
    if (byte == '\n' || byte == '\r') {
      out += byte == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (byte == 0x00 || byte == 0x1b || byte == 0x07 || byte == 0x08 || byte == 0x0c ||
        byte == 0x7f) {
      out += "\\x";
      // High half first: ESC, 0x1b, gives kHex[1] and kHex[11], written "\x1b".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      continue;
    }
    // U+0080..U+009F are encoded in UTF-8 as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < message.size()) {
      const auto next = static_cast<unsigned char>(message[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += "\\u{";
        out += kHex[next >> 4];
        out += kHex[next & 0xf];
        out += '}';
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        bool colour) {
  std::string line;
  line.reserve(32 + target.size() + message.size());
  if (colour) {
    line += level_colour(level);
    line += level_field(level);
    line += kReset;
    line += ' ';
    line += kDim;
    line += target;
    line += kReset;
    line += kDim;
    line += ':';
    line += kReset;
    line += ' ';
  } else {
    line += level_field(level);
    line += ' ';
    line += target;
    line += ": ";
  }
  line += escape_message(message);
  line += '\n';
  return line;
}

std::string_view journal_priority(Level level) {
  switch (level) {
    case Level::kError: return "<3>";
    case Level::kWarn: return "<4>";
    case Level::kInfo: return "<6>";
    case Level::kDebug:
    case Level::kTrace: return "<7>";
  }
  return "<3>";
}

void Sink::write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(level, target, message, colour_);
  // The line is one journal entry: its message holds no line feed of its own.
  if (prefix_ == Prefix::kJournalPriority) line.insert(0, journal_priority(level));
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared so that an old error code is not reported as the cause of this failure. If it is still
  // 0 afterwards, the report says "short write".
  errno = 0;
  const size_t written = std::fwrite(line.data(), 1, line.size(), out_);
  if (written == line.size() && std::fflush(out_) == 0) return;
  const int code = errno;
  // The stream's error flag stays set until cleared, so it is reset before the next line is tried.
  std::clearerr(out_);
  std::fprintf(errors_, "Unable to write a log line: %s\n",
               code != 0 ? std::strerror(code) : "short write");
  std::fflush(errors_);
}

void Sink::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(out_);
}

bool install(bool colour, Prefix prefix) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only a sink counts as installed; a live Capture does not prevent installation.
  if (s.sink) return false;
  s.sink = std::make_unique<Sink>(stdout, stderr, colour, prefix);
  return true;
}

void emit(Level level, std::string_view target, std::string_view message, Mark mark) {
  if (level < Level::kInfo) return;
  LoggerState& s = state();
  Sink* sink = nullptr;
  std::shared_ptr<const Forwarder> forwarder;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Like the line itself, nothing is forwarded before the logger exists.
    const bool installed = s.sink != nullptr || s.capture != nullptr;
    // The threshold above has already run, so a lifecycle mark does not rescue a DEBUG event. With
    // a Capture alive, forwarding still takes place.
    if (installed && (level >= Level::kWarn || mark == Mark::kLifecycle)) forwarder = s.forwarder;
    if (s.capture != nullptr) {
      std::string line = format_line(level, target, message, false);
      // format_line() ends with exactly one line feed, and those in the message are escaped, so
      // this removes just the terminator.
      line.pop_back();
      s.captured.push_back(std::move(line));
    } else {
      sink = s.sink.get();  // never replaced once installed
    }
  }
  if (sink != nullptr) sink->write(level, target, message);
  // Runs without the state mutex, so a forwarder may log by itself. If it logs at WARN or above it
  // is called again, and must end that recursion on its own.
  if (forwarder) {
    std::string line = format_line(level, target, message, false);
    line.pop_back();
    (*forwarder)(level, line);
  }
}

void set_forwarder(Forwarder forwarder) {
  LoggerState& s = state();
  std::shared_ptr<const Forwarder> next;
  if (forwarder) next = std::make_shared<const Forwarder>(std::move(forwarder));
  std::lock_guard<std::mutex> lock(s.mutex);
  s.forwarder = std::move(next);
}

void flush() {
  LoggerState& s = state();
  // The pointer is read under the state mutex but flushed outside it, where the sink takes its own
  // lock.
  Sink* sink;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink.get();
  }
  if (sink != nullptr) sink->flush();
  std::fflush(stdout);
}

Capture::Capture() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.capture = this;
  s.captured.clear();
}

Capture::~Capture() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Ending any Capture turns capturing off altogether, which is why two must not overlap.
  s.capture = nullptr;
  s.captured.clear();
}

std::vector<std::string> Capture::lines() const {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.captured;
}

void Capture::clear() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.captured.clear();
}

}  // namespace agent::log
