#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"
#include "core/uuid.h"

namespace agent::identity {

// The longest agent-id file read: the identifier's longest form is 45 characters, and the rest
// of the room is for the white space around it.
inline constexpr size_t kMaxAgentIdBytes = 512;

// Returns the stored identifier, or makes a version 4 one and stores it when nothing exists at
// `path` yet (creating `dir` first; the file is replaced atomically, so a crash never leaves a
// part of it). An existing file is never rewritten, also when it does not parse.
Result<Uuid> load_or_create_agent_id(const std::string& path, const std::string& dir);

// The same over the platform's fixed agent-id path.
Result<Uuid> load_or_create_agent_id();

// A version 4 UUID from the OS's cryptographic source; an Error only when that source fails.
Result<Uuid> make_random_uuid();

}  // namespace agent::identity
