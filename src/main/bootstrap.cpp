#include "main/bootstrap.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "main/run_agent.h"
#include "platform/process.h"

namespace agent {

void init_logging() {
  const std::optional<std::string> no_colour = platform::env("NO_COLOR");
  const bool colour = !no_colour || no_colour->empty();
  // Under systemd the journal reads the lines: each carries its level's priority, so that
  // `journalctl -p err` finds the errors. The stored text is the line without it.
  const log::Prefix prefix = platform::stdout_is_journal() ? log::Prefix::kJournalPriority
                                                           : log::Prefix::kNone;
  if (log::install(colour, prefix)) return;
  std::fprintf(stderr,
               "Unable to install global subscriber: a global logger has already been set\n");
  std::abort();
}

Result<void> bootstrap_agent(std::optional<StopReceiver> stop,
                             const service::CompletionStep& completion) {
  init_logging();
  // By custom a hang-up asks a daemon to reload its configuration, which the agent reads only at
  // start: the service says so instead of ending without a word. The console run has no stop
  // signal, and a hang-up ends it as the closed terminal asks.
  if (stop) platform::watch_hangup([] { log::info(log::kMain, std::string(kHangupMessage)); });
  // There is no runtime to build: requests run on the calling thread, one at a time, and the
  // one process-wide piece they need (libcurl, with Winsock on Windows) is started by the HTTP
  // client when run_agent builds it.
  Result<void> outcome = run_agent(std::move(stop));
  if (completion) outcome = completion(std::move(outcome));
  return outcome;
}

}  // namespace agent
