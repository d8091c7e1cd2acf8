#include "main/dispatch.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(Dispatch, PicksExactlyOneModeByWholeCaseSensitiveWords) {
  std::string chosen;
  std::vector<std::string> flags_seen;
  Modes modes;
  modes.configure = [&](const std::vector<std::string>& flags) {
    chosen = "configure";
    flags_seen = flags;
    return Result<void>();
  };
  modes.install_service = [&] {
    chosen = "install";
    return Result<void>();
  };
  modes.uninstall_service = [&] {
    chosen = "uninstall";
    return Result<void>();
  };
  modes.run_service_dispatcher = [&] {
    chosen = "run";
    return Result<void>();
  };
  modes.install_config = [&](const std::vector<std::string>& flags) {
    chosen = "install-config";
    flags_seen = flags;
    return Result<void>();
  };
  modes.keep_settings = [&] {
    chosen = "keep-settings";
    return Result<void>();
  };
  modes.console_run = [&] {
    chosen = "console";
    return Result<void>();
  };

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"agent.exe"}, "console"},
      {{}, "console"},
      {{"agent.exe", "configure"}, "configure"},
      {{"agent.exe", "configure", "--name", "x"}, "configure"},
      {{"agent.exe", "service"}, "console"},
      {{"agent.exe", "service", "start"}, "console"},
      {{"agent.exe", "Service", "install"}, "console"},
      {{"agent.exe", "service", "Install"}, "console"},
      {{"agent.exe", "service", "install"}, "install"},
      {{"agent.exe", "service", "install", "extra", "words"}, "install"},
      {{"agent.exe", "service", "uninstall"}, "uninstall"},
      {{"agent.exe", "service", "run"}, "run"},
      {{"agent.exe", "service", "install-config"}, "install-config"},
      {{"agent.exe", "service", "install-config", "--name", "x"}, "install-config"},
      {{"agent.exe", "service", "Install-config"}, "console"},
      {{"agent.exe", "service", "install-config "}, "console"},
      {{"agent.exe", "service", "keep-settings"}, "keep-settings"},
      {{"agent.exe", "service", "keep-settings", "x"}, "keep-settings"},
      {{"agent.exe", "service", "Keep-settings"}, "console"},
      {{"agent.exe", "run"}, "console"},
      {{"agent.exe", "install"}, "console"},
      {{"agent.exe", "--help"}, "console"},
      {{"agent.exe", "configure ", "x"}, "console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    chosen.clear();
    ASSERT_TRUE(dispatch(c.args, modes).ok());
    EXPECT_EQ(c.want, chosen);
  }
  ASSERT_TRUE(dispatch({"agent.exe", "configure", "--name", "x"}, modes).ok());
  EXPECT_EQ((std::vector<std::string>{"--name", "x"}), flags_seen);
  ASSERT_TRUE(dispatch({"agent.exe", "service", "install-config", "--tenant-id", "t"}, modes).ok());
  EXPECT_EQ((std::vector<std::string>{"--tenant-id", "t"}), flags_seen);
}

TEST(Dispatch, InstallConfigLeftEmptyIsTheConsoleRun) {
  Modes modes;
  bool console = false;
  modes.console_run = [&] {
    console = true;
    return Result<void>();
  };
  ASSERT_TRUE(dispatch({"agent", "service", "install-config", "--name", "x"}, modes).ok());
  EXPECT_TRUE(console);
  console = false;
  ASSERT_TRUE(dispatch({"agent", "service", "keep-settings"}, modes).ok());
  EXPECT_TRUE(console);
}

TEST(Dispatch, ExitStatusIsOneForAnErrorAndZeroOtherwise) {
  EXPECT_EQ(0, exit_status(Result<void>()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, exit_status(Result<void>(Error("IO error in winapi call")
                                            .because("The specified service does not exist as "
                                                     "an installed service. (os error 1060)"))));
  // A cause stands under its own heading, indented by four spaces, and the report ends with a line
  // feed.
  EXPECT_EQ(
      "Error: IO error in winapi call\n\nCaused by:\n    The specified service does not exist "
      "as an installed service. (os error 1060)\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace agent
