#pragma once

// Starting the built binaries from tests: output goes to files (never pipes, so a lingering
// child can't block a reader), and every process is stopped by its pid.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace agent::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The complete lines of a log (a last line without its line feed is still being written).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct ProcessOptions {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::vector<std::string> extra_env;  // "NAME=value", added to (or overriding) ours
  std::vector<std::string> unset_env;  // names removed (a name in extra_env is set all the same)
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  int stdout_fd = -1;  // when set, standard output is this descriptor instead
};

class Process {
 public:
  explicit Process(const ProcessOptions& options) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool drop = false;
      for (const std::string& gone : options.unset_env) drop = drop || gone == name;
      for (const std::string& extra : options.extra_env) {
        drop = drop || extra.substr(0, extra.find('=')) == name;
      }
      if (!drop) env_strings.push_back(entry);
    }
    for (const std::string& extra : options.extra_env) env_strings.push_back(extra);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  // Waits up to `limit`; returns the exit status (128 + signal when killed), or nothing.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The variables that would send the agent's requests through a proxy of the machine's.
inline const std::vector<std::string> kProxyVariables = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                         "https_proxy", "ALL_PROXY",  "all_proxy",
                                                         "NO_PROXY",    "no_proxy"};

// The built agent with `args`, run by scripts/isolated.sh in a private mount namespace whose
// /etc/halvix and /var/lib/halvix are folders of `root`/state: in `root`/work, without colour
// or any proxy of the machine's, its output in `root`/agent.out and agent.err.
inline ProcessOptions isolated_agent_options(const std::filesystem::path& root,
                                             const std::vector<std::string>& args = {}) {
  ProcessOptions options;
  options.argv = {HALVIX_SOURCE_DIR "/scripts/isolated.sh", (root / "state").string(),
                  HALVIX_AGENT_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = root / "work";
  options.extra_env = {"NO_COLOR=1"};
  options.unset_env = kProxyVariables;
  options.stdout_path = root / "agent.out";
  options.stderr_path = root / "agent.err";
  return options;
}

// Polls `done` (a log read again, say) until it holds or `limit` passes; whether it held.
template <class Condition>
bool wait_until(const Condition& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Polls `path` until it contains `needle` or `limit` passes.
inline bool wait_for_text(const std::filesystem::path& path, const std::string& needle,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until([&] { return read_text(path).find(needle) != std::string::npos; }, limit);
}

}  // namespace agent::testing
