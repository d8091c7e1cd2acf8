#include "config/config.h"

#include <exception>
#include "config/toml.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"

namespace agent::config {
namespace {

// A table of the document together with its dotted name, which every message about one of its
// keys carries so that the reader knows where to look.
struct Table {
  const toml::table* node;
  std::string name;  // empty for the document itself
};

std::string where(const Table& table) {
  if (table.name.empty()) return "at the top level";
  return "in table `" + table.name + "`";
}

std::string position(const toml::source_region& source) {
  if (source.begin.line == 0) return "";
  return " at line " + std::to_string(source.begin.line) + ", column " +
         std::to_string(source.begin.column);
}

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

Error wrong_type(const Table& table, std::string_view key, std::string_view expected,
                 const toml::node& found) {
  return Error("wrong type for key `" + std::string(key) + "` " + where(table) + ": expected " +
               std::string(expected) + ", found " + std::string(type_name(found.type())) +
               position(found.source()));
}

Error invalid_value(const Table& table, std::string_view key, std::string_view expected,
                    std::string_view found, const toml::node& node) {
  return Error("invalid value for key `" + std::string(key) + "` " + where(table) + ": expected " +
               std::string(expected) + ", found " + std::string(found) + position(node.source()));
}

Error missing_key(const Table& table, std::string_view key) {
  if (table.name.empty()) return Error("missing table `" + std::string(key) + "`");
  return Error("missing key `" + std::string(key) + "` " + where(table));
}

enum class Need { kRequired, kOptional };

// Each reader below leaves `out` as it was (its default) when an optional key is absent.

Result<void> read_text(const Table& table, std::string_view key, Need need, std::string& out) {
  const toml::node* node = table.node->get(key);
  if (node == nullptr) {
    if (need == Need::kRequired) return missing_key(table, key);
    return {};
  }
  const toml::value<std::string>* text = node->as_string();
  if (text == nullptr) return wrong_type(table, key, "a string", *node);
  out = text->get();
  return {};
}

// A count is a TOML integer that is not negative; unsigned 64 bits hold every such value.
Result<void> read_count(const Table& table, std::string_view key, uint64_t& out) {
  const toml::node* node = table.node->get(key);
  if (node == nullptr) return {};
  const toml::value<int64_t>* integer = node->as_integer();
  if (integer == nullptr) return wrong_type(table, key, "a non-negative integer", *node);
  if (integer->get() < 0) {
    return invalid_value(table, key, "a non-negative integer", std::to_string(integer->get()),
                         *node);
  }
  out = static_cast<uint64_t>(integer->get());
  return {};
}

// A timer cannot run with a period of 0, and a period past a year only risks overflowing the
// clock arithmetic; both are refused here rather than when the timer is built.
Result<void> read_interval(const Table& table, std::string_view key, uint64_t& out) {
  const toml::node* node = table.node->get(key);
  if (node == nullptr) return {};
  uint64_t seconds = 0;
  Result<void> read = read_count(table, key, seconds);
  if (!read.ok()) return read;
  if (seconds < 1 || seconds > kMaxIntervalSeconds) {
    return invalid_value(table, key, "1 to " + std::to_string(kMaxIntervalSeconds) + " seconds",
                         std::to_string(seconds), *node);
  }
  out = seconds;
  return {};
}

Result<void> read_uuid(const Table& table, std::string_view key, Uuid& out) {
  const toml::node* node = table.node->get(key);
  if (node == nullptr) return missing_key(table, key);
  const toml::value<std::string>* text = node->as_string();
  if (text == nullptr) return wrong_type(table, key, "a string holding a UUID", *node);
  Result<Uuid> uuid = parse_uuid(text->get());
  if (!uuid.ok()) {
    return Error("invalid UUID for key `" + std::string(key) + "` " + where(table) +
                 position(node->source()))
        .because(uuid.error());
  }
  out = uuid.value();
  return {};
}

// The sub-table `key` of `parent`, or nothing when it is absent.
Result<std::optional<Table>> read_table(const Table& parent, std::string_view key, Need need) {
  const toml::node* node = parent.node->get(key);
  if (node == nullptr) {
    if (need == Need::kRequired) return missing_key(parent, key);
    return std::optional<Table>();
  }
  const toml::table* table = node->as_table();
  if (table == nullptr) return wrong_type(parent, key, "a table", *node);
  std::string name = parent.name.empty() ? std::string(key) : parent.name + "." + std::string(key);
  return std::optional<Table>(Table{table, std::move(name)});
}

// Runs each step in order and stops at the first failure.
template <typename... Steps>
Result<void> all_of(Steps&&... steps) {
  Result<void> result;
  ((result.ok() ? (void)(result = steps()) : (void)0), ...);
  return result;
}

Result<void> read_agent(const Table& table, AgentConfig& out) {
  return all_of([&] { return read_text(table, "name", Need::kRequired, out.name); },
                [&] { return read_uuid(table, "tenant_id", out.tenant_id); });
}

Result<void> read_api(const Table& table, ApiConfig& out) {
  return read_text(table, "endpoint", Need::kRequired, out.endpoint);
}

Result<void> read_schedule(const Table& table, ScheduleConfig& out) {
  return all_of(
      [&] {
        return read_interval(table, "heartbeat_interval_seconds", out.heartbeat_interval_seconds);
      },
      [&] {
        return read_interval(table, "collection_interval_seconds", out.collection_interval_seconds);
      });
}

Result<void> read_collector(const Table& table, SnipeITCollectorConfig& out) {
  return all_of([&] { return read_text(table, "url", Need::kRequired, out.url); },
                [&] { return read_text(table, "api_token", Need::kRequired, out.api_token); },
                [&] { return read_text(table, "instance", Need::kOptional, out.instance); });
}

Result<void> read_collector(const Table& table, ProxmoxCollectorConfig& out) {
  return all_of([&] { return read_text(table, "url", Need::kRequired, out.url); },
                [&] { return read_text(table, "token_id", Need::kRequired, out.token_id); },
                [&] { return read_text(table, "token_secret", Need::kRequired, out.token_secret); },
                [&] { return read_text(table, "instance", Need::kOptional, out.instance); });
}

Result<void> read_collector(const Table& table, VMwareCollectorConfig& out) {
  return all_of([&] { return read_text(table, "url", Need::kRequired, out.url); },
                [&] { return read_text(table, "username", Need::kRequired, out.username); },
                [&] { return read_text(table, "password", Need::kRequired, out.password); },
                [&] { return read_text(table, "instance", Need::kOptional, out.instance); });
}

// Fills `out` from the sub-table `key` when it is present; an absent one leaves it empty.
template <typename Collector>
Result<void> read_optional_collector(const Table& parent, std::string_view key,
                                     std::optional<Collector>& out) {
  Result<std::optional<Table>> table = read_table(parent, key, Need::kOptional);
  if (!table.ok()) return std::move(table.error());
  if (!table.value()) return {};
  Collector collector;
  Result<void> read = read_collector(*table.value(), collector);
  if (!read.ok()) return read;
  out = std::move(collector);
  return {};
}

Result<void> read_collectors(const Table& table, CollectorsConfig& out) {
  return all_of([&] { return read_optional_collector(table, "snipeit", out.snipeit); },
                [&] { return read_optional_collector(table, "vmware", out.vmware); },
                [&] { return read_optional_collector(table, "proxmox", out.proxmox); });
}

// Reads the sub-table `key` with `reader`; an absent optional one keeps the defaults.
template <typename Section, typename Reader>
Result<void> read_section(const Table& root, std::string_view key, Need need, Section& out,
                          Reader reader) {
  Result<std::optional<Table>> table = read_table(root, key, need);
  if (!table.ok()) return std::move(table.error());
  if (!table.value()) return {};
  return reader(*table.value(), out);
}

Result<Config> read_document(const toml::table& document) {
  const Table root{&document, ""};
  Config config;
  Result<void> read = all_of(
      [&] { return read_section(root, "agent", Need::kRequired, config.agent, read_agent); },
      [&] { return read_section(root, "api", Need::kRequired, config.api, read_api); },
      [&] {
        return read_section(root, "schedule", Need::kOptional, config.schedule, read_schedule);
      },
      [&] {
        return read_section(root, "collectors", Need::kOptional, config.collectors,
                            read_collectors);
      });
  if (!read.ok()) return std::move(read.error());
  return config;
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
  toml::table document;
  // toml++ skips one leading byte-order mark itself.
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Error(std::string(e.description()) + position(e.source()));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return read_document(document);
}

std::optional<Result<LoadedConfig>> load_config_from(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (!platform::path_exists(path)) continue;
    Result<std::string> bytes = platform::read_file(path, kMaxConfigBytes);
    if (!bytes.ok()) return Error("Failed to read config file: " + path).because(bytes.error());
    if (!text::is_valid_utf8(bytes.value())) {
      return Error("Failed to read config file: " + path).because(std::string(text::kNotUtf8));
    }
    Result<Config> config = parse_config(bytes.value());
    if (!config.ok()) return Error("Failed to parse config file: " + path).because(config.error());
    return Result<LoadedConfig>(LoadedConfig{std::move(config).value(), path});
  }
  return std::nullopt;
}

Result<LoadedConfig> load_config() { return load_config(platform::config_candidates()); }

Result<LoadedConfig> load_config(const std::vector<std::string>& candidates) {
  std::optional<Result<LoadedConfig>> loaded = load_config_from(candidates);
  if (loaded) return std::move(*loaded);
  log::warn(log::kMain, "No config file found, expected at " +
                            (candidates.empty() ? std::string() : candidates.front()));
  platform::exit_process(1);
}

}  // namespace agent::config
