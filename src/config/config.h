#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"

namespace agent::config {

struct AgentConfig {
  std::string name;
  Uuid tenant_id;
};

struct ApiConfig {
  std::string endpoint;  // used exactly as written, trailing slash and all
};

struct ScheduleConfig {
  uint64_t heartbeat_interval_seconds = 60;
  uint64_t collection_interval_seconds = 3600;
};

struct SnipeITCollectorConfig {
  std::string url;
  std::string api_token;  // secret
  std::string instance = "default";
};

struct ProxmoxCollectorConfig {
  std::string url;
  std::string token_id;
  std::string token_secret;  // secret
  std::string instance = "default";
};

struct VMwareCollectorConfig {
  std::string url;
  std::string username;
  std::string password;  // secret
  std::string instance = "default";
};

// A present section enables its collector; there is no other switch.
struct CollectorsConfig {
  std::optional<SnipeITCollectorConfig> snipeit;
  std::optional<VMwareCollectorConfig> vmware;
  std::optional<ProxmoxCollectorConfig> proxmox;
};

struct Config {
  AgentConfig agent;
  ApiConfig api;
  ScheduleConfig schedule;
  CollectorsConfig collectors;
};

// The longest period a timer accepts: one year. Longer ones (and 0) are refused at load time.
inline constexpr uint64_t kMaxIntervalSeconds = 31'536'000;

// The longest configuration file read. The real one is a few hundred bytes; the bound keeps a
// mistaken path (a link to a device, a huge file) from taking the machine's memory.
inline constexpr size_t kMaxConfigBytes = 1 << 20;

// Parses a whole document (already known to be UTF-8; a leading byte-order mark is skipped).
// The Error names what is wrong and where: the line and column, or the missing key and its table.
Result<Config> parse_config(std::string_view text);

struct LoadedConfig {
  Config config;
  std::string path;  // the candidate exactly as written in the search list
};

// Reads and parses the first candidate that exists, with the contexts
// "Failed to read config file: {path}" and "Failed to parse config file: {path}".
// Returns nothing when no candidate exists (the caller warns and ends the process).
std::optional<Result<LoadedConfig>> load_config_from(const std::vector<std::string>& candidates);

// The agent's loader over `candidates`. When none exists it logs
// "No config file found, expected at {first candidate}" and ends the process with status 1.
Result<LoadedConfig> load_config(const std::vector<std::string>& candidates);
// The same over the fixed search list.
Result<LoadedConfig> load_config();

}  // namespace agent::config
