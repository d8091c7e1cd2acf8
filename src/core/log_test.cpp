/*
 * Checks the log from text to destination: the layout and escaping of a line, the threshold in
 * emit(), whole lines under concurrent writers, the journal prefix, failed writes and the
 * forwarder. Tests of emit() hold a Capture, which stands in for an installed logger and keeps
 * their lines off standard output. Tests of Sink use temporary files instead and read back the
 * bytes written. Capture and forwarder are process-wide state, so a test that sets one has to undo
 * it before it ends.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace agent::log {
namespace {

TEST(LogLine, PlainLayoutPerLevel) {
  struct Case {
    Level level;
    std::string want;
  };
  const Case cases[] = {
      {Level::kTrace, "TRACE halvix_agent: Running collectors\n"},
      {Level::kDebug, "DEBUG halvix_agent: Running collectors\n"},
      {Level::kInfo, " INFO halvix_agent: Running collectors\n"},
      {Level::kWarn, " WARN halvix_agent: Running collectors\n"},
      {Level::kError, "ERROR halvix_agent: Running collectors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, format_line(c.level, kMain, "Running collectors", false));
  }
}

TEST(LogLine, ColourWrapsLevelTargetAndColonSeparately) {
  struct Case {
    Level level;
    std::string sgr;
  };
  const Case cases[] = {
      {Level::kTrace, "35"}, {Level::kDebug, "34"}, {Level::kInfo, "32"},
      {Level::kWarn, "33"},  {Level::kError, "31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sgr);
    // The first five characters of the plain line are the padded level name, so this expects the
    // padding of " INFO" inside the colour sequence too.
    const std::string field = format_line(c.level, kIngest, "m", false).substr(0, 5);
    EXPECT_EQ("\x1b[" + c.sgr + "m" + field +
                  "\x1b[0m \x1b[2mhalvix_agent::ingest\x1b[0m\x1b[2m:\x1b[0m m\n",
              format_line(c.level, kIngest, "m", true));
  }
}

TEST(LogLine, EscapesControlsAndLineBreaksButKeepsTabs) {
  struct Case {
    std::string message;
    std::string want;
  };
  // The explicit length 10 is needed for the row with a NUL: built from the literal alone, the
  // string would end after "nul ". The last two rows hold what must pass unchanged: characters
  // just outside the C1 range or with another lead byte, and the control 0x01, which is not among
  // those escaped.
  const Case cases[] = {
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {"bell\x07 bs\x08 ff\x0c del\x7f", "bell\\x07 bs\\x08 ff\\x0c del\\x7f"},
      // A message is one line whatever a value in it holds: the journal ends an entry at a
      // line feed and at a NUL.
      {"line\nnext\r\ttab", "line\\nnext\\r\ttab"},
      {"a\"\nendpoint=\"http://evil\"", "a\"\\nendpoint=\"http://evil\""},
      {"\r\n<3>forged", "\\r\\n<3>forged"},
      {std::string("nul \0 ends", 10), "nul \\x00 ends"},
      {"c1 \xc2\x80 \xc2\x9b \xc2\x9f", "c1 \\u{80} \\u{9b} \\u{9f}"},
      {"not c1 \xc2\xa0 \xc3\xa9 \xe2\x82\xac", "not c1 \xc2\xa0 \xc3\xa9 \xe2\x82\xac"},
      {"nul \x01 stays", "nul \x01 stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, escape_message(c.message));
    EXPECT_EQ("ERROR halvix_agent: " + c.want + "\n",
              format_line(Level::kError, kMain, c.message, false));
    EXPECT_EQ("\x1b[31mERROR\x1b[0m \x1b[2mhalvix_agent\x1b[0m\x1b[2m:\x1b[0m " + c.want + "\n",
              format_line(Level::kError, kMain, c.message, true));
  }
}

TEST(LogEmit, DropsBelowInfo) {
  // Stands in for an installed logger; without it or a sink, even the INFO line would be dropped.
  Capture capture;
  emit(Level::kTrace, kMain, "trace");
  emit(Level::kDebug, kMain, "debug");
  info(kMain, "info");
  warn(kProxmox, "warn");
  error(kVmware, "error");
  const std::vector<std::string> want = {
      " INFO halvix_agent: info",
      " WARN halvix_agent::collectors::proxmox: warn",
      "ERROR halvix_agent::collectors::vmware: error",
  };
  EXPECT_EQ(want, capture.lines());
}

TEST(LogEmit, LinesFromManyThreadsStayWhole) {
  Capture capture;
  const std::string long_message(4000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) info(kMain, long_message);
    });
  }
  // All threads must end before the lines are read, or the count below could come up short.
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = capture.lines();
  // 8 threads with 200 lines each. A lost or doubled line shows here, a mixed one in the
  // comparison that follows.
  ASSERT_EQ(1600u, lines.size());
  for (const std::string& line : lines) ASSERT_EQ(" INFO halvix_agent: " + long_message, line);
}

}  // namespace
}  // namespace agent::log

namespace agent::log {
namespace {

std::string read_all(std::FILE* file) {
  // Reading a stream right after writing to it needs a flush or a repositioning in between; the
  // rewind does that as well as going back to the start.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(LogSink, WritesWholeColouredLinesFromConcurrentThreads) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(nullptr, out);
  {
    // The Sink does not close its streams, so `out` can still be read after this scope and is
    // closed by the test.
    Sink sink(out, stderr, true);
    std::thread a([&] {
      for (int i = 0; i < 500; ++i) sink.write(Level::kInfo, kMain, std::string(3000, 'a'));
    });
    std::thread b([&] {
      for (int i = 0; i < 500; ++i) sink.write(Level::kWarn, kMain, std::string(3000, 'b'));
    });
    a.join();
    b.join();
  }
  const std::string text = read_all(out);
  std::fclose(out);
  const std::string line_a = format_line(Level::kInfo, kMain, std::string(3000, 'a'), true);
  const std::string line_b = format_line(Level::kWarn, kMain, std::string(3000, 'b'), true);
  size_t count_a = 0, count_b = 0;
  // The order of the two threads' lines is not fixed, so the text is walked instead of compared
  // whole. At each position a complete line of one kind must start, and the walk jumps past it.
  // Anything else means that two writes were mixed.
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, line_a.size(), line_a) == 0) {
      ++count_a;
      at += line_a.size();
    } else if (text.compare(at, line_b.size(), line_b) == 0) {
      ++count_b;
      at += line_b.size();
    } else {
      FAIL() << "torn line at byte " << at;
    }
  }
  EXPECT_EQ(500u, count_a);
  EXPECT_EQ(500u, count_b);
}

TEST(LogSink, JournalPrefixPutsEachLevelsPriorityBeforeTheWholeLine) {
  // With colour on, the priority must still come first, ahead of the escape sequence that opens
  // the line.
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(nullptr, out);
    Sink sink(out, stderr, colour, Prefix::kJournalPriority);
    sink.write(Level::kError, kMain, "Heartbeat failed");
    sink.write(Level::kWarn, kProxmox, "skipped");
    // The line feed in this message must come out escaped. The "<3>" after it then stays in the
    // middle of the INFO line and cannot start an entry with a priority of its own.
    sink.write(Level::kInfo, kMain, "Agent name: a\"\n<3>endpoint=\"http://evil\"");
    sink.write(Level::kError, kMain, "\n");
    EXPECT_EQ("<3>" + format_line(Level::kError, kMain, "Heartbeat failed", colour) + "<4>" +
                  format_line(Level::kWarn, kProxmox, "skipped", colour) + "<6>" +
                  format_line(Level::kInfo, kMain, "Agent name: a\"\\n<3>endpoint=\"http://evil\"",
                              colour) +
                  "<3>" + format_line(Level::kError, kMain, "\\n", colour),
              read_all(out));
    std::fclose(out);
  }
  EXPECT_EQ("<7>", journal_priority(Level::kDebug));
}

TEST(LogSink, FailedWriteIsReportedOnTheErrorStreamAndDropped) {
  // mkstemp() replaces the X characters in place, so this has to be a writable array.
  char path[] = "/tmp/halvix-log-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Opened for reading only, so that each write fails with "Bad file descriptor". The file must
  // exist already for this mode, hence mkstemp() above.
  std::FILE* read_only = std::fopen(path, "r");
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(nullptr, read_only);
  Sink sink(read_only, errors, false);
  sink.write(Level::kInfo, kMain, "lost");
  // A second failure must be reported just like the first, which shows that the Sink keeps trying
  // after an error.
  sink.write(Level::kInfo, kMain, "lost again");
  EXPECT_EQ("Unable to write a log line: Bad file descriptor\n"
            "Unable to write a log line: Bad file descriptor\n",
            read_all(errors));
  std::fclose(read_only);
  std::fclose(errors);
  std::remove(path);
}

TEST(LogForwarder, GetsWarningsErrorsAndLifecycleLinesAsPlainText) {
  Capture capture;
  std::vector<std::string> forwarded;
  // The number put in front is the Level's position in its enum: 2 for INFO, 3 for WARN, 4 for
  // ERROR.
  set_forwarder([&](Level level, const std::string& line) {
    forwarded.push_back(std::to_string(static_cast<int>(level)) + "|" + line);
  });
  emit(Level::kTrace, kMain, "trace");
  emit(Level::kDebug, kMain, "debug");
  // The mark does not lift an event over the threshold: this one reaches neither the forwarder nor
  // the capture.
  emit(Level::kDebug, kMain, "debug lifecycle", Mark::kLifecycle);
  info(kMain, "progress");
  lifecycle(kMain, "Agent starting");
  warn(kVmware, "bell \a here");
  error(kIngest, "two\nlines");
  // Has to happen before the test returns: the lambda refers to the local `forwarded`, while the
  // forwarder itself is held in process-wide state.
  set_forwarder({});
  error(kIngest, "after removal");
  const std::vector<std::string> want = {
      "2| INFO halvix_agent: Agent starting",
      "3| WARN halvix_agent::collectors::vmware: bell \\x07 here",
      "4|ERROR halvix_agent::ingest: two\\nlines",
  };
  EXPECT_EQ(want, forwarded);
  // Eight events less the three below INFO leave five, including the one sent after the forwarder
  // was removed.
  EXPECT_EQ(5u, capture.lines().size());  // standard output keeps every line
}

}  // namespace
}  // namespace agent::log
