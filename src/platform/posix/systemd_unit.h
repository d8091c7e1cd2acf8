#pragma once

// The systemd unit of the Linux service: one text, written by `service install` on a machine
// without the package and shipped in the package itself, so the two can never differ.

#include <string>

#include "platform/platform.h"

namespace agent::platform {

// The unit that runs `service` as a hardened system service. It starts only once the
// configuration exists (an unconfigured machine is a quiet skip, not a restart loop), and the
// only place it may write is the identifier's folder under /var/lib, which systemd makes for it.
std::string systemd_unit(const ServiceDefinition& service);

}  // namespace agent::platform
