// Black-box tests of the Linux service commands: the built agent runs in a private mount
// namespace where /etc and /var/lib are overlays on a tmpfs, so nothing on the machine changes,
// and where nothing of an agent installed on the machine can be seen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What a second install and an uninstall of nothing report on standard error.
constexpr const char* kFileExists =
    "Error: IO error in winapi call\n\nCaused by:\n    File exists (os error 17)\n";
// Compared whole with a step's saved standard error, so the blank line before "Caused by:" and the
// final line feed are part of the expectation.
constexpr const char* kNoSuchFile =
    "Error: IO error in winapi call\n\nCaused by:\n    No such file or directory (os error 2)\n";

// A shell line writing a configuration whose heartbeat fails fast: port 9 on loopback refuses.
const std::string kWriteConfig =
    "printf '[agent]\\nname = \"linux agent\"\\n"
    "tenant_id = \"2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d\"\\n\\n"
    "[api]\\nendpoint = \"http://127.0.0.1:9\"\\n' >/etc/halvix/agent.conf\n";

// The whole unit `service install` writes, around its ExecStart line.
std::string hardened_unit(const std::string& exec_start) {
  return "[Unit]\n"
         "Description=Halvix Agent\n"
         "Documentation=man:halvix-agent(8)\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "ConditionPathExists=/etc/halvix/agent.conf\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "# Runs as root: this machine has no system user of the package. With the package\n"
         "# installed, its own unit runs the agent as the user halvix (see halvix-agent(8)).\n" +
         exec_start +
         "EnvironmentFile=-/etc/default/halvix-agent\n"
         "Environment=NO_COLOR=1\n"
         "Restart=on-failure\n"
         "RestartSec=10s\n"
         "StateDirectory=halvix\n"
         "UMask=0077\n"
         "ProtectSystem=strict\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateIPC=yes\n"
         "PrivateMounts=yes\n"
         "PrivateUsers=yes\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// What the package's unit printer writes for `executable`.
std::string run_unit_printer(const std::string& executable) {
  // HALVIX_BINARY_DIR is a string literal joined at compile time. The single quotes let both paths
  // hold spaces, but neither path may hold a single quote itself.
  const std::string command = "'" HALVIX_BINARY_DIR "/halvix-systemd-unit' '" + executable + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string text;
  char buffer[4096];
  // Appending exactly `n` bytes matters because the buffer is never terminated; a count of 0 means
  // end of output or a read error and ends the loop.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // pclose() returns a wait status, not an exit code: a printer that exits with 1 shows here as
  // 256. Failures come back as text, so the caller's comparison with the unit fails and prints the
  // reason.
  const int status = ::pclose(pipe);
  return status == 0 ? text : "exit status " + std::to_string(status) + ": " + text;
}

class ServiceCommands : public ::testing::Test {
 protected:
  // The script mounts a tmpfs on this folder, so it has to exist before run_isolated() is called.
  void SetUp() override { fs::create_directories(dir_ / "layers"); }

  // Runs `body` as root in a private mount namespace with /etc and /var/lib writable overlays;
  // $B is the agent, $T the test's folder (outside the overlays). The agent's own folders and
  // the folder of packaged units start empty: a machine where the agent is installed, has run
  // or is running looks to the test like one where it never was.
  int run_isolated(const std::string& body) {
    const std::string script =
        "set -u\n"
        "B='" HALVIX_AGENT_BINARY "'\nT='" +
        dir_.string() +
        "'\n"
        "L=$T/layers\n"
        "mount -t tmpfs tmpfs \"$L\" || exit 90\n"
        "mkdir -p $L/eu $L/ew $L/vu $L/vw\n"
        "mount -t overlay overlay -o lowerdir=/etc,upperdir=$L/eu,workdir=$L/ew /etc || exit 91\n"
        "mount -t overlay overlay -o lowerdir=/var/lib,upperdir=$L/vu,workdir=$L/vw /var/lib "
        "|| exit 92\n"
        "mount -t tmpfs tmpfs /etc/systemd/system || exit 93\n"
        "mkdir -p /etc/halvix /var/lib/halvix || exit 95\n"
        "mount -t tmpfs tmpfs /etc/halvix || exit 96\n"
        "mount -t tmpfs tmpfs /var/lib/halvix || exit 97\n"
        "mount -t tmpfs tmpfs /lib/systemd/system || exit 98\n" +
        body;
    std::ofstream(dir_ / "script.sh") << script;
    const std::string command = "unshare --mount --propagation private bash '" +
                                (dir_ / "script.sh").string() + "' >'" +
                                (dir_ / "script.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Binary mode keeps carriage returns as they are. A file that can't be opened reads as an empty
  // string, just like an empty file.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The exit status, standard output and standard error a script step `n` saved as $T/rcN,
  // $T/oN and $T/eN.
  void expect_step(const std::string& n, const std::string& rc, const std::string& out,
                   const std::string& err) {
    // These are EXPECTs, so all three differences are reported together, each with the step's
    // number. `rc` needs the line feed that echo adds, as in "0\n".
    SCOPED_TRACE("step " + n);
    EXPECT_EQ(rc, read("rc" + n));
    EXPECT_EQ(out, read("o" + n));
    EXPECT_EQ(err, read("e" + n));
  }

  // Shell lines that start a listener on systemd's notification socket at `socket` and wait
  // until it listens. It writes each message to $T/notified, a copy of the agent's log ($T/out)
  // as it was when READY=1 came to $T/out-at-ready, and ends after STOPPING=1; $N is its pid.
  static std::string notify_listener(const std::string& socket) {
    return "python3 -c '\n"
           "import shutil, socket, sys\n"
           "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
           "s.bind(sys.argv[1]); open(sys.argv[1] + \".ready\", \"w\").close()\n"
           "s.settimeout(20)\n"
           "with open(sys.argv[2] + \"/notified\", \"w\") as out:\n"
           "    while True:\n"
           "        message = s.recv(256).decode()\n"
           "        if message == \"READY=1\":\n"
           "            shutil.copyfile(sys.argv[2] + \"/out\", sys.argv[2] + \"/out-at-ready\")\n"
           "        out.write(message + \"\\n\"); out.flush()\n"
           "        if message == \"STOPPING=1\": break\n"
           "' '" +
           socket +
           "' $T &\n"
           "N=$!\n"
           "for i in $(seq 100); do [ -e '" +
           socket + ".ready' ] && break; sleep 0.05; done\n";
  }

  // Must stay above `dir_`: members are initialized in declaration order, and `dir_` is copied
  // from this one's path.
  agent::testing::TempDir temp_{"service"};
  const fs::path dir_ = temp_.path();
};

TEST_F(ServiceCommands, InstallWritesAndEnablesTheUnitOnceAndUninstallRemovesIt) {
  ASSERT_EQ(0, run_isolated(
                   "cd /\n"
                   "\"$B\" service install extra words >$T/o1 2>$T/e1; echo $? >$T/rc1\n"
                   "cp /etc/systemd/system/halvix-agent.service $T/unit\n"
                   "readlink /etc/systemd/system/multi-user.target.wants/halvix-agent.service "
                   ">$T/link\n"
                   "echo changed >>/etc/systemd/system/halvix-agent.service\n"
                   "\"$B\" service install >$T/o2 2>$T/e2; echo $? >$T/rc2\n"
                   "tail -n 1 /etc/systemd/system/halvix-agent.service >$T/kept\n"
                   "\"$B\" service uninstall >$T/o3 2>$T/e3; echo $? >$T/rc3\n"
                   "ls -A /etc/systemd/system /etc/systemd/system/multi-user.target.wants "
                   ">$T/left\n"
                   "\"$B\" service uninstall >$T/o4 2>$T/e4; echo $? >$T/rc4\n"))
      << read("script.log");
  expect_step("1", "0\n", "Service installed successfully.\n", "");
  const std::string binary = fs::canonical(HALVIX_AGENT_BINARY).string();
  EXPECT_EQ(hardened_unit("ExecStart=" + binary + " service run\n"), read("unit"));
  // The text the package ships comes from the same code, run as the package's user.
  std::string packaged = read("unit");
  const std::string root_note =
      "# Runs as root: this machine has no system user of the package. With the package\n"
      "# installed, its own unit runs the agent as the user halvix (see halvix-agent(8)).\n";
  packaged.replace(packaged.find(root_note), root_note.size(), "User=halvix\nGroup=halvix\n");
  EXPECT_EQ(packaged, run_unit_printer(binary));
  EXPECT_EQ("/etc/systemd/system/halvix-agent.service\n", read("link"));

  expect_step("2", "1\n", "", kFileExists);
  EXPECT_EQ("changed\n", read("kept"));

  EXPECT_EQ("0\n", read("rc3"));
  EXPECT_EQ("Service uninstalled successfully.\n", read("o3"));
  EXPECT_EQ("/etc/systemd/system:\nmulti-user.target.wants\n\n"
            "/etc/systemd/system/multi-user.target.wants:\n",
            read("left"));

  expect_step("4", "1\n", "", kNoSuchFile);
}

// With the package's unit in place, install enables that unit instead of writing a second one,
// and uninstall takes back only the enabling link.
TEST_F(ServiceCommands, OnAPackagedSystemInstallEnablesThePackagedUnitAndUninstallDisablesIt) {
  // The overlays don't cover /lib, so this tmpfs stands in for the packaged units and keeps the
  // write off the machine. Step 5 starts after the link has been removed, so a link found then
  // could come only from that install.
  ASSERT_EQ(0, run_isolated(
                   "mount -t tmpfs tmpfs /lib/systemd/system || exit 94\n"
                   "echo packaged >/lib/systemd/system/halvix-agent.service\n"
                   "cd /\n"
                   "\"$B\" service install >$T/o1 2>$T/e1; echo $? >$T/rc1\n"
                   "readlink /etc/systemd/system/multi-user.target.wants/halvix-agent.service "
                   ">$T/link\n"
                   "ls -A /etc/systemd/system >$T/units\n"
                   "\"$B\" service install >$T/o2 2>$T/e2; echo $? >$T/rc2\n"
                   "\"$B\" service uninstall >$T/o3 2>$T/e3; echo $? >$T/rc3\n"
                   "ls -A /etc/systemd/system/multi-user.target.wants >$T/left\n"
                   "cat /lib/systemd/system/halvix-agent.service >$T/packaged\n"
                   "\"$B\" service uninstall >$T/o4 2>$T/e4; echo $? >$T/rc4\n"
                   // A unit written before the package came is the one installed.
                   "echo ours >/etc/systemd/system/halvix-agent.service\n"
                   "\"$B\" service install >$T/o5 2>$T/e5; echo $? >$T/rc5\n"
                   "ls -A /etc/systemd/system/multi-user.target.wants >$T/links5\n"
                   "\"$B\" service uninstall >$T/o6 2>$T/e6; echo $? >$T/rc6\n"
                   "ls -A /etc/systemd/system >$T/left6\n"))
      << read("script.log");
  expect_step("1", "0\n", "Service installed successfully.\n", "");
  // The link leads to the packaged unit, and the wants folder is the sole entry under
  // /etc/systemd/system, so no second unit was written.
  EXPECT_EQ("/lib/systemd/system/halvix-agent.service\n", read("link"));
  EXPECT_EQ("multi-user.target.wants\n", read("units"));

  expect_step("2", "1\n", "", kFileExists);

  expect_step("3", "0\n", "Service uninstalled successfully.\n", "");
  EXPECT_EQ("", read("left"));
  EXPECT_EQ("packaged\n", read("packaged"));

  expect_step("4", "1\n", "", kNoSuchFile);

  // A unit under /etc makes install fail as a repeat even with no enabling link, and none is
  // added.
  expect_step("5", "1\n", "", kFileExists);
  EXPECT_EQ("", read("links5"));

  // Here uninstall deletes the unit file under /etc and succeeds although there was no link to
  // remove.
  EXPECT_EQ("0\n", read("rc6"));
  EXPECT_EQ("Service uninstalled successfully.\n", read("o6"));
  EXPECT_EQ("multi-user.target.wants\n", read("left6"));
}

TEST_F(ServiceCommands, InstallHandsTheExampleOverReadableByRootOnly) {
  ASSERT_EQ(0, run_isolated("umask 022\n"
                            "mkdir $T/bin\n"
                            "cp \"$B\" $T/bin/halvix-agent\n"
                            "printf 'example\\r\\nbytes\\n' >$T/bin/agent.conf.example\n"
                            "$T/bin/halvix-agent service install >$T/o 2>$T/e; echo $? >$T/rc\n"
                            "stat -c '%a %U' $T/bin/agent.conf >$T/mode\n"
                            "cp $T/bin/agent.conf $T/copy\n"))
      << read("script.log");
  EXPECT_EQ("0\n", read("rc"));
  EXPECT_EQ("Config created at " + (dir_ / "bin" / "agent.conf").string() +
                " - edit before starting the service.\nService installed successfully.\n",
            read("o"));
  EXPECT_EQ("", read("e"));
  EXPECT_EQ("600 root\n", read("mode"));
  EXPECT_EQ("example\r\nbytes\n", read("copy"));
}

TEST_F(ServiceCommands, ServiceRunStopsCleanlyOnSigtermAndTellsSystemd) {
  // The heartbeat fails fast and the loop goes on.
  const std::string notify = (dir_ / "notify.sock").string();
  ASSERT_EQ(
      0, run_isolated(
             "mkdir -p /etc/halvix\n" + kWriteConfig + notify_listener(notify) +
             "cd /tmp\n"
             "NO_COLOR=1 NOTIFY_SOCKET='" +
             notify +
             "' \"$B\" service run >$T/out 2>$T/err &\n"
             "A=$!\n"
             "for i in $(seq 200); do grep -q '^STATUS=' $T/notified && break; sleep 0.05; done\n"
             "kill -TERM $A\n"
             "wait $A; echo $? >$T/rc\n"
             "wait $N\n"
             "ls /var/lib/halvix >$T/ids\n"))
      << read("script.log");
  EXPECT_EQ("0\n", read("rc"));
  EXPECT_EQ("", read("err"));
  const std::string out = read("out");
  EXPECT_NE(std::string::npos, out.find(" INFO halvix_agent: Agent starting\n")) << out;
  EXPECT_NE(std::string::npos, out.find("ERROR halvix_agent: Heartbeat failed: ")) << out;
  const std::string last = " INFO halvix_agent: Shutdown signal received, stopping agent\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(last, out.substr(out.size() - last.size())) << out;
  // After the heartbeat, what it came to, for `systemctl status`: the time is UTC and so not
  // this machine's to decide; only its form is checked.
  const std::string notified = read("notified");
  EXPECT_TRUE(
      std::regex_match(notified, std::regex("READY=1\nSTATUS=No cycle yet; heartbeat "
                                            "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                            "UTC failed\nSTOPPING=1\n")))
      << notified;
  EXPECT_EQ("agent-id\n", read("ids"));
  // Ready only once the configuration, the identity and the client are in place.
  const std::string at_ready = read("out-at-ready");
  const std::string id_line = " INFO halvix_agent: Agent ID: ";
  EXPECT_NE(std::string::npos, at_ready.find("\n" + id_line)) << at_ready;
}

TEST_F(ServiceCommands, ServiceRunThatFailsToStartExitsWithOneAndIsNeverReady) {
  struct Case {
    std::string name;
    std::string arrange;  // shell lines
    std::string want_last_line;
  };
  const Case cases[] = {
      {"a configuration that does not parse", "printf '[agent\\n' >/etc/halvix/agent.conf\n",
       "ERROR halvix_agent::windows_service: Service error: Failed to parse config file: "
       "/etc/halvix/agent.conf: Error while parsing table header: expected ']', saw '\\n' at "
       "line 1, column 7"},
      {"an identifier that cannot be read", kWriteConfig + "mkdir -p /var/lib/halvix/agent-id\n",
       "ERROR halvix_agent::windows_service: Service error: Failed to read agent ID from "
       "/var/lib/halvix/agent-id: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string notify = (dir_ / "notify.sock").string();
    fs::remove(notify);
    fs::remove(dir_ / "notify.sock.ready");
    ASSERT_EQ(0, run_isolated("mkdir -p /etc/halvix\n" + c.arrange + notify_listener(notify) +
                              "cd /tmp\n"
                              "NO_COLOR=1 NOTIFY_SOCKET='" +
                              notify +
                              "' timeout 60 \"$B\" service run >$T/out 2>$T/err\n"
                              "echo $? >$T/rc\n"
                              "wait $N\n"))
        << read("script.log");
    EXPECT_EQ("1\n", read("rc"));
    EXPECT_EQ("", read("err"));
    const std::string out = read("out");
    EXPECT_EQ(0u, out.find(" INFO halvix_agent: Agent starting\n")) << out;
    const std::string last = c.want_last_line + "\n";
    ASSERT_GE(out.size(), last.size()) << out;
    EXPECT_EQ(last, out.substr(out.size() - last.size())) << out;
    EXPECT_EQ("STOPPING=1\n", read("notified"));
  }
}

}  // namespace
