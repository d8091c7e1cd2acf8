// Black-box tests of the built agent. Each run happens in a private mount namespace whose
// /etc/halvix, /var/lib/halvix and /etc/systemd/system are folders of a temp dir.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "http_test_server.h"
#include "support/process.h"

namespace agent {
namespace {

using testing::Process;
using testing::ProcessOptions;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The only requests these runs send: none configures a collector.
constexpr const char* kHeartbeat = "/v1/agents/heartbeat";

// Fixture that runs the built agent through isolated.sh and judges it from outside: by exit
// status, by the text it leaves in out() and err(), by the files under state(), and by the
// requests a test server records. A test writes its configuration first, then calls run() for an
// agent that ends by itself, or start() for one that keeps running and has to be signalled and
// waited for. GoogleTest builds a new fixture per test, so configuration and identity carry over
// between runs of one test but not between tests.
class AgentBinary : public ::testing::Test {
 protected:
  // Handed to isolated.sh as its first argument. Its subfolder etc-halvix is what the agent sees
  // as /etc/halvix, and var-lib-halvix is where the tests find the agent-id file.
  std::filesystem::path state() const { return root_.path() / "state"; }
  std::filesystem::path work() const { return root_.path() / "work"; }
  // Runs within one test share this path, so a test that starts the agent twice relies on the
  // second start beginning the file afresh.
  std::filesystem::path out() const { return root_.path() / "stdout"; }
  std::filesystem::path err() const { return root_.path() / "stderr"; }

  // The working folder has to exist before a launch because it becomes the child's current
  // directory, where the agent looks for ./agent.conf.
  void SetUp() override { std::filesystem::create_directories(work()); }

  // Launches the agent and returns while it runs; the caller owns the Process and ends it. Passing
  // `env` replaces the default list, so a test that adds a variable must repeat NO_COLOR=1 to keep
  // its expected lines free of colour codes.
  std::unique_ptr<Process> start(std::vector<std::string> args = {},
                                 std::vector<std::string> env = {"NO_COLOR=1"},
                                 const std::function<void(ProcessOptions&)>& adjust = {}) {
    ProcessOptions options;
    // The order matters: script, state folder, agent binary, then the agent's own arguments.
    options.argv = {HALVIX_SOURCE_DIR "/scripts/isolated.sh", state().string(),
                    HALVIX_AGENT_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = work();
    options.extra_env = std::move(env);
    // Proxy settings inherited from the developer's shell could divert the heartbeats away from
    // the loopback server, and the tests would then wait in vain.
    options.unset_env = {"HTTP_PROXY", "http_proxy", "ALL_PROXY",
                         "all_proxy",  "NO_PROXY",   "no_proxy"};
    options.stdout_path = out();
    options.stderr_path = err();
    // Runs after the defaults are filled in, so a test can override them or find the agent's place
    // in the finished argv.
    if (adjust) adjust(options);
    return std::make_unique<Process>(options);
  }

  // For runs expected to end without a signal. If no status arrives, the failure is recorded here
  // and -1 returned, which matches no status the tests expect. EXPECT is used because a fatal
  // ASSERT cannot stand in a function that returns a value.
  int run(std::vector<std::string> args = {}, std::vector<std::string> env = {"NO_COLOR=1"}) {
    std::unique_ptr<Process> process = start(std::move(args), std::move(env));
    std::optional<int> status = process->wait();
    EXPECT_TRUE(status.has_value()) << "the agent did not end";
    return status.value_or(-1);
  }

  // Sets no heartbeat interval, so it suits tests that need no more than the first heartbeat.
  void write_config(const std::filesystem::path& path, const std::string& endpoint) {
    write_text(
        path,
        "[agent]\nname = \"black box\"\ntenant_id = \"0F8FAD5B-D9CB-469F-A165-70867728950E\"\n"
        "[api]\nendpoint = \"" +
            endpoint + "\"\n");
  }

  // A configuration in the working directory that heartbeats to `api` every second.
  void write_heartbeat_config(const testing::TestServer& api) {
    // The endpoint is the server's base URL; the agent appends the heartbeat path itself. One
    // second between heartbeats lets a second one arrive well within the 20 second limit of the
    // waits.
    write_text(
        work() / "agent.conf",
        "[agent]\nname = \"black box\"\ntenant_id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n"
        "[api]\nendpoint = \"" +
            api.url("") +
            "\"\n"
            "[schedule]\nheartbeat_interval_seconds = 1\n");
  }

  // `count` is a total since the server started, not a number of further requests: to see a new
  // one, pass the current count plus one.
  static bool wait_for_heartbeats(const testing::TestServer& api, size_t count) {
    return api.wait_for_requests(kHeartbeat, count, std::chrono::seconds(20));
  }

  // As a fixture member it outlives the Process objects local to a test body, so the folders still
  // exist when those are destroyed.
  TempDir root_;
};

TEST_F(AgentBinary, MissingConfigurationWarnsAndExitsWithOne) {
  EXPECT_EQ(1, run());
  EXPECT_EQ(" INFO halvix_agent: Agent starting\n"
            " WARN halvix_agent: No config file found, expected at /etc/halvix/agent.conf\n",
            read_text(out()));
  EXPECT_EQ("", read_text(err()));
}

// The Windows installer's configuration step does not exist on Linux: the package ships its
// example in /etc/halvix, not beside the binary.
TEST_F(AgentBinary, InstallConfigIsTheConsoleRunOnLinux) {
  EXPECT_EQ(1, run({"service", "install-config", "--name", "x"}));
  EXPECT_EQ(" INFO halvix_agent: Agent starting\n"
            " WARN halvix_agent: No config file found, expected at /etc/halvix/agent.conf\n",
            read_text(out()));
  // The binary's folder is not among those replaced by the namespace, so a file written there by
  // the agent would be visible to this check.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(HALVIX_AGENT_BINARY).parent_path() /
                                       "agent.conf"));
}

// Under systemd, standard output is the journal's stream and JOURNAL_STREAM names it: each line
// then carries its level's priority. A JOURNAL_STREAM inherited by a process whose output went
// elsewhere changes nothing.
TEST_F(AgentBinary, LinesCarryTheirPriorityOnlyWhenStandardOutputIsTheJournalsStream) {
  // The file must exist before the run, because its inode number goes into the variable. The
  // comparison holds as long as later runs write into this same file instead of replacing it with
  // a new one.
  write_text(out(), "");
  struct stat info;
  ASSERT_EQ(0, ::stat(out().c_str(), &info));
  // systemd's format is device and inode in decimal, joined by a colon: device 2049 and inode 77
  // give "2049:77".
  const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  struct Case {
    std::string journal_stream;
    std::string want;
  };
  // The second case keeps the device and shifts the inode by one, "2049:78" in the example above,
  // so an agent that merely checked that the variable is set, or compared the device alone, would
  // fail. The prefixes are syslog levels: 6 is info, 4 warning and, further down, 3 error.
  const Case cases[] = {
      {stream, "<6> INFO halvix_agent: Agent starting\n"
               "<4> WARN halvix_agent: No config file found, expected at /etc/halvix/agent.conf\n"},
      {std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1),
       " INFO halvix_agent: Agent starting\n"
       " WARN halvix_agent: No config file found, expected at /etc/halvix/agent.conf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal_stream);
    EXPECT_EQ(1, run({}, {"NO_COLOR=1", "JOURNAL_STREAM=" + c.journal_stream}));
    EXPECT_EQ(c.want, read_text(out()));
  }
  // A failure the service reports is an error to the journal.
  write_text(work() / "agent.conf", "[agent\n");
  // The bracket is never closed: "[agent" fills columns 1 to 6, so the parser meets the newline at
  // column 7, as the expected message says.
  EXPECT_EQ(1, run({"service", "run"}, {"NO_COLOR=1", "JOURNAL_STREAM=" + stream}));
  const std::vector<std::string> lines = testing::lines_of(read_text(out()));
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("<3>ERROR halvix_agent::windows_service: Service error: Failed to parse config file: "
            "./agent.conf: Error while parsing table header: expected ']', saw '\\n' at line 1, "
            "column 7",
            lines.back());
}

TEST_F(AgentBinary, ColourIsOnUnlessNoColorIsSetNonEmpty) {
  // An empty value counts as not set. Output goes to a file here, so colour does not depend on a
  // terminal. Code 32 is green, 33 yellow, 2 dim and 0 resets.
  EXPECT_EQ(1, run({}, {"NO_COLOR="}));
  EXPECT_EQ("\x1b[32m INFO\x1b[0m \x1b[2mhalvix_agent\x1b[0m\x1b[2m:\x1b[0m Agent starting\n"
            "\x1b[33m WARN\x1b[0m \x1b[2mhalvix_agent\x1b[0m\x1b[2m:\x1b[0m No config file found, "
            "expected at /etc/halvix/agent.conf\n",
            read_text(out()));
}

TEST_F(AgentBinary, UnparseableConfigurationIsReportedOnStandardError) {
  // The syntax is valid but a required key is absent. In a console run the error goes to standard
  // error and the log stops after its first line, whereas `service run` reports a bad file as a
  // log line on standard output.
  write_text(work() / "agent.conf", "[agent]\nname = \"x\"\n");
  EXPECT_EQ(1, run());
  EXPECT_EQ("Error: Failed to parse config file: ./agent.conf\n\nCaused by:\n"
            "    missing key `tenant_id` in table `agent`\n",
            read_text(err()));
  EXPECT_EQ(" INFO halvix_agent: Agent starting\n", read_text(out()));
}

TEST_F(AgentBinary, StartsUpCreatesItsIdentityAndReportsTheFirstHeartbeat) {
  // Port 1 on loopback refuses: the first heartbeat fails and the agent carries on.
  write_config(state() / "etc-halvix" / "agent.conf", "http://127.0.0.1:1");
  // A second, valid configuration in the working directory. The expected log names the /etc/halvix
  // file and its endpoint, which proves that file wins when both exist.
  write_config(work() / "agent.conf", "http://never.used.example");
  std::unique_ptr<Process> agent = start();
  // This is the last line compared below, so waiting for it ensures the earlier ones are written
  // before the agent is stopped.
  ASSERT_TRUE(testing::wait_for_text(out(), "Heartbeat failed"));
  agent->signal(SIGTERM);
  agent->wait();

  const std::string id = read_text(state() / "var-lib-halvix" / "agent-id");
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. regex_match
  // covers the whole content, so even a trailing newline in the file would fail.
  ASSERT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const std::string lines = read_text(out());
  const std::string want_start =
      " INFO halvix_agent: Agent starting\n"
      " INFO halvix_agent: Configuration loaded from /etc/halvix/agent.conf\n"
      " INFO halvix_agent: Agent name: black box\n"
      " INFO halvix_agent: API endpoint: http://127.0.0.1:1\n"
      " INFO halvix_agent::identity: Generated new agent ID: " +
      id +
      "\n"
      " INFO halvix_agent: Agent ID: " +
      id +
      "\n"
      " INFO halvix_agent: Sending heartbeat\n"
      "ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to "
      "http://127.0.0.1:1/v1/agents/heartbeat: ";
  // Compares a prefix because the line goes on with the connection error's own text, which is not
  // pinned down. Output shorter than the prefix simply compares unequal.
  EXPECT_EQ(want_start, lines.substr(0, want_start.size()));

  // A second start keeps the identity and does not announce a new one.
  agent = start();
  // Text left over from the first run would satisfy this wait at once and break the check for the
  // missing announcement, so both need the output file emptied by the second start.
  ASSERT_TRUE(testing::wait_for_text(out(), "Heartbeat failed"));
  agent->signal(SIGTERM);
  agent->wait();
  EXPECT_EQ(id, read_text(state() / "var-lib-halvix" / "agent-id"));
  EXPECT_EQ(std::string::npos, read_text(out()).find("Generated new agent ID"));
  EXPECT_NE(std::string::npos, read_text(out()).find(" INFO halvix_agent: Agent ID: " + id + "\n"));
}

TEST_F(AgentBinary, HeartbeatsReachTheApiInTheirWireFormOnSchedule) {
  testing::TestServer api([](const testing::RecordedRequest&) { return testing::reply(204); });
  // The tenant id is given in capitals and braces; the body expected below has it in lower case
  // without them, so the agent must normalise it.
  write_text(
      work() / "agent.conf",
      "[agent]\nname = \"black box\"\ntenant_id = \"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"\n"
      "[api]\nendpoint = \"" +
          api.url("") +
          "\"\n"
          "[schedule]\nheartbeat_interval_seconds = 1\n");
  std::unique_ptr<Process> agent = start();
  // The result is not checked here: after a timeout the size assertion below fails, and that
  // assertion also guards the access to requests[0] and requests[1].
  api.wait_for_requests(kHeartbeat, 2, std::chrono::seconds(20));
  agent->signal(SIGTERM);
  agent->wait();
  const std::vector<testing::RecordedRequest> requests = api.requests();
  ASSERT_GE(requests.size(), 2u);
  const std::string id = read_text(state() / "var-lib-halvix" / "agent-id");
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname
  // truncates it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (const testing::RecordedRequest& request : requests) {
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/v1/agents/heartbeat", request.target);
    EXPECT_EQ("application/json", request.header("content-type").value_or(""));
    EXPECT_EQ("*/*", request.header("accept").value_or(""));
    EXPECT_FALSE(request.header("user-agent").has_value());
    // Key order and the absence of spaces are part of the expectation. The seconds may have no
    // fraction or one of exactly 3, 6 or 9 digits: 12:30:05.250+00:00 passes, 12:30:05.25+00:00
    // does not.
    const std::regex body(
        "\\{\"agentId\":\"" + id +
        "\",\"tenantId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"agentName\":\"black box\","
        "\"version\":\"0\\.1\\.0\",\"hostname\":\"" +
        std::string(host) +
        "\",\"platform\":\"linux\",\"timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
        "\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?\\+00:00\"\\}");
    EXPECT_TRUE(std::regex_match(request.body, body)) << request.body;
  }
  EXPECT_NE(requests[0].body, requests[1].body);  // the timestamps differ
  const std::string want_tail =
      " INFO halvix_agent: Sending heartbeat\n INFO halvix_agent: Heartbeat successful\n";
  EXPECT_NE(std::string::npos, read_text(out()).find("Agent ID: " + id + "\n" + want_tail));
}

// A hang-up (the terminal closed) ends the console run as the signal's default action does; the
// service survives it and says why it changes nothing.
TEST_F(AgentBinary, AHangUpEndsTheConsoleRunAndTheServiceSurvivesIt) {
  const std::string ignored =
      " INFO halvix_agent: SIGHUP received and ignored: the configuration is read only at "
      "start; restart the agent to apply changes";
  {
    SCOPED_TRACE("console run");
    testing::TestServer api([](const testing::RecordedRequest&) { return testing::reply(204); });
    write_heartbeat_config(api);
    std::unique_ptr<Process> agent = start();
    // A heartbeat proves the agent is past its startup, so the signal meets the running agent and
    // not the script that launches it.
    ASSERT_TRUE(wait_for_heartbeats(api, 1));
    agent->signal(SIGHUP);
    // Death by a signal shows as 128 plus its number; SIGHUP is 1, so 129 is expected.
    EXPECT_EQ(128 + SIGHUP, agent->wait());
    EXPECT_FALSE(testing::has_line(testing::lines_of(read_text(out())), ignored))
        << read_text(out());
    EXPECT_EQ("", read_text(err()));
  }
  {
    SCOPED_TRACE("service run");
    testing::TestServer api([](const testing::RecordedRequest&) { return testing::reply(204); });
    write_heartbeat_config(api);
    std::unique_ptr<Process> agent = start({"service", "run"});
    ASSERT_TRUE(wait_for_heartbeats(api, 1));
    agent->signal(SIGHUP);
    // The count below must be taken after the agent has handled the signal; otherwise a heartbeat
    // sent before it could pass for proof of survival.
    ASSERT_TRUE(testing::wait_for_text(out(), "SIGHUP"));
    const size_t seen = api.count(kHeartbeat);
    // With 3 requests seen so far this waits for a fourth.
    EXPECT_TRUE(wait_for_heartbeats(api, seen + 1)) << "no heartbeat after the hang-up";
    agent->signal(SIGTERM);
    EXPECT_EQ(0, agent->wait());
    EXPECT_TRUE(testing::has_line(testing::lines_of(read_text(out())), ignored))
        << read_text(out());
    EXPECT_EQ("", read_text(err()));
  }
}

TEST_F(AgentBinary, LogLinesIntoAClosedPipeAreReportedAndDropped) {
  testing::TestServer api([](const testing::RecordedRequest&) { return testing::reply(204); });
  write_heartbeat_config(api);
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe2(pipe_fds, O_CLOEXEC));
  ::close(pipe_fds[0]);  // nobody reads: every write fails with EPIPE
  // The callback runs inside start(), so capturing the local array by reference is sound.
  std::unique_ptr<Process> agent = start({"service", "run"}, {"NO_COLOR=1"},
                                         [&](ProcessOptions& o) { o.stdout_fd = pipe_fds[1]; });
  ::close(pipe_fds[1]);
  // By default SIGPIPE kills a process that writes to a pipe without a reader. Two heartbeats show
  // that the agent outlives its failed log writes and keeps its schedule.
  EXPECT_TRUE(wait_for_heartbeats(api, 2)) << "the agent ended at its first line";
  agent->signal(SIGTERM);
  EXPECT_EQ(0, agent->wait());
  const std::vector<std::string> errors = testing::lines_of(read_text(err()));
  // Without this the loop below would pass on empty output and prove nothing about the reporting.
  ASSERT_FALSE(errors.empty());
  for (const std::string& line : errors) EXPECT_EQ("Unable to write a log line: Broken pipe", line);
}

TEST_F(AgentBinary, StandardDescriptorsStartedClosedGetTheNullDevice) {
  // A new file or socket takes the lowest free descriptor number. If 0, 1 or 2 stayed closed,
  // something the agent opens later could land there and receive its log lines. Each number is
  // tried alone, then the three together.
  const std::vector<int> cases[] = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    testing::TestServer api([](const testing::RecordedRequest&) { return testing::reply(204); });
    // Rewritten for each case because each has its own server and so its own URL.
    write_heartbeat_config(api);
    // Closed by the shell that becomes the agent, so that nothing before it (the namespace's
    // own script) takes the numbers.
    std::string closing;
    // For {0, 1, 2} this yields " 0>&- 1>&- 2>&-", redirections that the shell applies as it
    // executes the agent.
    for (int fd : closed) closing += " " + std::to_string(fd) + ">&-";
    std::unique_ptr<Process> agent =
        start({"service", "run"}, {"NO_COLOR=1"}, [&](ProcessOptions& o) {
          // The shell goes right before the agent's path. After `-c` and the script text, that
          // path becomes $0 and "service" "run" become $@, so exec starts the agent with its usual
          // arguments and keeps the process id that the /proc lookup needs.
          const auto agent_arg = std::find(o.argv.begin(), o.argv.end(), HALVIX_AGENT_BINARY);
          o.argv.insert(agent_arg, {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + closing});
        });
    ASSERT_TRUE(wait_for_heartbeats(api, 2));
    for (int fd : closed) {
      std::error_code ec;
      // The error_code overload returns an empty path on failure instead of throwing, so a
      // descriptor that is still closed shows up as a failed comparison with the system's message.
      const std::filesystem::path target = std::filesystem::read_symlink(
          "/proc/" + std::to_string(agent->pid()) + "/fd/" + std::to_string(fd), ec);
      EXPECT_EQ("/dev/null", target.string()) << "descriptor " << fd << ": " << ec.message();
    }
    agent->signal(SIGTERM);
    EXPECT_EQ(0, agent->wait());
    // Standard error is compared when descriptor 2 was left open and so still leads to the file.
    const bool err_open = std::find(closed.begin(), closed.end(), 2) == closed.end();
    if (err_open) {
      EXPECT_EQ("", read_text(err()));
    }
    // With descriptor 1 closed the log goes to the null device, so the shutdown line can be
    // expected in the file just for the cases that leave it open.
    const bool out_open = std::find(closed.begin(), closed.end(), 1) == closed.end();
    if (out_open) {
      EXPECT_TRUE(
          testing::has_line(testing::lines_of(read_text(out())),
                            " INFO halvix_agent: Shutdown signal received, stopping agent"));
    }
  }
}

}  // namespace
}  // namespace agent
