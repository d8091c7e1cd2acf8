#include "identity/agent_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "core/log.h"
#include "support/temp_dir.h"

namespace agent::identity {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A private stand-in for the machine's data directory: <temp>/ProgramData/Halvix/agent-id.
class AgentId : public ::testing::Test {
 protected:
  AgentId() : root_("identity") {
    fs::create_directories(root_.path() / "ProgramData");
    dir_ = (root_.path() / "ProgramData" / "Halvix").string();
    path_ = dir_ + "/agent-id";
  }

  Result<Uuid> load() { return load_or_create_agent_id(path_, dir_); }

  agent::testing::TempDir root_;
  std::string dir_;
  std::string path_;
  log::Capture log_;
};

TEST_F(AgentId, FirstStartCreatesTheDirectoryAndStoresExactly36Characters) {
  Result<Uuid> id = load();
  ASSERT_TRUE(id.ok()) << id.error().chain();
  const std::string text = id->to_string();
  EXPECT_EQ(0x40, id->bytes[6] & 0xF0);
  EXPECT_EQ(0x80, id->bytes[8] & 0xC0);
  EXPECT_EQ(text, read_all(path_));
  EXPECT_EQ(std::vector<std::string>{"agent-id"}, names_in(dir_));  // no temporary file left
  EXPECT_EQ(std::vector<std::string>{" INFO halvix_agent::identity: Generated new agent ID: " +
                                     text},
            log_.lines());
}

TEST_F(AgentId, SecondStartKeepsTheIdentifierWithoutLogging) {
  Result<Uuid> first = load();
  ASSERT_TRUE(first.ok()) << first.error().chain();
  log_.clear();
  Result<Uuid> second = load();
  ASSERT_TRUE(second.ok()) << second.error().chain();
  EXPECT_EQ(first.value(), second.value());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AgentId, AcceptsAnyFormSurroundedByWhiteSpaceAndLeavesTheFileAlone) {
  const std::string contents[] = {
      std::string(kId),
      std::string(kId) + "\n",
      std::string(kId) + "\r\n",
      "  \t" + std::string(kId) + " \t ",
      "\xC2\xA0" + std::string(kId) + "\xE3\x80\x80",  // no-break space, ideographic space
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}\r\n",
      "67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\n",
      std::string(kMaxAgentIdBytes - kId.size(), '\n') + std::string(kId),  // the longest read
  };
  fs::create_directories(dir_);
  for (const std::string& content : contents) {
    SCOPED_TRACE(::testing::PrintToString(content));
    write_all(path_, content);
    Result<Uuid> id = load();
    ASSERT_TRUE(id.ok()) << id.error().chain();
    EXPECT_EQ(kId, id->to_string());
    EXPECT_EQ(content, read_all(path_));
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AgentId, AcceptsTheNilUuid) {
  fs::create_directories(dir_);
  write_all(path_, "00000000-0000-0000-0000-000000000000");
  Result<Uuid> id = load();
  ASSERT_TRUE(id.ok()) << id.error().chain();
  EXPECT_EQ(Uuid(), id.value());
}

TEST_F(AgentId, RefusesAFileThatIsNotAUuidAndNeverRewritesIt) {
  const std::string length =
      "Agent ID file contains invalid UUID: invalid length: expected 32 characters (simple), 36 "
      "(hyphenated), 38 (braced) or 45 (`urn:uuid:`), found ";
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"", length + "0"},
      {" \r\n\t", length + "0"},
      {"\xEF\xBB\xBF" + std::string(kId), length + "37"},  // the mark is not white space
      {std::string(kId) + "\nsecond line", length + "48"},
      {"67e55044-10b1-426f-9247_bb680e5fe0c8",
       "Agent ID file contains invalid UUID: invalid character: expected `-` at position 24, "
       "found `_`"},
      {std::string("\xFF\xFE"
                   "6\0"
                   "7\0",
                   6),
       "Failed to read agent ID from " + path_ + ": stream did not contain valid UTF-8"},
  };
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    write_all(path_, c.content);
    Result<Uuid> id = load();
    ASSERT_FALSE(id.ok()) << id->to_string();
    EXPECT_EQ(c.want, id.error().chain());
    EXPECT_EQ(c.content, read_all(path_));
    EXPECT_EQ(std::vector<std::string>{"agent-id"}, names_in(dir_));
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AgentId, FailsWhenTheFileOrItsDirectoryCannotBeUsed) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  const std::string dir = dir_;
  const std::string path = path_;
  const Case cases[] = {
      {"a directory at the file's path", [path] { fs::create_directories(path); },
       "Failed to read agent ID from " + path + ": Is a directory (os error 21)"},
      // Neither may wait for a writer or read without end.
      {"a FIFO at the file's path",
       [dir, path] {
         fs::create_directories(dir);
         ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
       },
       "Failed to read agent ID from " + path + ": not a regular file"},
      {"a link to an endless device",
       [dir, path] {
         fs::create_directories(dir);
         fs::create_symlink("/dev/zero", path);
       },
       "Failed to read agent ID from " + path + ": not a regular file"},
      {"a file one byte longer than an identifier's file may be",
       [dir, path] {
         fs::create_directories(dir);
         write_all(path, std::string(kMaxAgentIdBytes + 1 - kId.size(), ' ') + std::string(kId));
       },
       "Failed to read agent ID from " + path + ": the file is larger than 512 bytes"},
      // Last, so that the file it leaves is checked below.
      {"a plain file where the directory should be", [dir] { write_all(dir, "not a directory"); },
       "Failed to create directory " + dir + ": Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    c.arrange();
    Result<Uuid> id = load();
    ASSERT_FALSE(id.ok()) << id->to_string();
    EXPECT_EQ(c.want, id.error().chain());
  }
  EXPECT_EQ("not a directory", read_all(dir_));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AgentId, ReportsAFileThatCannotBeWritten) {
  // The directory exists but the file's own parent does not, so only the write can fail.
  const std::string path = dir_ + "/missing/agent-id";
  Result<Uuid> id = load_or_create_agent_id(path, dir_);
  ASSERT_FALSE(id.ok()) << id->to_string();
  EXPECT_EQ("Failed to write agent ID to " + path + ": No such file or directory (os error 2)",
            id.error().chain());
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST(RandomUuid, IsVersion4WithTheRfcVariantAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Result<Uuid> uuid = make_random_uuid();
    ASSERT_TRUE(uuid.ok()) << uuid.error().chain();
    EXPECT_EQ(0x40, uuid->bytes[6] & 0xF0);
    EXPECT_EQ(0x80, uuid->bytes[8] & 0xC0);
    seen.insert(uuid->to_string());
  }
  EXPECT_EQ(64u, seen.size());  // 122 random bits: a repeat means the source is not random
}

}  // namespace
}  // namespace agent::identity
