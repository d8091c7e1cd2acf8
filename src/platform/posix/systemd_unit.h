#pragma once

// The systemd unit of the Linux service: one text, written by `service install` on a machine
// without the package and shipped in the package itself, so the two can never differ.

#include <string>
#include <string_view>

#include "platform/service.h"

namespace agent::platform {

// The system user and group the Debian package makes for its unit.
inline constexpr std::string_view kServiceUser = "halvix";
// Read by the unit when it exists: the Debian place for a service's environment (proxies).
inline constexpr std::string_view kEnvironmentFile = "/etc/default/halvix-agent";

// The unit that runs `service` as a hardened system service. It starts only once the
// configuration exists (an unconfigured machine is a quiet skip, not a restart loop), and the
// only place it may write is the identifier's folder under /var/lib, which systemd makes for it.
// With a `user` (the package's, which made it) the agent runs as that user; without one, as
// written by `service install` on a machine without the package, it runs as root and the unit
// says so.
std::string systemd_unit(const ServiceDefinition& service, std::string_view user = {});

}  // namespace agent::platform
