#include "windows_service/service.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/log.h"
#include "platform/system.h"
#include "support/fake_service_manager.h"
#include "support/temp_dir.h"

namespace agent::service {
namespace {

using fakes::describe;
using fakes::FakeManager;
using platform::ServiceStatus;

// What install_service sets: restart 10 s after any failure, counted afresh after a day.
constexpr const char* kDefaultRecovery =
    "write settings halvix-agent env[] reset 86400 actions 1/10000 1/10000 1/10000 non-crash";

// A default ServicePlatform is the OS itself: each call is the platform's. Only the calls that
// touch nothing beyond a folder of the test's own are made here.
TEST(ServicePlatform, ADefaultOneIsTheRealOs) {
  const ServicePlatform os;
  const testing::TempDir dir("service-platform");
  const std::string from = dir.write("agent.conf.example", "example\n");
  const std::string to = dir.file("agent.conf");
  const std::string secret = dir.file("secret.conf");
  EXPECT_EQ(platform::executable_path().value(), os.executable_path().value());
  EXPECT_TRUE(os.path_exists(from));
  EXPECT_FALSE(os.path_exists(to));
  EXPECT_EQ(uint64_t{8}, os.copy_file(from, to, /*private_to_admins=*/false).value());
  EXPECT_EQ("example\n", platform::read_file(to, 100).value());
  ASSERT_TRUE(os.write_private_file(secret, "token").ok());
  EXPECT_EQ("token", platform::read_file(secret, 100).value());
  EXPECT_EQ(std::filesystem::perms::none,
            std::filesystem::status(secret).permissions() & std::filesystem::perms::others_all);
}

TEST(ServiceControl, AnswersEachCodeAndStopsOnce) {
  auto [sender, receiver] = make_stop_signal();
  HandlerContext context;
  context.sender.emplace(std::move(sender));
  const std::pair<uint32_t, uint32_t> cases[] = {
      {4, 0},   {5, 120},   {15, 120},  {2, 120},          {3, 120},
      {6, 120}, {128, 120}, {255, 120}, {0x40000000, 120}, {0, 120},
  };
  for (auto [control, answer] : cases) {
    SCOPED_TRACE(control);
    EXPECT_EQ(answer, handle_control(context, control));
    EXPECT_FALSE(receiver.stopped());
  }
  EXPECT_EQ(0u, handle_control(context, 1));
  EXPECT_TRUE(receiver.stopped());
  EXPECT_FALSE(context.sender.has_value());
  EXPECT_EQ(0u, handle_control(context, 1));
  EXPECT_EQ(0u, handle_control(context, 4));
}

TEST(ServiceMain, RegistersReportsRunningRunsAndReportsStopped) {
  FakeManager manager;
  const ServicePlatform os = manager.platform();
  bool saw_stop = false;
  const Bootstrap bootstrap = [&](std::optional<StopReceiver> stop, const CompletionStep& done) {
    manager.calls.push_back("bootstrap");
    EXPECT_TRUE(stop.has_value());
    EXPECT_FALSE(stop->stopped());
    EXPECT_EQ(0u, manager.handler(1));  // the manager asks for a stop
    saw_stop = stop->stopped();
    return done(Result<void>());
  };
  log::Capture capture;
  Result<void> outcome = run_service_dispatcher(os, bootstrap);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(saw_stop);
  const std::vector<std::string> want = {"dispatcher halvix-agent",
                                         "register halvix-agent",
                                         "status 16 4 1 0 0 0 0",
                                         "open event log halvix-agent",
                                         "bootstrap",
                                         "status 16 1 0 0 0 0 0"};
  EXPECT_EQ(want, manager.calls);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ServiceMain, AFailedAgentIsLoggedAndReportedStoppedWithAnExitCode) {
  struct Case {
    std::string name;
    int fail_status_index;
    bool call_completion;
    std::vector<std::string> want_calls;
    std::vector<std::string> want_log;
  };
  // Every failure that reaches the log also reaches the event log, as an error.
  const std::string failed_stop = "status 16 1 0 1066 1 0 0";
  const Case cases[] = {
      {"run loop failed",
       -1,
       true,
       {"register halvix-agent", "status 16 4 1 0 0 0 0", "open event log halvix-agent",
        failed_stop},
       {"ERROR halvix_agent::windows_service: Service error: Failed to parse config file: "
        "agent.conf: bad"}},
      {"runtime failed",
       -1,
       false,
       {"register halvix-agent", "status 16 4 1 0 0 0 0", "open event log halvix-agent",
        failed_stop},
       {"ERROR halvix_agent::windows_service: Service error: Failed to parse config file: "
        "agent.conf: bad"}},
      {"stopped report failed",
       1,
       true,
       {"register halvix-agent", "status 16 4 1 0 0 0 0", "open event log halvix-agent",
        "status 16 1 0 0 0 0 0", failed_stop},
       {"ERROR halvix_agent::windows_service: Service error: IO error in winapi call: Access is "
        "denied. (os error 5)"}},
      {"running report failed", 0, true, {"register halvix-agent", "status 16 4 1 0 0 0 0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager manager;
    manager.fail_status_index = c.fail_status_index;
    const ServicePlatform os = manager.platform();
    const bool ok_run = c.name == "stopped report failed";
    const Bootstrap bootstrap = [&](std::optional<StopReceiver>, const CompletionStep& done) {
      Result<void> outcome =
          ok_run ? Result<void>()
                 : Result<void>(Error("Failed to parse config file: agent.conf").because("bad"));
      return c.call_completion ? done(std::move(outcome)) : outcome;
    };
    log::Capture capture;
    service_main(os, bootstrap, {});
    EXPECT_EQ(c.want_calls, manager.calls);
    EXPECT_EQ(c.want_log, capture.lines());
    std::vector<std::string> want_events;
    for (const std::string& line : c.want_log) want_events.push_back("error|" + line);
    EXPECT_EQ(want_events, manager.events);
  }
}

TEST(ServiceMain, SendsWarningsErrorsAndLifecycleLinesToTheEventLogWhileTheAgentRuns) {
  FakeManager manager;
  const ServicePlatform os = manager.platform();
  // Each call tests one routing rule. Lifecycle lines are written at INFO yet reach the event log,
  // a plain INFO line reaches standard output alone, and the debug line reaches neither.
  const Bootstrap bootstrap = [&](std::optional<StopReceiver>, const CompletionStep& done) {
    log::lifecycle(log::kMain, "Agent starting");
    log::info(log::kMain, "Sending heartbeat");
    log::emit(log::Level::kDebug, log::kMain, "not written");
    // Holds real escape bytes. Both outputs must show them as the four visible characters \x1b, so
    // text from elsewhere cannot steer the terminal or the event viewer.
    log::warn(log::kProxmox, "Skipping node \x1b[31mpve1\x1b[0m");
    log::error(log::kMain, "Heartbeat failed: Failed to reach the API: timed out");
    log::lifecycle(log::kMain, "Shutdown signal received, stopping agent");
    return done(Result<void>());
  };
  log::Capture capture;
  service_main(os, bootstrap, {});
  // Logged after service_main has returned: it must appear on standard output but not among the
  // events, which shows that the event log is detached at the end of the run.
  log::warn(log::kMain, "after the service");
  const std::vector<std::string> want_events = {
      "information| INFO halvix_agent: Agent starting",
      "warning| WARN halvix_agent::collectors::proxmox: Skipping node \\x1b[31mpve1\\x1b[0m",
      "error|ERROR halvix_agent: Heartbeat failed: Failed to reach the API: timed out",
      "information| INFO halvix_agent: Shutdown signal received, stopping agent",
  };
  EXPECT_EQ(want_events, manager.events);
  // Standard output is as it always was.
  const std::vector<std::string> want_lines = {
      " INFO halvix_agent: Agent starting",
      " INFO halvix_agent: Sending heartbeat",
      " WARN halvix_agent::collectors::proxmox: Skipping node \\x1b[31mpve1\\x1b[0m",
      "ERROR halvix_agent: Heartbeat failed: Failed to reach the API: timed out",
      " INFO halvix_agent: Shutdown signal received, stopping agent",
      " WARN halvix_agent: after the service",
  };
  EXPECT_EQ(want_lines, capture.lines());
}

TEST(ServiceMain, RunsOnWhenTheEventLogFails) {
  struct Case {
    std::string name;
    bool fail_open, fail_event;
    std::vector<std::string> want_events;
    std::string want_errors;
  };
  const Case cases[] = {
      {"the log cannot be opened", true, false, {}, ""},
      {"an event cannot be written",
       false,
       true,
       {"warning| WARN halvix_agent: No config file found"},
       "Unable to write to the event log: The event log file is full. (os error 1502)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager manager;
    if (c.fail_open) manager.fail_open_log = Error("Access is denied. (os error 5)");
    if (c.fail_event) manager.fail_event = Error("The event log file is full. (os error 1502)");
    const ServicePlatform os = manager.platform();
    bool ran = false;
    log::Capture capture;
    ::testing::internal::CaptureStderr();
    service_main(os,
                 [&](std::optional<StopReceiver>, const CompletionStep& done) {
                   log::warn(log::kMain, "No config file found");
                   ran = true;
                   return done(Result<void>());
                 },
                 {});
    EXPECT_EQ(c.want_errors, ::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(ran);
    EXPECT_EQ(c.want_events, manager.events);
    EXPECT_EQ(std::vector<std::string>{" WARN halvix_agent: No config file found"},
              capture.lines());
    EXPECT_EQ("status 16 1 0 0 0 0 0", manager.calls.back());
  }
}

TEST(ServiceMain, AFailedRegistrationReportsNothingAndRunsNothing) {
  FakeManager manager;
  manager.fail_register = Error("The service process could not connect. (os error 1063)");
  const ServicePlatform os = manager.platform();
  bool ran = false;
  log::Capture capture;
  service_main(os,
               [&](std::optional<StopReceiver>, const CompletionStep&) {
                 ran = true;
                 return Result<void>();
               },
               {});
  EXPECT_FALSE(ran);
  EXPECT_EQ(std::vector<std::string>{"register halvix-agent"}, manager.calls);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ServiceDispatcher, AFailedDispatcherIsTheWinapiErrorWithItsCause) {
  FakeManager manager;
  manager.fail_dispatcher = Error(platform::os_error_text(1063));
  // The bootstrap can be an empty function because the dispatcher fails before it runs the service
  // entry. The message is built with os_error_text on both sides, so the check does not depend on
  // its wording.
  Result<void> outcome = run_service_dispatcher(manager.platform(), {});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("Error: IO error in winapi call\n\nCaused by:\n    " + platform::os_error_text(1063) +
                "\n",
            outcome.error().report());
}

class ServiceInstall : public ::testing::Test {
 protected:
  // Both paths must stay in the folder of the executable that FakeManager::platform() reports,
  // because install_service derives them from it.
  const std::string conf_ = "C:\\Program Files\\Halvix\\Agent\\agent.conf";
  const std::string example_ = "C:\\Program Files\\Halvix\\Agent\\agent.conf.example";
  // Captures standard output around install_service only. The outcome is held back until the
  // capture has ended, so that a failed assertion in the caller is printed normally. The temporary
  // platform may go away at the end of the call, as its callbacks refer to the manager.
  Result<void> install(FakeManager& manager, std::string& out) {
    ::testing::internal::CaptureStdout();
    Result<void> outcome = install_service(manager.platform());
    out = ::testing::internal::GetCapturedStdout();
    return outcome;
  }
};

TEST_F(ServiceInstall, RegistersTheRunningExecutableWithServiceRun) {
  FakeManager manager;
  std::string out;
  ASSERT_TRUE(install(manager, out).ok());
  EXPECT_EQ("Service installed successfully.\n", out);
  ASSERT_TRUE(manager.installed.has_value());
  EXPECT_EQ("halvix-agent", manager.installed->name);
  EXPECT_EQ("Halvix Agent", manager.installed->display_name);
  EXPECT_EQ("Collects infrastructure data and pushes to Halvix API",
            manager.installed->description);
  EXPECT_EQ("C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe", manager.installed->executable);
  EXPECT_EQ((std::vector<std::string>{"service", "run"}), manager.installed->arguments);
  const std::vector<std::string> want_calls = {
      "install", kDefaultRecovery,
      "event source halvix-agent C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe"};
  EXPECT_EQ(want_calls, manager.calls);
}

TEST_F(ServiceInstall, HandsTheExampleOverOnlyWhenThereIsNoConfiguration) {
  struct Case {
    bool config, example;
    std::string want_out;
    bool copied;
  };
  const Case cases[] = {
      {false, false, "Service installed successfully.\n", false},
      {true, false, "Service installed successfully.\n", false},
      {true, true, "Service installed successfully.\n", false},
      {false, true,
       "Config created at C:\\Program Files\\Halvix\\Agent\\agent.conf - edit before starting the "
       "service.\nService installed successfully.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.config) + std::to_string(c.example));
    FakeManager manager;
    if (c.config) manager.files[conf_] = "mine";
    if (c.example) manager.files[example_] = "example\r\n";
    std::string out;
    ASSERT_TRUE(install(manager, out).ok());
    EXPECT_EQ(c.want_out, out);
    EXPECT_EQ(c.copied ? "example\r\n" : (c.config ? "mine" : ""),
              manager.files.count(conf_) ? manager.files[conf_] : "");
    std::vector<std::string> want_calls = {
        "install", kDefaultRecovery,
        "event source halvix-agent C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe"};
    if (c.copied) {
      want_calls.push_back("copy " + example_ + " -> " + conf_ + " (administrators only)");
    }
    EXPECT_EQ(want_calls, manager.calls);
  }
}

TEST_F(ServiceInstall, FailuresPrintNoSuccessAndCarryTheirCause) {
  {
    FakeManager manager;
    manager.files[example_] = "x";
    // Fails the first step. The single recorded call shows that neither the event source nor the
    // example is touched after it.
    manager.fail_install = Error("The specified service already exists. (os error 1073)");
    std::string out;
    Result<void> outcome = install(manager, out);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ("", out);
    EXPECT_EQ("IO error in winapi call: The specified service already exists. (os error 1073)",
              outcome.error().chain());
    EXPECT_EQ(std::vector<std::string>{"install"}, manager.calls);
  }
  {
    FakeManager manager;
    manager.files[example_] = "x";
    manager.fail_copy = Error("Access is denied. (os error 5)");
    std::string out;
    Result<void> outcome = install(manager, out);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ("", out);
    // The copy is a file operation, not a service-manager call, so its error arrives without the
    // "IO error in winapi call" context that the other two failures carry.
    EXPECT_EQ("Access is denied. (os error 5)", outcome.error().chain());
  }
  {
    // The service stays registered, as after a failed description; no file is handed over.
    FakeManager manager;
    manager.files[example_] = "x";
    manager.fail_source = Error("Access is denied. (os error 5)");
    std::string out;
    Result<void> outcome = install(manager, out);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ("", out);
    EXPECT_EQ("IO error in winapi call: Access is denied. (os error 5)", outcome.error().chain());
    EXPECT_EQ(0u, manager.files.count(conf_));
  }
}

TEST_F(ServiceInstall, InstallConfigKeepsWritesOrHandsOverAndSetsRecovery) {
  const std::string created = "Config created at " + conf_ +
                              " - edit before starting the service.\n";
  struct Case {
    std::string name;
    bool config, example;
    std::optional<std::string> starting;
    std::string want_out;
    std::vector<std::string> want_calls;
    std::string want_conf;  // empty: no file
  };
  const Case cases[] = {
      {"an existing configuration is kept",
       true,
       true,
       "[agent]\n",
       "Config kept at " + conf_ + ".\nService started.\n",
       {},
       "mine"},
      {"no starting configuration: the example",
       false,
       true,
       std::nullopt,
       created,
       {"copy " + example_ + " -> " + conf_ + " (administrators only)"},
       "example\r\n"},
      {"a starting configuration is written private",
       false,
       true,
       "[agent]\nname = \"b\"\n",
       "Config written to " + conf_ + "\nService started.\n",
       {"write private " + conf_},
       "[agent]\nname = \"b\"\n"},
      {"neither file nor starting configuration: nothing", false, false, std::nullopt, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager manager;
    if (c.config) manager.files[conf_] = "mine";
    if (c.example) manager.files[example_] = "example\r\n";
    ::testing::internal::CaptureStdout();
    Result<void> outcome = install_config(manager.platform(), c.starting);
    EXPECT_EQ(c.want_out, ::testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.ok());
    std::vector<std::string> want_calls = c.want_calls;
    want_calls.push_back("read settings halvix-agent");
    want_calls.push_back(kDefaultRecovery);
    // A first install with a starting configuration (the installer's NAME or TENANT_ID) starts
    // the service, whether that configuration or one already there is used.
    if (c.starting) want_calls.push_back("start halvix-agent");
    EXPECT_EQ(want_calls, manager.calls);
    EXPECT_EQ(c.want_conf, manager.files.count(conf_) ? manager.files[conf_] : "");
  }
}

TEST_F(ServiceInstall, InstallConfigFailuresAreTheOsErrorAndPrintNothing) {
  // Both failures are planted in each round, and the starting configuration alone decides which is
  // met: the copy without it, the private write with it. Neither error gets a context of its own.
  for (const std::optional<std::string>& starting :
       {std::optional<std::string>(), std::optional<std::string>("[agent]\n")}) {
    SCOPED_TRACE(starting.has_value());
    FakeManager manager;
    manager.files[example_] = "x";
    manager.fail_copy = Error("Access is denied. (os error 5)");
    manager.fail_write = Error("Access is denied. (os error 5)");
    ::testing::internal::CaptureStdout();
    Result<void> outcome = install_config(manager.platform(), starting);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ("Access is denied. (os error 5)", outcome.error().chain());
  }
}

TEST_F(ServiceInstall, AManagerWithoutRecoveryActionsIsAWarningBeforeTheSuccess) {
  FakeManager manager;
  manager.keeps_recovery = false;
  std::string out;
  ASSERT_TRUE(install(manager, out).ok());
  EXPECT_EQ(std::string(kNoRecovery) + "Service installed successfully.\n", out);
}

TEST_F(ServiceInstall, ARecoveryThatCannotBeSetFailsTheInstallWithoutSuccess) {
  FakeManager manager;
  manager.fail_settings = Error("Access is denied. (os error 5)");
  std::string out;
  Result<void> outcome = install(manager, out);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("", out);
  EXPECT_EQ("IO error in winapi call: Access is denied. (os error 5)", outcome.error().chain());
}

// An upgrade deletes and re-creates the service: what the old one had comes back exactly, and
// a proxy given to this install replaces its variable, whatever the case of the kept name.
TEST(ServiceSettings, KeptSettingsComeBackWithTheGivenProxiesAndAreThenForgotten) {
  FakeManager old_service;
  old_service.settings.environment = {"https_proxy=http://old:3128", "TZ=UTC", "NO_PROXY=a"};
  old_service.settings.reset_period_seconds = 3600;
  old_service.settings.actions = {{1, 60000}, {3, 0}};
  old_service.settings.command = "C:\\notify.cmd";
  old_service.settings.reboot_message = "bye";
  old_service.settings.start_type = 3;
  old_service.settings.running = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(keep_service_settings(old_service.platform()).ok());
  EXPECT_EQ("Service settings kept for the upgrade.\n", ::testing::internal::GetCapturedStdout());

  FakeManager manager;  // the new service, as the installer made it
  manager.agent_values = old_service.agent_values;
  manager.files["C:\\Program Files\\Halvix\\Agent\\agent.conf"] = "mine";
  InstallerProperties proxies;
  proxies.https_proxy = "http://new:8080";
  proxies.http_proxy = "http://plain:80";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_config(manager.platform(), std::nullopt, proxies).ok());
  EXPECT_EQ("Config kept at C:\\Program Files\\Halvix\\Agent\\agent.conf.\nService started.\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{
                "write settings halvix-agent env[HTTPS_PROXY=http://new:8080;TZ=UTC;NO_PROXY=a;"
                "HTTP_PROXY=http://plain:80;] reset 3600 actions 1/60000 3/0 crash-only reboot "
                "'bye' command 'C:\\notify.cmd' start 3",
                "delete value |KeptServiceSettings", "start halvix-agent"}),
            manager.calls);
  EXPECT_TRUE(manager.agent_values.empty());
}

// What keep-settings records: the start type and whether the service ran, beside the rest.
TEST(ServiceSettings, KeptSettingsRecordHowTheServiceStartsAndWhetherItRan) {
  FakeManager old_service;
  old_service.settings.environment = {"TZ=UTC"};
  old_service.settings.start_type = 2;
  old_service.settings.delayed_auto_start = true;
  old_service.settings.running = false;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(keep_service_settings(old_service.platform()).ok());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(R"({"actions":[],"command":"","delayedAutoStart":true,"environment":["TZ=UTC"],)"
            R"("onNonCrashFailures":false,"rebootMessage":"","resetPeriodSeconds":0,)"
            R"("running":false,"startType":2})",
            old_service.agent_values["|KeptServiceSettings"]);
}

// An upgrade leaves the service as the administrator left it: the start type comes back, and
// the new version is started only where the old one ran and may run.
TEST(ServiceSettings, AnUpgradeKeepsTheStartTypeAndStartsOnlyAServiceThatRan) {
  struct Case {
    std::string name;
    uint32_t start_type;
    bool delayed;
    bool running;
    std::string want_start;  // what the write ends with
    bool want_started;
  };
  const Case cases[] = {
      {"automatic and running", 2, false, true, " start 2", true},
      {"automatic and stopped", 2, false, false, " start 2", false},
      {"delayed and stopped", 2, true, false, " start 2 delayed", false},
      {"delayed and running", 2, true, true, " start 2 delayed", true},
      {"manual and running", 3, false, true, " start 3", true},
      {"manual and stopped", 3, false, false, " start 3", false},
      {"disabled and stopped", 4, false, false, " start 4", false},
      // Disabled while it ran: the new service would refuse to start, and the upgrade with it.
      {"disabled while running", 4, false, true, " start 4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager old_service;
    old_service.settings.actions = {{1, 10000}};
    old_service.settings.start_type = c.start_type;
    old_service.settings.delayed_auto_start = c.delayed;
    old_service.settings.running = c.running;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(keep_service_settings(old_service.platform()).ok());
    ::testing::internal::GetCapturedStdout();

    FakeManager manager;
    manager.agent_values = old_service.agent_values;
    manager.files["C:\\Program Files\\Halvix\\Agent\\agent.conf"] = "mine";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(install_config(manager.platform(), std::nullopt).ok());
    EXPECT_EQ(std::string("Config kept at C:\\Program Files\\Halvix\\Agent\\agent.conf.\n") +
                  (c.want_started ? "Service started.\n" : ""),
              ::testing::internal::GetCapturedStdout());
    std::vector<std::string> want = {
        "write settings halvix-agent env[] reset 0 actions 1/10000 crash-only" + c.want_start,
        "delete value |KeptServiceSettings"};
    if (c.want_started) want.push_back("start halvix-agent");
    EXPECT_EQ(want, manager.calls);
  }
}

// Where the installer's NAME or TENANT_ID write the starting configuration, the service is
// started unless it is disabled; a configuration kept from before follows how it was left.
TEST(ServiceSettings, AStartingConfigurationWrittenNowStartsAServiceLeftStopped) {
  const std::string conf = "C:\\Program Files\\Halvix\\Agent\\agent.conf";
  struct Case {
    std::string name;
    uint32_t start_type;
    bool config_there;
    bool want_started;
  };
  const Case cases[] = {{"written now", 2, false, true},
                        {"written now, disabled", 4, false, false},
                        {"kept from before", 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager old_service;
    old_service.settings.start_type = c.start_type;
    old_service.settings.running = false;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(keep_service_settings(old_service.platform()).ok());
    ::testing::internal::GetCapturedStdout();
    FakeManager manager;
    manager.agent_values = old_service.agent_values;
    if (c.config_there) manager.files[conf] = "mine";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(install_config(manager.platform(), std::string("[agent]\n")).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.want_started, out.find("Service started.\n") != std::string::npos) << out;
    EXPECT_EQ(c.want_started, manager.calls.back() == "start halvix-agent");
  }
}

// Settings kept by a version that recorded neither the start type nor the state: the start
// type stays the new registration's, and the service is started, as that version's installer
// did after every upgrade.
TEST(ServiceSettings, SettingsKeptByAnEarlierVersionStartTheServiceAsItsInstallerDid) {
  FakeManager manager;
  manager.files["C:\\Program Files\\Halvix\\Agent\\agent.conf"] = "mine";
  manager.agent_values["|KeptServiceSettings"] =
      R"({"actions":[[1,10000]],"command":"","environment":["TZ=UTC"],)"
      R"("onNonCrashFailures":true,"rebootMessage":"","resetPeriodSeconds":86400})";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_config(manager.platform(), std::nullopt).ok());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{
                "write settings halvix-agent env[TZ=UTC;] reset 86400 actions 1/10000 non-crash",
                "delete value |KeptServiceSettings", "start halvix-agent"}),
            manager.calls);
}

// A start that fails fails the step, and so the install, as a service that the installer could
// not start did.
TEST(ServiceSettings, AStartThatFailsFailsTheStep) {
  FakeManager manager;
  manager.fail_start = Error("The service did not respond to the start or control request in a "
                             "timely fashion. (os error 1053)");
  ::testing::internal::CaptureStdout();
  const Result<void> outcome = install_config(manager.platform(), std::string("[agent]\n"));
  EXPECT_EQ("Config written to C:\\Program Files\\Halvix\\Agent\\agent.conf\n",
            ::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("IO error in winapi call: The service did not respond to the start or control "
            "request in a timely fashion. (os error 1053)",
            outcome.error().chain());
}

// The kept settings hold the service's environment, where a proxy's password may be: an error
// about them, which reaches the console and the event log, never quotes them.
TEST(ServiceSettings, UnreadableKeptSettingsFailTheStepWithoutQuotingThem) {
  FakeManager manager;
  manager.files["C:\\Program Files\\Halvix\\Agent\\agent.conf"] = "mine";
  manager.agent_values["|KeptServiceSettings"] =
      R"({"environment":["HTTPS_PROXY=http://agent:pa55word@proxy:3128)";
  ::testing::internal::CaptureStdout();
  const Result<void> outcome = install_config(manager.platform(), std::nullopt);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("the service settings kept for the upgrade are unreadable: parse error at line 1, "
            "column 62: syntax error while parsing value - invalid string: missing closing quote",
            outcome.error().chain());
  EXPECT_EQ(std::vector<std::string>{}, manager.calls);
}

// A repair or a second run finds the service as an administrator left it: only missing recovery
// actions get the default.
TEST(ServiceSettings, WithoutKeptSettingsTheServicesOwnStayAndOnlyMissingRecoveryIsSet) {
  const std::string conf = "C:\\Program Files\\Halvix\\Agent\\agent.conf";
  {
    FakeManager manager;
    manager.files[conf] = "mine";
    manager.settings.environment = {"NO_PROXY=x"};
    manager.settings.actions = {{1, 30000}};
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(install_config(manager.platform(), std::nullopt).ok());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        (std::vector<std::string>{
            "read settings halvix-agent",
            "write settings halvix-agent env[NO_PROXY=x;] reset 0 actions 1/30000 crash-only"}),
        manager.calls);
  }
  {
    FakeManager manager;
    manager.files[conf] = "mine";
    manager.settings.environment = {"NO_PROXY=x"};
    InstallerProperties proxies;
    proxies.no_proxy = ".corp";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(install_config(manager.platform(), std::nullopt, proxies).ok());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{
                  "read settings halvix-agent",
                  "write settings halvix-agent env[NO_PROXY=.corp;] reset 86400 actions 1/10000 "
                  "1/10000 1/10000 non-crash"}),
              manager.calls);
  }
}

TEST(ServiceSettings, InstallerPropertiesAreReadExactlyAndAbsentOnesAreEmpty) {
  FakeManager manager;
  manager.agent_values["Installer|Name"] = "HQ \"main\" \\";
  manager.agent_values["Installer|TenantId"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  manager.agent_values["Installer|NoProxy"] = ".corp";
  Result<InstallerProperties> read = read_installer_properties(manager.platform());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ("HQ \"main\" \\", read->name);
  EXPECT_EQ("0f8fad5b-d9cb-469f-a165-70867728950e", read->tenant_id);
  EXPECT_EQ("", read->https_proxy);
  EXPECT_EQ("", read->http_proxy);
  EXPECT_EQ(".corp", read->no_proxy);
}

TEST(ServiceSettings, TheInstallersProxiesAreDeletedOnceRead) {
  FakeManager manager;
  manager.agent_values["Installer|Name"] = "branch";
  manager.agent_values["Installer|HttpsProxy"] = "http://agent:pa55word@proxy:3128";
  manager.agent_values["Installer|HttpProxy"] = "http://agent:pa55word@proxy:8080";
  manager.agent_values["Installer|NoProxy"] = ".corp";
  Result<InstallerProperties> read = read_installer_properties(manager.platform());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ("http://agent:pa55word@proxy:3128", read.value().https_proxy);
  EXPECT_EQ("http://agent:pa55word@proxy:8080", read.value().http_proxy);
  EXPECT_EQ((std::vector<std::string>{"delete value Installer|HttpsProxy",
                                      "delete value Installer|HttpProxy"}),
            manager.calls);
  EXPECT_EQ((std::map<std::string, std::string>{{"Installer|Name", "branch"},
                                                {"Installer|NoProxy", ".corp"}}),
            manager.agent_values);
}

// The proxies go into the service's environment, where the agent reads them at start with the
// same rule: one it would refuse there fails the installer's step before anything is written, so
// the installation is rolled back instead of leaving a service that cannot start.
TEST(ServiceSettings, AProxyTheAgentWouldRefuseFailsTheStepBeforeAnythingIsWritten) {
  struct Case {
    std::string https_proxy;
    std::string http_proxy;
    std::string want;
  };
  const Case cases[] = {
      {"ftp://proxy:21", "",
       "HTTPS_PROXY is not a usable proxy: invalid proxy url (ftp://proxy:21): unsupported proxy "
       "scheme `ftp`"},
      {"http://proxy.corp:3128", "http://admin:2024/Secret@127.0.0.1:9",
       "HTTP_PROXY is not a usable proxy: invalid proxy url (http://admin:***@127.0.0.1:9): a "
       "proxy url has no path, query or fragment (percent-encode a `/`, `?`, `#` or `@` in its "
       "user name or password)"},
      {"http://agent:pa55word@proxy.corp:99999", "",
       "HTTPS_PROXY is not a usable proxy: invalid proxy url (http://agent:***@proxy.corp:99999): "
       "Port number was not a decimal number between 0 and 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FakeManager manager;
    InstallerProperties proxies;
    proxies.https_proxy = c.https_proxy;
    proxies.http_proxy = c.http_proxy;
    ::testing::internal::CaptureStdout();
    const Result<void> outcome =
        install_config(manager.platform(), std::string("[agent]\n"), proxies);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(c.want, outcome.error().chain());
    EXPECT_EQ(std::vector<std::string>{}, manager.calls);
    EXPECT_TRUE(manager.files.empty());
  }
  FakeManager manager;
  InstallerProperties proxies;
  proxies.https_proxy = "http://agent:pa55word@proxy.corp:3128";
  proxies.http_proxy = " ";
  ::testing::internal::CaptureStdout();
  const Result<void> outcome =
      install_config(manager.platform(), std::string("[agent]\n"), proxies);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(outcome.ok()) << outcome.error().chain();
}

// The access list that the service's key (its Environment holds the proxies) and the agent's
// key get: read as Windows reads SDDL, it is protected (nothing inherited, so not the Users'
// read access of the Services key) and lets SYSTEM and the Administrators in, nobody else.
TEST(ServiceSettings, TheKeysThatHoldSecretsAreForSystemAndTheAdministratorsAlone) {
  const std::string sddl(platform::kPrivateKeySecurity);
  ASSERT_TRUE(sddl.starts_with("D:"));
  const size_t first_ace = sddl.find('(');
  ASSERT_NE(std::string::npos, first_ace);
  EXPECT_EQ("P", sddl.substr(2, first_ace - 2)) << "the DACL's flags";
  std::vector<std::string> aces;
  for (size_t at = first_ace; at < sddl.size();) {
    ASSERT_EQ('(', sddl[at]) << sddl.substr(at);
    const size_t close = sddl.find(')', at);
    ASSERT_NE(std::string::npos, close);
    aces.push_back(sddl.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  // Allow; container-inherit, so subkeys are the same; KEY_ALL_ACCESS; LocalSystem, then the
  // built-in Administrators group.
  EXPECT_EQ((std::vector<std::string>{"A;CI;KA;;;SY", "A;CI;KA;;;BA"}), aces);
}

TEST(ServiceSettings, ATenantIdIsEmptyOrAUuid) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", ""},
      {"0f8fad5bd9cb469fa16570867728950e", ""},
      {"tenant-1",
       "the tenant id \"tenant-1\" is not a UUID: invalid length: expected 32 characters "
       "(simple), 36 (hyphenated), 38 (braced) or 45 (`urn:uuid:`), found 8"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e\\",
       "the tenant id \"0f8fad5b-d9cb-469f-a165-70867728950e\\\" is not a UUID: invalid length: "
       "expected 32 characters (simple), 36 (hyphenated), 38 (braced) or 45 (`urn:uuid:`), "
       "found 37"},
  };
  for (const auto& [tenant, want] : cases) {
    SCOPED_TRACE(tenant);
    Result<void> checked = check_tenant_id(tenant);
    if (want.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().chain();
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(want, checked.error().chain());
  }
}

TEST(ServiceSettings, AnInstallFailureGoesToTheEventLogAsAnError) {
  FakeManager manager;
  report_install_failure(manager.platform(), Error("the tenant id \"x\" is not a UUID"));
  EXPECT_EQ(std::vector<std::string>{"error|ERROR halvix_agent::windows_service: Installation "
                                     "refused: the tenant id \"x\" is not a UUID"},
            manager.events);
}

TEST(ServiceUninstall, PrintsOnSuccessAndWrapsTheManagersError) {
  FakeManager manager;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(uninstall_service(manager.platform()).ok());
  EXPECT_EQ("Service uninstalled successfully.\n", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{"uninstall halvix-agent",
                                      "remove event source halvix-agent"}),
            manager.calls);
  // The same manager serves the second attempt, so the earlier calls are dropped to leave only
  // those of the failing one.
  manager.calls.clear();
  manager.fail_install = Error("The specified service does not exist. (os error 1060)");
  ::testing::internal::CaptureStdout();
  Result<void> outcome = uninstall_service(manager.platform());
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("Error: IO error in winapi call\n\nCaused by:\n    The specified service does not "
            "exist. (os error 1060)\n",
            outcome.error().report());
  // Without a service of its own, the source is not touched.
  EXPECT_EQ(std::vector<std::string>{"uninstall halvix-agent"}, manager.calls);
}

TEST(ServiceUninstall, AnEventSourceThatCannotBeRemovedIsAWarningAfterTheServiceIsGone) {
  FakeManager manager;
  manager.fail_source = Error("Access is denied. (os error 5)");
  ::testing::internal::CaptureStdout();
  Result<void> outcome = uninstall_service(manager.platform());
  EXPECT_EQ(
      " WARN halvix_agent::windows_service: The event log source halvix-agent was left behind: "
      "IO error in winapi call: Access is denied. (os error 5)\n"
      "Service uninstalled successfully.\n",
      ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ((std::vector<std::string>{"uninstall halvix-agent",
                                      "remove event source halvix-agent"}),
            manager.calls);
}

TEST(ServiceFiles, SitBesideTheExecutable) {
  // Covers backslash and slash separators and a folder name with a space. A bare executable name
  // has no folder to take, so the files are looked up in "./".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"C:\\Halvix Agent\\halvix-agent.exe", "C:\\Halvix Agent\\agent.conf",
       "C:\\Halvix Agent\\agent.conf.example"},
      {"/usr/local/bin/halvix-agent", "/usr/local/bin/agent.conf",
       "/usr/local/bin/agent.conf.example"},
      {"halvix-agent", "./agent.conf", "./agent.conf.example"},
  };
  for (const auto& [exe, conf, example] : cases) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(conf, config_beside(exe));
    EXPECT_EQ(example, example_beside(exe));
  }
}

}  // namespace
}  // namespace agent::service
