// PLACEHOLDER: replaced by the configuration module.
#include "config/config.h"
namespace agent::config {
Result<Config> parse_config(std::string_view) { return Error("not built yet"); }
std::optional<Result<LoadedConfig>> load_config_from(const std::vector<std::string>&) { return std::nullopt; }
Result<LoadedConfig> load_config() { return Error("not built yet"); }
}
