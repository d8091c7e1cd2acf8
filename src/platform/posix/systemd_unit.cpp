#include "platform/posix/systemd_unit.h"

#include "platform/service_command_line.h"
#include "platform/system.h"

namespace agent::platform {
namespace {

// ProtectHome=yes hides the home folders from the service, the executable's own included; a
// binary installed under one can still run, with the home folders read-only.
std::string_view protect_home(std::string_view executable) {
  for (std::string_view home : {"/home/", "/root/", "/run/user/"}) {
    if (executable.substr(0, home.size()) == home) return "read-only";
  }
  return "yes";
}

}  // namespace

std::string systemd_unit(const ServiceDefinition& service, std::string_view user) {
  // StateDirectory= names a folder under /var/lib.
  const std::string state_name = agent_id_dir().substr(std::string_view("/var/lib/").size());
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + service.display_name + "\n";
  unit += "Documentation=man:halvix-agent(8)\n";
  unit += "After=network-online.target\n";
  unit += "Wants=network-online.target\n";
  unit += "ConditionPathExists=" + configure_target() + "\n";
  unit += "\n";
  unit += "[Service]\n";
  unit += "Type=notify\n";
  if (user.empty()) {
    unit += "# Runs as root: this machine has no system user of the package. With the package\n";
    unit += "# installed, its own unit runs the agent as the user " + std::string(kServiceUser) +
            " (see halvix-agent(8)).\n";
  } else {
    // The configuration is root's, readable by this group (the folder's set-group-ID bit gives
    // it to every new file there); the identifier's folder is this user's (StateDirectory).
    unit += "User=" + std::string(user) + "\n";
    unit += "Group=" + std::string(user) + "\n";
  }
  unit += "ExecStart=" + systemd_command_line(service.executable, service.arguments) + "\n";
  // Proxy settings and the like, kept by the package across upgrades; optional.
  unit += "EnvironmentFile=-" + std::string(kEnvironmentFile) + "\n";
  // The journal stores a line with escape sequences as bytes, which neither `journalctl -g`
  // nor a JSON reader of the journal sees as text.
  unit += "Environment=NO_COLOR=1\n";
  unit += "Restart=on-failure\n";
  unit += "RestartSec=10s\n";
  // The agent reads its configuration and the network and writes only its identifier: every
  // other right it has as a root service is taken away here.
  unit += "StateDirectory=" + state_name + "\n";
  unit += "UMask=0077\n";
  unit += "ProtectSystem=strict\n";
  unit += "ProtectHome=" + std::string(protect_home(service.executable)) + "\n";
  unit += "PrivateTmp=yes\n";
  unit += "PrivateDevices=yes\n";
  unit += "PrivateIPC=yes\n";
  unit += "PrivateMounts=yes\n";
  unit += "PrivateUsers=yes\n";
  unit += "NoNewPrivileges=yes\n";
  unit += "CapabilityBoundingSet=\n";
  // AF_UNIX for the notification socket and the journal.
  unit += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  // No address filter: the agent resolves names itself, and a machine's resolver may be
  // link-local (a cloud's at 169.254.169.254, a router's fe80:: one), as may a proxy.
  unit += "RestrictNamespaces=yes\n";
  unit += "RestrictRealtime=yes\n";
  unit += "RestrictSUIDSGID=yes\n";
  unit += "LockPersonality=yes\n";
  unit += "MemoryDenyWriteExecute=yes\n";
  unit += "RemoveIPC=yes\n";
  unit += "SystemCallArchitectures=native\n";
  unit += "SystemCallFilter=@system-service\n";
  unit += "SystemCallFilter=~@privileged @resources\n";
  unit += "ProtectKernelTunables=yes\n";
  unit += "ProtectKernelModules=yes\n";
  unit += "ProtectKernelLogs=yes\n";
  unit += "ProtectClock=yes\n";
  unit += "ProtectHostname=yes\n";
  unit += "ProtectControlGroups=yes\n";
  unit += "ProtectProc=invisible\n";
  unit += "ProcSubset=pid\n";
  unit += "\n";
  unit += "[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

}  // namespace agent::platform
