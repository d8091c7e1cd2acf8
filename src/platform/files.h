#pragma once

// Files and folders. Paths are UTF-8 text.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent::platform {

// True when something exists at `path` (its attributes can be read, links followed); a
// directory counts.
bool path_exists(const std::string& path);

// The whole regular file at `path` (links followed), when it holds at most `max_bytes`. Nothing
// else is read and nothing waits: a FIFO, device or socket is refused with kNotRegularFile before
// it is opened for reading, a longer file with too_large_text(max_bytes), a directory and every
// other failure with the OS error text (see os_error_text), each as the Error's one message.
Result<std::string> read_file(const std::string& path, size_t max_bytes);
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline std::string too_large_text(size_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Creates `dir` and its missing parents; an existing directory is success.
Result<void> create_directories(const std::string& dir);

// Replaces `path` with exactly `bytes`: written to a temporary file in the same directory,
// flushed to disk, then renamed over the target, so readers see the old or the new content,
// never a part. `private_to_admins` restricts the new file to the administrators (mode 0600; on
// Linux 0640 in a folder with the set-group-ID bit, whose group, the service's, may read it).
Result<void> replace_file(const std::string& path, std::string_view bytes,
                          bool private_to_admins = false);

// Copies `from` to a new file `to`, returning how many bytes of the file's data were copied. The
// new file is made with its final permissions before any byte is written: with
// `private_to_admins`, the same as replace_file's (Windows: a protected DACL of SYSTEM and
// Administrators; Linux: mode 0600), so a copy of secrets is never readable by others, not even
// briefly. A file that appeared at `to` meanwhile is a failure and is left as it was; a copy
// that fails half-way is removed.
Result<uint64_t> copy_file_with_progress(const std::string& from, const std::string& to,
                                         bool private_to_admins);

}  // namespace agent::platform
