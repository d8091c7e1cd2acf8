#pragma once

// The process itself: its arguments, its environment, its standard streams and signals, its
// executable and its end.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace agent::platform {

// The process arguments as UTF-8 text; element 0 is the program. On Windows they are split from
// the process's command line by the Windows rules, whatever the C runtime made of them.
std::vector<std::string> command_line(int argc, char** argv);

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env(const std::string& name);

// True when standard output is systemd's journal stream: JOURNAL_STREAM names the device and
// inode of standard output, so the journal, not a file or pipe it was redirected to, reads it.
// Always false on Windows.
bool stdout_is_journal();

// Ends the process at once with `status`, after standard output has been flushed. No
// destructors run.
[[noreturn]] void exit_process(int status);

// Called first in main, before any thread starts, so that what follows can write its lines
// safely: a standard descriptor that the process was started without gets the null device (a
// line meant for it is discarded, never written into a file or socket that later took its
// number), a write into a closed pipe fails with an error instead of ending the process, and on
// Windows both output streams write a line feed as it is, never as CR LF. A hang-up request
// (SIGHUP) keeps its default action, which ends the process: closing the terminal of a console
// run ends that run.
void prepare_process();

// Runs `action` on a thread of its own each time the process is asked to hang up (SIGHUP); the
// request no longer ends the process. Only for a thread started by run_service_dispatcher, which
// keeps the signal from every other thread. Windows has no such request: nothing happens there.
void watch_hangup(std::function<void()> action);

// The full path of the running executable.
Result<std::string> executable_path();

}  // namespace agent::platform
