#include "identity/agent_id.h"

#include <array>
#include <cstdint>

#include "core/log.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace agent::identity {
namespace {

Result<Uuid> read_agent_id(const std::string& path) {
  Result<std::string> bytes = platform::read_file(path, kMaxAgentIdBytes);
  if (!bytes.ok()) return Error("Failed to read agent ID from " + path).because(bytes.error());
  if (!text::is_valid_utf8(bytes.value())) {
    return Error("Failed to read agent ID from " + path).because(std::string(text::kNotUtf8));
  }
  Result<Uuid> id = parse_uuid(text::trim_unicode_whitespace(bytes.value()));
  if (!id.ok()) return Error("Agent ID file contains invalid UUID").because(id.error());
  return id;
}

Result<Uuid> create_agent_id(const std::string& path, const std::string& dir) {
  Result<Uuid> id = make_random_uuid();
  if (!id.ok()) return Error("Failed to generate agent ID").because(id.error());
  Result<void> created = platform::create_directories(dir);
  if (!created.ok()) return Error("Failed to create directory " + dir).because(created.error());
  const std::string text = id->to_string();
  // Written through a temporary file and a rename: a crash or a full disk half-way must not
  // leave a truncated file, which would stop every later start (an existing file is never
  // rewritten).
  Result<void> written = platform::replace_file(path, text);
  if (!written.ok()) return Error("Failed to write agent ID to " + path).because(written.error());
  log::info(log::kIdentity, "Generated new agent ID: " + text);
  return id;
}

}  // namespace

Result<Uuid> load_or_create_agent_id(const std::string& path, const std::string& dir) {
  if (platform::path_exists(path)) return read_agent_id(path);
  return create_agent_id(path, dir);
}

Result<Uuid> make_random_uuid() {
  std::array<uint8_t, 16> random{};
  Result<void> filled = platform::random_bytes(random);
  if (!filled.ok()) return std::move(filled.error());
  return make_uuid_v4(random);
}

Result<Uuid> load_or_create_agent_id() {
  return load_or_create_agent_id(platform::agent_id_path(), platform::agent_id_dir());
}

}  // namespace agent::identity
