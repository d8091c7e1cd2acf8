#include "main/configure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/toml.h"
#include "support/fake_service_manager.h"
#include "support/temp_dir.h"

namespace agent {
namespace {

using service::fakes::FakeManager;

const std::string kBase = "[agent]\n"
                          "name = \"\"\n"
                          "tenant_id = \"\"\n"
                          "\n"
                          "[api]\n"
                          "endpoint = \"https://api.halvix.example\"\n";
const std::string kSnipeit = "\n"
                             "[collectors.snipeit]\n"
                             "url = \"https://snipeit.corp.example\"\n"
                             "api_token = \"your-snipeit-api-token\"\n";
const std::string kProxmox = "\n"
                             "[collectors.proxmox]\n"
                             "url = \"https://proxmox.corp.example:8006\"\n"
                             "token_id = \"inventory@pam!halvix-agent\"\n"
                             "token_secret = \"your-proxmox-token-secret\"\n";
const std::string kVmware = "\n"
                            "[collectors.vmware]\n"
                            "url = \"https://vcenter.corp.example\"\n"
                            "username = \"readonly@vsphere.local\"\n"
                            "password = \"your-vcenter-password\"\n";

// The lengths 9 and 14 are those of name = "" and tenant_id = "", quotes included. Values go in
// without escaping, so pass just those that need none.
std::string base_with(const std::string& name, const std::string& tenant) {
  std::string text = kBase;
  text.replace(text.find("name = \"\""), 9, "name = \"" + name + "\"");
  text.replace(text.find("tenant_id = \"\""), 14, "tenant_id = \"" + tenant + "\"");
  return text;
}

TEST(Configure, TextFollowsTheFlagsInFixedBlockOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{}, kBase},
      {{"--vmware", "1", "--snipeit", "1"}, kBase + kSnipeit + kVmware},
      {{"--proxmox", "1"}, kBase + kProxmox},
      {{"--vmware", "1", "--proxmox", "1", "--snipeit", "1"},
       kBase + kSnipeit + kProxmox + kVmware},
      {{"--snipeit", "yes", "--proxmox", "true", "--vmware", "0"}, kBase},
      {{"--snipeit", "1", "--snipeit", "0"}, kBase},
      {{"--snipeit"}, kBase},
      {{"--snipeit", "--proxmox", "1"}, kBase},
      {{"--name"}, kBase},
      {{"--name", "a", "--name", "b"}, base_with("b", "")},
      {{"--name", "--tenant-id", "x"}, base_with("--tenant-id", "")},
      {{"--name", "Main office agent", "--tenant-id", "2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d"},
       base_with("Main office agent", "2f1e4d2a-8d7c-4e5b-9a61-3c2b1a0f9e8d")},
      {{"--endpoint", "https://other.example", "--Name", "x"}, kBase},
      {{"--name", "B\xc3\xbcro"}, base_with("B\xc3\xbcro", "")},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.want, starting_config_text(parse_configure_options(c.args)));
  }
}

TEST(Configure, StartingConfigIfAnyIsNothingOnlyWhenNoOptionIsSet) {
  struct Case {
    std::vector<std::string> args;
    bool want_text;
  };
  // Empty values, a collector set to "0", a flag without a value and unknown words all count as
  // nothing set; a single real value is enough for a text.
  const Case cases[] = {
      {{}, false},
      {{"--name", "", "--tenant-id", ""}, false},
      {{"--snipeit", "0", "--vmware"}, false},
      {{"--unknown", "x"}, false},
      {{"--name", "branch-01"}, true},
      {{"--tenant-id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, true},
      {{"--proxmox", "1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::optional<std::string> text = starting_config_if_any(c.args);
    // Fatal, so the first mismatch ends the test and the later rows are not tried.
    ASSERT_EQ(c.want_text, text.has_value());
    if (text) {
      EXPECT_EQ(starting_config_text(parse_configure_options(c.args)), *text);
    }
  }
}

TEST(Configure, BasicStringEscapesWhatCouldEndOrBreakIt) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain name", "\"plain name\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {"\b\f", "\"\\b\\f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, toml_basic_string(c.in));
  }
}

TEST(Configure, AnyNameAndTenantReadBackAsThemselvesAndAddNoKeys) {
  // The first value tries to close its string and start an endpoint line of its own. Unescaped, it
  // would add a key to [agent].
  const std::string values[] = {
      "x\"\nendpoint = \"https://evil.example",
      "\\",
      "tab\there",
      "quote \" and backslash \\ and \x01 and \x7f",
      "\xe6\x97\xa5\xe6\x9c\xac",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string text =
        starting_config_text(parse_configure_options({"--name", value, "--tenant-id", value}));
    toml::table table;
    try {
      table = toml::parse(text);
    } catch (const toml::parse_error& e) {
      FAIL() << e.description();
    }
    // The fallback differs from all the values above, so a missing key cannot pass as a match.
    EXPECT_EQ(value, table["agent"]["name"].value_or(std::string("<missing>")));
    EXPECT_EQ(value, table["agent"]["tenant_id"].value_or(std::string("<missing>")));
    // name and tenant_id, then endpoint alone, then the two tables [agent] and [api]: a key or
    // table slipped in through a value would change one of these counts.
    EXPECT_EQ(2u, table["agent"].as_table()->size());
    EXPECT_EQ(1u, table["api"].as_table()->size());
    EXPECT_EQ("https://api.halvix.example", table["api"]["endpoint"].value_or(std::string()));
    EXPECT_EQ(2u, table.size());
  }
}

class ConfigureFile : public ::testing::Test {
 protected:
  static std::string read(const std::filesystem::path& path) {
    // Binary mode, so line ends are compared exactly as they were written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  agent::testing::TempDir temp_{"configure"};
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(ConfigureFile, CreatesTheFolderWritesPrivatelyAndSaysWhere) {
  // Neither etc nor halvix exists yet, so both levels have to be created.
  const std::string target = (dir_ / "etc" / "halvix" / "agent.conf").string();
  ::testing::internal::CaptureStdout();
  Result<void> done = write_starting_config({"--name", "n1", "--proxmox", "1"}, target);
  // Ends the capture before the first assertion that can leave the test, so stdout is not left
  // redirected.
  EXPECT_EQ("Config written to " + target + "\n", ::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(base_with("n1", "") + kProxmox, read(target));
  struct stat info;
  ASSERT_EQ(0, ::stat(target.c_str(), &info));
  // Read and write for the owner, nothing for others; the mask drops the file type bits from
  // st_mode.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // The folder holds one entry, the file itself, so no temporary file was left beside it.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir_ / "etc" / "halvix"),
                             std::filesystem::directory_iterator()));
}

// The package's /etc/halvix has the set-group-ID bit and the service's group: the file is then
// for root and that group.
TEST_F(ConfigureFile, AFolderWithTheSetGroupIdBitSharesTheFileWithItsGroup) {
  const std::filesystem::path shared = dir_ / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(0, ::chmod(shared.c_str(), 02750));
  struct stat folder;
  ASSERT_EQ(0, ::stat(shared.c_str(), &folder));
  const std::string target = (shared / "agent.conf").string();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(write_starting_config({}, target).ok());
  ::testing::internal::GetCapturedStdout();
  struct stat info;
  ASSERT_EQ(0, ::stat(target.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_EQ(folder.st_gid, info.st_gid);
  EXPECT_EQ(kBase, read(target));
}

TEST_F(ConfigureFile, RunningTwiceReplacesTheFirstFileCompletely) {
  const std::string target = (dir_ / "agent.conf").string();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(write_starting_config({"--snipeit", "1", "--vmware", "1"}, target).ok());
  // The second text is shorter than the first, so a write over the old content that did not cut it
  // off would leave the collector sections behind.
  ASSERT_TRUE(write_starting_config({}, target).ok());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(kBase, read(target));
}

// The agent reads its configuration as UTF-8 and TOML has no NUL: a value that is neither would
// make a file the service then refuses to start with. Only the value that counts is looked at.
TEST_F(ConfigureFile, ANameOrTenantIdThatIsNotUtf8OrHoldsANulIsRefusedAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error, or "" when the file is written
  };
  const Case cases[] = {
      {{"--name", "\xff\xfe"}, "the --name value is not valid UTF-8"},
      {{"--name", "ok", "--tenant-id", "\xc0\xaf"}, "the --tenant-id value is not valid UTF-8"},
      {{"--tenant-id", "\xed\xa0\x80"}, "the --tenant-id value is not valid UTF-8"},
      {{"--name", "caf\xc3"}, "the --name value is not valid UTF-8"},
      {{"--name", std::string("a\0b", 3)}, "the --name value holds a NUL character"},
      {{"--tenant-id", std::string("\0", 1)}, "the --tenant-id value holds a NUL character"},
      {{"--name", "\xff", "--name", "Z\xc3\xbcrich \xe2\x82\xac"}, ""},
      {{"--name", "two\nlines\x01", "--tenant-id", "not-a-uuid"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::filesystem::path folder = dir_ / "new";
    std::filesystem::remove_all(folder);
    const std::string target = (folder / "agent.conf").string();
    const std::string kept = (dir_ / "agent.conf").string();
    std::ofstream(kept) << "mine";
    ::testing::internal::CaptureStdout();
    Result<void> fresh = write_starting_config(c.args, target);
    Result<void> replaced = write_starting_config(c.args, kept);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.want.empty()) {
      ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
      ASSERT_TRUE(replaced.ok()) << replaced.error().chain();
      EXPECT_EQ(starting_config_text(parse_configure_options(c.args)), read(target));
      continue;
    }
    ASSERT_FALSE(fresh.ok());
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(c.want, fresh.error().chain());
    EXPECT_EQ(c.want, replaced.error().chain());
    EXPECT_EQ("", printed);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ("mine", read(kept));
  }
}

TEST_F(ConfigureFile, AFolderThatCannotBeMadeIsTheOsErrorAndPrintsNothing) {
  // The temporary stream closes at the end of this statement, so a regular file now stands where
  // the next call needs a folder. That gives ENOTDIR, error 20.
  std::ofstream(dir_ / "file") << "x";
  ::testing::internal::CaptureStdout();
  Result<void> done = write_starting_config({}, (dir_ / "file" / "agent.conf").string());
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ("Not a directory (os error 20)", done.error().chain());
}

// The same from an earlier release, whose installer found the old service's start type in the
// registry before the upgrade removed it: that start type comes back, and only an automatic
// service is started. Settings that carry their own start type keep it.
TEST(ServiceSettings, SettingsKeptByAnEarlierReleaseGetTheStartTypeTheInstallerFound) {
  const std::string earlier =
      R"({"actions":[],"command":"","environment":[],"onNonCrashFailures":false,)"
      R"("rebootMessage":"","resetPeriodSeconds":0})";
  const std::string recorded =
      R"({"actions":[],"command":"","delayedAutoStart":false,"environment":[],)"
      R"("onNonCrashFailures":false,"rebootMessage":"","resetPeriodSeconds":0,"running":true,)"
      R"("startType":3})";
  struct Case {
    std::string name;
    std::string kept;
    std::vector<std::string> flags;
    std::string want_start;
    bool want_started;
  };
  const Case cases[] = {
      {"disabled", earlier, {"--previous-start=#4", "--previous-delayed="}, " start 4", false},
      {"manual", earlier, {"--previous-start=#3", "--previous-delayed="}, " start 3", false},
      {"automatic", earlier, {"--previous-start=#2", "--previous-delayed="}, " start 2", true},
      {"delayed",
       earlier,
       {"--previous-start=#2", "--previous-delayed=#1"},
       " start 2 delayed",
       true},
      {"nothing found", earlier, {"--previous-start=", "--previous-delayed="}, "", true},
      {"not a registry number",
       earlier,
       {"--previous-start=#4x", "--previous-delayed=1"},
       "",
       true},
      {"recorded by the settings", recorded, {"--previous-start=#4"}, " start 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager manager;
    manager.files["C:\\Program Files\\Halvix\\Agent\\agent.conf"] = "mine";
    manager.agent_values["|KeptServiceSettings"] = c.kept;
    std::vector<std::string> flags = {"--installer-properties"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(install_config_from(manager.platform(), flags).ok());
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> want = {
        "delete value Installer|HttpsProxy", "delete value Installer|HttpProxy",
        "write settings halvix-agent env[] reset 0 actions crash-only" + c.want_start,
        "delete value |KeptServiceSettings"};
    if (c.want_started) want.push_back("start halvix-agent");
    EXPECT_EQ(want, manager.calls);
  }
}

}  // namespace
}  // namespace agent
