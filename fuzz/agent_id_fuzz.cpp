// The agent-id file's content, read through the identity module itself from a real file: any
// bytes give the id or an Error, the file is never rewritten, and a loaded id is exactly what
// the trimmed text parses to.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/uuid.h"
#include "fuzz_check.h"
#include "identity/agent_id.h"

namespace {

// One private directory for the whole run, removed when the process ends normally.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvix-fuzz-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    file = dir + "/agent-id";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  std::string file;
};

std::string read_back(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(scratch.file, std::ios::binary | std::ios::trunc) << bytes;

  agent::Result<agent::Uuid> id =
      agent::identity::load_or_create_agent_id(scratch.file, scratch.dir);
  FUZZ_CHECK(read_back(scratch.file) == bytes, "an existing file is never rewritten");
  const bool utf8 = agent::text::is_valid_utf8(bytes);
  if (!id.ok()) {
    FUZZ_CHECK(!id.error().chain().empty(), "an Error says what went wrong");
    return 0;
  }
  FUZZ_CHECK(utf8, "only UTF-8 text loads");
  agent::Result<agent::Uuid> direct =
      agent::parse_uuid(agent::text::trim_unicode_whitespace(bytes));
  FUZZ_CHECK(direct.ok() && direct.value() == id.value(), "the id is the trimmed text's UUID");
  return 0;
}
