#include "platform/service_settings.h"

#include <cerrno>

#include "platform/posix/fd.h"

namespace agent::platform {
namespace {

using posix::os_error;

}  // namespace

// The unit holds the recovery (Restart=) and /etc/default/halvix-agent the environment.
Result<ServiceSettings> read_service_settings(const std::string& /*name*/) {
  return ServiceSettings{};
}

Result<bool> write_service_settings(const std::string& /*name*/,
                                    const ServiceSettings& /*settings*/) {
  return true;
}

Result<void> start_service(const std::string& /*name*/) { return os_error(ENOTSUP); }

}  // namespace agent::platform
