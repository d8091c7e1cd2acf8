#include "platform/agent_values.h"

#include <cerrno>

#include "platform/posix/fd.h"

namespace agent::platform {
namespace {

using posix::os_error;

}  // namespace

// Linux has no such store: there is never a value to read, nor one to write.
Result<std::optional<std::string>> read_agent_value(const std::string& /*key*/,
                                                    const std::string& /*value*/) {
  return std::optional<std::string>();
}

Result<void> write_agent_value(const std::string& /*key*/, const std::string& /*value*/,
                               std::string_view /*text*/) {
  return os_error(ENOTSUP);
}

Result<void> delete_agent_value(const std::string& /*key*/, const std::string& /*value*/) {
  return {};
}

}  // namespace agent::platform
