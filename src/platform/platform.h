#pragma once

// The one interface between the agent and its operating system. Standard headers only; the
// implementation is chosen by the build (posix/ or windows/), never by #ifdef at call sites.
// Paths are UTF-8 text everywhere outside this interface.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::platform {

// The process arguments as UTF-8 text; element 0 is the program. On Windows they are split from
// the process's command line by the Windows rules, whatever the C runtime made of them.
std::vector<std::string> command_line(int argc, char** argv);

// "linux" or "windows", as the heartbeat reports it.
std::string_view platform_name();

// The configuration search list, in order.
std::vector<std::string> config_candidates();
// Where `configure` writes the starting configuration.
std::string configure_target();
// The agent-id file and the directory that holds it.
std::string agent_id_path();
std::string agent_id_dir();

// The machine's host name; "unknown" when the OS cannot tell.
std::string host_name();

// Hands memory that the allocator holds free back to the operating system, so that a large
// structure freed piece by piece (a batch's records while its body is written) stops counting
// against the process's resident size. Best effort; never fails.
void release_free_memory();

// A block of `size` bytes, a whole number of kBulkUnit, for many texts that are made and freed
// together, freed with its last owner; null when the system has no room. On Linux its
// pages are all taken at once, which costs much less than a page fault for each 4 KiB of it as
// it is filled; the block is resident from the start.
inline constexpr size_t kBulkUnit = size_t{2} << 20;
std::shared_ptr<char> allocate_bulk(size_t size);
// The largest block worth making for such texts: on Linux a few units, which allocate_bulk
// maps and populates in one call each; on Windows less than the size from which the process
// heap maps a block of its own afresh each time, so that blocks come from, and go back to, the
// heap's segments as the texts' own strings used to.
size_t largest_text_block();
// Runs of bytes up to this long are copied faster by a few moves of the caller's own than by a
// call to the C library's memcpy: on Linux none past the shortest, since glibc picks a copy
// for the processor; on Windows a few hundred bytes, where the runtime's copy was measured
// slower than the moves for runs such as those between the escapes of a JSON text.
size_t inline_copy_limit();

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env(const std::string& name);

// True when standard output is systemd's journal stream: JOURNAL_STREAM names the device and
// inode of standard output, so the journal, not a file or pipe it was redirected to, reads it.
// Always false on Windows.
bool stdout_is_journal();

// True when something exists at `path` (its attributes can be read, links followed); a
// directory counts.
bool path_exists(const std::string& path);

// The whole regular file at `path` (links followed), when it holds at most `max_bytes`. Nothing
// else is read and nothing waits: a FIFO, device or socket is refused with kNotRegularFile before
// it is opened for reading, a longer file with too_large_text(max_bytes), a directory and every
// other failure with the OS error text (see os_error_text), each as the Error's one message.
Result<std::string> read_file(const std::string& path, size_t max_bytes);
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline std::string too_large_text(size_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Creates `dir` and its missing parents; an existing directory is success.
Result<void> create_directories(const std::string& dir);

// Replaces `path` with exactly `bytes`: written to a temporary file in the same directory,
// flushed to disk, then renamed over the target, so readers see the old or the new content,
// never a part. `private_to_admins` restricts the new file to the administrators (mode 0600; on
// Linux 0640 in a folder with the set-group-ID bit, whose group, the service's, may read it).
Result<void> replace_file(const std::string& path, std::string_view bytes,
                          bool private_to_admins = false);

// Fills `out` from the OS's cryptographic random source.
Result<void> random_bytes(std::span<uint8_t> out);

// The OS's message for an error code followed by " (os error N)".
std::string os_error_text(int code);

// Limits TCP keep-alive to `probes` unanswered probes on a connected socket. Best effort: a
// system without the setting keeps its own count.
void set_keepalive_probes(std::intptr_t socket, int probes);

// Ends a connected socket's connection in both directions (the peer sees it closed) and leaves
// the descriptor to its owner, which finds the connection dead the next time it looks.
void shutdown_socket(std::intptr_t socket);
// Releases a socket's descriptor.
void close_socket(std::intptr_t socket);

// Nanoseconds since the Unix epoch on the wall clock, UTC, at the OS's best resolution.
int64_t utc_now_nanos();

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

// ---- Service manager (Windows: the Service Control Manager; Linux: systemd). ----------------
// Every failure here is an Error whose one message is the OS error text; the service commands
// put their own context in front.

// The full path of the running executable.
Result<std::string> executable_path();

// Copies `from` to a new file `to`, returning how many bytes of the file's data were copied. The
// new file is made with its final permissions before any byte is written: with
// `private_to_admins`, the same as replace_file's (Windows: a protected DACL of SYSTEM and
// Administrators; Linux: mode 0600), so a copy of secrets is never readable by others, not even
// briefly. A file that appeared at `to` meanwhile is a failure and is left as it was; a copy
// that fails half-way is removed.
Result<uint64_t> copy_file_with_progress(const std::string& from, const std::string& to,
                                         bool private_to_admins);

struct ServiceDefinition {
  std::string name;  // the service's key name, e.g. "halvix-agent"
  std::string display_name;
  std::string description;
  std::string executable;  // absolute path; quoted here for the service manager's rules
  std::vector<std::string> arguments;
};

// Registers the service to start automatically at boot as its own process under the system
// account, with its description; never starts it. An existing service of that name is a
// failure and is left as it was.
Result<void> install_service(const ServiceDefinition& service);

// Removes the registration of `name`; a service that is not registered is a failure. A
// running service is not stopped.
Result<void> uninstall_service(const std::string& name);

// The status report a service makes to the service manager (the members of SERVICE_STATUS).
struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// Called on a service thread with the start arguments; returns when the service has stopped.
using ServiceMain = std::function<void(const std::vector<std::string>& args)>;
// Given a control code, answers with a Windows error code (0 = NO_ERROR).
using ServiceControlHandler = std::function<uint32_t(uint32_t control)>;

// Hands the calling thread to the service manager's dispatcher, which runs `service_main` on a
// thread of its own; returns when the service has stopped. On Linux the calling thread waits for
// SIGTERM and SIGINT and turns each into a stop control, and SIGHUP is held back from every
// thread but watch_hangup's, so that a hang-up never ends the service.
Result<void> run_service_dispatcher(const std::string& name, ServiceMain service_main);

// Registers the control handler of the running service `name`; the handler stays registered
// until the process ends.
Result<void> register_service_control_handler(const std::string& name,
                                              ServiceControlHandler handler);

// Reports the service's status through the handle of the last registration. On Linux a
// stopped report tells systemd STOPPING=1 when it is listening, and one with an exit code makes
// `service run` end with status 1 once the service has returned: systemd knows a failed start
// only by the exit status.
Result<void> report_service_status(const ServiceStatus& status);

// Tells the service manager that the agent has started: on Linux READY=1 to systemd when it is
// listening, so that a start counts as done only once the configuration, the identity and the
// client are in place. Windows learns it from the running report: nothing is sent here.
void report_started();

// Tells the service manager a one-line status of what the agent last did: on Linux STATUS= to
// systemd when it is listening (`systemctl status` shows it). Windows has no such line.
void report_status(const std::string& text);

// What an administrator may set on the service beyond its registration: the variables of its
// process (Windows: the service key's Environment value, the way to give a service under the
// system account its proxy), its recovery actions after a failure and how it starts. Linux keeps
// them in the unit, its environment file and systemctl's enabling: nothing is read or written
// there.
struct RecoveryAction {
  uint32_t type = 0;  // SC_ACTION_NONE 0, _RESTART 1, _REBOOT 2, _RUN_COMMAND 3
  uint32_t delay_ms = 0;
};
struct ServiceSettings {
  std::vector<std::string> environment;  // "NAME=value" entries, in order
  uint32_t reset_period_seconds = 0;     // failures counted afresh after this long
  std::string reboot_message;
  std::string command;
  std::vector<RecoveryAction> actions;  // for the first, second, ... failure; the last repeats
  bool actions_on_non_crash_failures = false;  // a stop with an exit code counts as a failure
  // How it starts: SERVICE_AUTO_START 2 (with delayed_auto_start, once the other automatic
  // services have started), SERVICE_DEMAND_START 3, SERVICE_DISABLED 4. 0 on writing leaves the
  // registration's start type as it is.
  uint32_t start_type = 0;
  bool delayed_auto_start = false;
  // Only read, never written: whether the service was running (or on its way to it) when its
  // settings were read; nothing where that is not known.
  std::optional<bool> running;
};

// The settings of the registered service `name`.
Result<ServiceSettings> read_service_settings(const std::string& name);
// Replaces the settings of the registered service `name` with `settings`. False when the
// service manager keeps no recovery actions (Wine's answers ERROR_INVALID_LEVEL): only the
// environment was written. On reading, such a manager reports no actions.
// Before an environment is written the service's key gets kPrivateKeySecurity: the variables
// may hold a proxy's password, and the Services key lets every local user read its subkeys.
// The Service Control Manager, which reads the value for the service, runs as SYSTEM; it answers
// everyone's queries of the service (sc qc, the Services console) from its own records.
Result<bool> write_service_settings(const std::string& name, const ServiceSettings& settings);
// Starts the registered service `name`; one that runs already is success. Linux: the package's
// scripts and systemd start the service, and this is never called there.
Result<void> start_service(const std::string& name);

// The access list (SDDL) of a registry key that holds secrets: full access for SYSTEM and the
// Administrators, passed on to its subkeys, and protected, so nothing is inherited from the
// parent (no read access for Users).
inline constexpr std::string_view kPrivateKeySecurity = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// One text value of the agent's own configuration store (Windows: the registry key
// HKLM\SOFTWARE\Halvix\Agent\`key`), where the installer leaves its properties; nothing
// when it is absent. Linux has no such store: always nothing.
Result<std::optional<std::string>> read_agent_value(const std::string& key,
                                                    const std::string& value);
// Writing first makes HKLM\SOFTWARE\Halvix\Agent readable by SYSTEM and the Administrators
// alone, its later subkeys included: what is kept there may hold a password.
Result<void> write_agent_value(const std::string& key, const std::string& value,
                               std::string_view text);
// Removes the value; one that is not there is success.
Result<void> delete_agent_value(const std::string& key, const std::string& value);

// ---- The system's event log (Windows: the Application log; Linux has none: systemd's journal
// already keeps what the service writes on standard output). --------------------------------

enum class EventType { kInformation, kWarning, kError };

// Registers `source` in the Application log with the message table of `message_file` (an
// executable), so that its events show their text; replaces an earlier registration of that
// source. Nothing to do on Linux.
Result<void> register_event_source(const std::string& source, const std::string& message_file);

// Removes the registration of `source`; one that is not there is success.
Result<void> unregister_event_source(const std::string& source);

// Reports one event: its type and its text, as the message table's one insertion string.
using EventWriter = std::function<Result<void>(EventType type, std::string_view text)>;

// Opens the log for writing under `source`; the writer keeps it open while it lives. Empty on a
// system without such a log.
Result<EventWriter> open_event_log(const std::string& source);

}  // namespace agent::platform
