#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/log.h"
#include "support/temp_dir.h"

namespace agent::config {
namespace {

using agent::testing::TempDir;

// Must spell the same UUID as the tenant_id line in kMinimal: minimal parses this constant for the
// expected side, while parse_config reads the other one from the text.
constexpr std::string_view kTenant = "67e55044-10b1-426f-9247-bb680e5fe0c8";

const std::string kMinimal = R"([agent]
name = "Branch office"
tenant_id = "67e55044-10b1-426f-9247-bb680e5fe0c8"

[api]
endpoint = "https://api.halvix.test/"
)";

// Every field on one line each, so that a failed comparison shows exactly which one differs.
std::string describe(const Config& c) {
  std::string out = "agent.name=" + c.agent.name +
                    "\nagent.tenant_id=" + c.agent.tenant_id.to_string() +
                    "\napi.endpoint=" + c.api.endpoint +
                    "\nschedule=" + std::to_string(c.schedule.heartbeat_interval_seconds) + "/" +
                    std::to_string(c.schedule.collection_interval_seconds) + "\n";
  if (c.collectors.snipeit) {
    const SnipeITCollectorConfig& s = *c.collectors.snipeit;
    out += "snipeit=" + s.url + "|" + s.api_token + "|" + s.instance + "\n";
  }
  if (c.collectors.vmware) {
    const VMwareCollectorConfig& v = *c.collectors.vmware;
    out += "vmware=" + v.url + "|" + v.username + "|" + v.password + "|" + v.instance + "\n";
  }
  if (c.collectors.proxmox) {
    const ProxmoxCollectorConfig& p = *c.collectors.proxmox;
    out += "proxmox=" + p.url + "|" + p.token_id + "|" + p.token_secret + "|" + p.instance + "\n";
  }
  return out;
}

// The configuration kMinimal describes, changed by `edit`.
Config minimal(const std::function<void(Config&)>& edit = {}) {
  Config config;
  config.agent.name = "Branch office";
  // The expected tenant is a parsed value, not text, so the upper-case, braced and unhyphenated
  // spellings in the cases can all be compared with this one.
  config.agent.tenant_id = parse_uuid(kTenant).value();
  config.api.endpoint = "https://api.halvix.test/";
  if (edit) edit(config);
  return config;
}

TEST(ParseConfig, FillsRecordsWithDefaults) {
  struct Case {
    std::string name;
    std::string text;
    Config want;
  };
  const Case cases[] = {
      {"only agent and api", kMinimal, minimal()},
      {"empty schedule", kMinimal + "[schedule]\n", minimal()},
      {"only collection interval", kMinimal + "[schedule]\ncollection_interval_seconds = 900\n",
       minimal([](Config& c) { c.schedule.collection_interval_seconds = 900; })},
      {"both intervals at their bounds",
       kMinimal +
           "[schedule]\nheartbeat_interval_seconds = 1\ncollection_interval_seconds = 31536000\n",
       minimal([](Config& c) {
         c.schedule.heartbeat_interval_seconds = 1;
         c.schedule.collection_interval_seconds = 31'536'000;
       })},
      {"snipeit with the default instance",
       kMinimal + "[collectors.snipeit]\nurl = \"https://assets.test\"\napi_token = \"tok\"\n",
       minimal([](Config& c) {
         c.collectors.snipeit = {"https://assets.test", "tok", "default"};
       })},
      {"every collector, instances named", kMinimal + R"(
[collectors.snipeit]
url = "https://assets.test"
api_token = "tok"
instance = "hq"
[collectors.vmware]
url = "https://vcenter.test"
username = "reader"
password = "pw"
instance = "dc1"
[collectors.proxmox]
url = "https://pve.test:8006"
token_id = "inventory@pve!agent"
token_secret = "secret"
instance = ""
)",
       minimal([](Config& c) {
         c.collectors.snipeit = {"https://assets.test", "tok", "hq"};
         c.collectors.vmware = {"https://vcenter.test", "reader", "pw", "dc1"};
         c.collectors.proxmox = {"https://pve.test:8006", "inventory@pve!agent", "secret", ""};
       })},
      {"unknown keys and tables at every level", R"(
top_level_key = 1
[agent]
name = "Branch office"
tenant_id = "67e55044-10b1-426f-9247-bb680e5fe0c8"
site = "north"
[api]
endpoint = "https://api.halvix.test/"
timeout = 3.5
[schedule]
jitter = true
[collectors]
extra = [1, 2]
[collectors.netbox]
url = 5
[collectors.snipeit]
url = "https://assets.test"
api_token = "tok"
verify = false
[[telemetry]]
x = 1
)",
       minimal([](Config& c) {
         c.collectors.snipeit = {"https://assets.test", "tok", "default"};
       })},
      {"dotted keys", R"(
agent.name = "Branch office"
agent.tenant_id = "67e55044-10b1-426f-9247-bb680e5fe0c8"
api.endpoint = "https://api.halvix.test/"
schedule.heartbeat_interval_seconds = 30
collectors.snipeit.url = "https://assets.test"
collectors.snipeit.api_token = "tok"
)",
       minimal([](Config& c) {
         c.schedule.heartbeat_interval_seconds = 30;
         c.collectors.snipeit = {"https://assets.test", "tok", "default"};
       })},
      {"inline tables", R"(
agent = { name = "Branch office", tenant_id = "67e55044-10b1-426f-9247-bb680e5fe0c8" }
api = { endpoint = "https://api.halvix.test/" }
schedule = {}
collectors = { proxmox = { url = "https://pve.test", token_id = "id", token_secret = "s" } }
)",
       minimal([](Config& c) {
         c.collectors.proxmox = {"https://pve.test", "id", "s", "default"};
       })},
      {"upper-case tenant",
       "[agent]\nname = \"Branch office\"\ntenant_id = \"67E55044-10B1-426F-9247-BB680E5FE0C8\"\n"
       "[api]\nendpoint = \"https://api.halvix.test/\"\n",
       minimal()},
      {"braced tenant",
       "[agent]\nname = \"Branch office\"\ntenant_id = \"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"\n"
       "[api]\nendpoint = \"https://api.halvix.test/\"\n",
       minimal()},
      {"simple tenant",
       "[agent]\nname = \"Branch office\"\ntenant_id = \"67e5504410b1426f9247bb680e5fe0c8\"\n"
       "[api]\nendpoint = \"https://api.halvix.test/\"\n",
       minimal()},
      {"text kept exactly as written",
       "[agent]\nname = \"\"\ntenant_id = 'urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8'\n"
       "[api]\nendpoint = \" not a url \"\n",
       minimal([](Config& c) {
         c.agent.name = "";
         c.api.endpoint = " not a url ";
       })},
      {"byte-order mark", "\xEF\xBB\xBF" + kMinimal, minimal()},
      {"CRLF line ends",
       "[agent]\r\nname = \"Branch office\"\r\n"
       "tenant_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\r\n"
       "[api]\r\nendpoint = \"https://api.halvix.test/\"\r\n",
       minimal()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Config> config = parse_config(c.text);
    ASSERT_TRUE(config.ok()) << config.error().chain();
    EXPECT_EQ(describe(c.want), describe(config.value()));
  }
}

// The whole chain is compared, so these cases also fix the order of the checks. A document with
// name = 7 and neither tenant_id nor [api] must report the type of name, which shows that the
// agent keys are judged before [api] is looked for.
TEST(ParseConfig, NamesWhatIsWrongAndWhere) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string snipeit = "[collectors.snipeit]\nurl = \"u\"\napi_token = \"t\"\n";
  // Lines and columns count from 1, and for a key the column is that of its value:
  // heartbeat_interval_seconds has 26 characters and the spaced equals sign adds three, so the
  // value starts at column 30. A missing key or table has no place in the text, so those messages
  // carry none. The largest signed 64-bit integer, 9223372036854775807, is still read as a number
  // and then refused by the range; one more fails in the reader, as the syntax test shows.
  const Case cases[] = {
      {"", "missing table `agent`"},
      {"[api]\nendpoint = \"e\"\n", "missing table `agent`"},
      {"[agent]\nname = \"n\"\ntenant_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n",
       "missing table `api`"},
      {"[agent]\ntenant_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n[api]\nendpoint = \"e\"\n",
       "missing key `name` in table `agent`"},
      {"[agent]\nname = \"n\"\n[api]\nendpoint = \"e\"\n",
       "missing key `tenant_id` in table `agent`"},
      {kMinimal + snipeit + "[collectors.proxmox]\nurl = \"u\"\ntoken_id = \"i\"\n",
       "missing key `token_secret` in table `collectors.proxmox`"},
      {kMinimal + "[collectors.vmware]\nurl = \"u\"\npassword = \"p\"\n",
       "missing key `username` in table `collectors.vmware`"},
      {kMinimal + "[collectors.snipeit]\napi_token = \"t\"\n",
       "missing key `url` in table `collectors.snipeit`"},
      {"collectors = { snipeit = { url = \"u\" } }\n" + kMinimal,
       "missing key `api_token` in table `collectors.snipeit`"},
      {"[agent]\nname = \"n\"\ntenant_id = \"\"\n[api]\nendpoint = \"e\"\n",
       "invalid UUID for key `tenant_id` in table `agent` at line 3, column 13: invalid length: "
       "expected 32 characters (simple), 36 (hyphenated), 38 (braced) or 45 (`urn:uuid:`), "
       "found 0"},
      {"[agent]\nname = \"n\"\ntenant_id = \"67e55044-10b1-426f-9247-bb680e5fe0cX\"\n",
       "invalid UUID for key `tenant_id` in table `agent` at line 3, column 13: invalid "
       "character: expected a hexadecimal digit at position 36, found `X`"},
      {"[agent]\nname = 7\n", "wrong type for key `name` in table `agent`: expected a string, "
                              "found an integer at line 2, column 8"},
      {"[agent]\nname = \"n\"\ntenant_id = 42\n",
       "wrong type for key `tenant_id` in table `agent`: expected a string holding a UUID, found "
       "an integer at line 3, column 13"},
      {"agent = \"me\"\n", "wrong type for key `agent` at the top level: expected a table, found "
                           "a string at line 1, column 9"},
      {"[[agent]]\nname = \"n\"\n", "wrong type for key `agent` at the top level: expected a "
                                    "table, found an array at line 1, column 1"},
      {kMinimal + "[schedule]\nheartbeat_interval_seconds = \"60\"\n",
       "wrong type for key `heartbeat_interval_seconds` in table `schedule`: expected a "
       "non-negative integer, found a string at line 8, column 30"},
      {kMinimal + "[schedule]\nheartbeat_interval_seconds = 60.0\n",
       "wrong type for key `heartbeat_interval_seconds` in table `schedule`: expected a "
       "non-negative integer, found a floating-point number at line 8, column 30"},
      {kMinimal + "[schedule]\ncollection_interval_seconds = -5\n",
       "invalid value for key `collection_interval_seconds` in table `schedule`: expected a "
       "non-negative integer, found -5 at line 8, column 31"},
      {kMinimal + "[schedule]\nheartbeat_interval_seconds = 0\n",
       "invalid value for key `heartbeat_interval_seconds` in table `schedule`: expected 1 to "
       "31536000 seconds, found 0 at line 8, column 30"},
      {kMinimal + "[schedule]\ncollection_interval_seconds = 31536001\n",
       "invalid value for key `collection_interval_seconds` in table `schedule`: expected 1 to "
       "31536000 seconds, found 31536001 at line 8, column 31"},
      {kMinimal + "[schedule]\ncollection_interval_seconds = 9223372036854775807\n",
       "invalid value for key `collection_interval_seconds` in table `schedule`: expected 1 to "
       "31536000 seconds, found 9223372036854775807 at line 8, column 31"},
      {"schedule = 5\n" + kMinimal, "wrong type for key `schedule` at the top level: expected a "
                                    "table, found an integer at line 1, column 12"},
      {kMinimal + "[collectors]\nsnipeit = true\n",
       "wrong type for key `snipeit` in table `collectors`: expected a table, found a boolean at "
       "line 8, column 11"},
      {kMinimal + snipeit + "instance = 2024-01-01\n",
       "wrong type for key `instance` in table `collectors.snipeit`: expected a string, found a "
       "date at line 10, column 12"},
      {kMinimal + "[collectors.proxmox]\nurl = [\"u\"]\n",
       "wrong type for key `url` in table `collectors.proxmox`: expected a string, found an array "
       "at line 8, column 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Config> config = parse_config(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(c.want, config.error().chain());
  }
}

// The reader's own description, then where it stopped.
TEST(ParseConfig, ReportsTomlSyntaxErrorsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"[agent]\nname = \"n\"\ntenant_id = 67e55044\n",
       "Error while parsing floating-point: '67e55044' could not be interpreted as a value at "
       "line 3, column 21"},
      {"[agent\n", "Error while parsing table header: expected ']', saw '\\n' at line 1, column 7"},
      {"[agent]\nname = \"unterminated\n",
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited at line 2, column 21"},
      {"[agent]\nname = \"a\"\nname = \"b\"\n",
       "Error while parsing key-value pair: cannot redefine existing string 'name' at line 3, "
       "column 8"},
      {"[schedule]\nheartbeat_interval_seconds = 9223372036854775808\n",
       "Error while parsing decimal integer: '9223372036854775808' is not representable in 64 "
       "bits at line 2, column 49"},
      {"[agent]\nname = \"\\uD800\"\n",
       "Error while parsing unicode scalar sequence: unicode surrogates (U+D800 - U+DFFF) are "
       "explicitly prohibited at line 2, column 15"},
      {std::string("[agent]\nname = \"a\0b\"\n", 21),
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited at line 2, column 10"},
      // toml++ asserts that a header's key starts with a key character, then reports it when
      // it does not: its assertion must not end a build that keeps assertions live.
      {"[!agent]\n", "Error while parsing key: expected bare key starting character or string "
                     "delimiter, saw '!' at line 1, column 2"},
      {"[agent]\n[[ =x]]\n",
       "Error while parsing key: expected bare key starting character or string "
       "delimiter, saw '=' at line 2, column 4"},
      // One mark is skipped; a second one is text, and not TOML.
      {"\xEF\xBB\xBF\xEF\xBB\xBF[agent]\n",
       "Error while parsing root table: expected space or tab, saw '\\uFEFF' at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Result<Config> config = parse_config(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(c.want, config.error().chain());
  }
}

// Non-ASCII text where the TOML reader looks for white space: in a table header it is a plain
// syntax error, after a line-ending backslash it is string content. Neither may reach undefined
// behaviour in the reader (the sanitized build checks this).
TEST(ParseConfig, ReadsNonAsciiTextWhereWhiteSpaceMayStand) {
  Result<Config> header = parse_config("[agent\u00a7]\n");
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(0u, header.error().chain().find("Error while parsing table header: "))
      << header.error().chain();
  Result<Config> continued = parse_config(
      "[agent]\nname = \"\"\"\\\n\u00e9t\u00e9\"\"\"\n"
      "tenant_id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n[api]\nendpoint = \"e\"\n");
  ASSERT_TRUE(continued.ok()) << continued.error().chain();
  EXPECT_EQ("\u00e9t\u00e9", continued->agent.name);
}

// Loads from inside `dir`, so that relative candidates resolve there as they would from the
// agent's working directory.
class LoadConfigFrom : public ::testing::Test {
 protected:
  LoadConfigFrom() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow. This body runs before the members are destroyed, so the process has left the directory
  // by the time dir_ goes.
  ~LoadConfigFrom() override { std::filesystem::current_path(previous_); }

  TempDir dir_;
  std::filesystem::path previous_;
};

// The second candidate exists too but is not valid TOML, so a loader that chose it would return an
// error and not the minimal record.
TEST_F(LoadConfigFrom, UsesTheFirstCandidateThatExists) {
  const std::string first = dir_.write("first.conf", kMinimal);
  const std::string second = dir_.write("agent.conf", "not toml at all");
  std::optional<Result<LoadedConfig>> loaded = load_config_from({first, "./agent.conf"});
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->ok()) << loaded->error().chain();
  EXPECT_EQ(first, loaded->value().path);
  EXPECT_EQ(describe(minimal()), describe(loaded->value().config));
}

// The first candidate lies in a directory that does not exist, so the loader must move on rather
// than fail. The path must come back as ./agent.conf, not resolved to an absolute one.
TEST_F(LoadConfigFrom, KeepsARelativeCandidateAsWritten) {
  dir_.write("agent.conf", kMinimal);
  std::optional<Result<LoadedConfig>> loaded =
      load_config_from({dir_.file("missing/agent.conf"), "./agent.conf"});
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->ok()) << loaded->error().chain();
  EXPECT_EQ("./agent.conf", loaded->value().path);
}

// Padding with newlines brings the file to exactly kMaxConfigBytes, 1048576 bytes, without
// changing its meaning: the limit itself is still accepted. One byte more is refused in the
// failure test below.
TEST_F(LoadConfigFrom, ReadsAFileOfTheLargestSize) {
  const std::string path =
      dir_.write("agent.conf", kMinimal + std::string(kMaxConfigBytes - kMinimal.size(), '\n'));
  std::optional<Result<LoadedConfig>> loaded = load_config_from({path});
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->ok()) << loaded->error().chain();
  EXPECT_EQ(describe(minimal()), describe(loaded->value().config));
}

// An empty optional, not an error, tells the caller that nothing was found; an empty list gives
// the same answer.
TEST_F(LoadConfigFrom, ReturnsNothingWhenNoCandidateExists) {
  EXPECT_FALSE(load_config_from({dir_.file("a.conf"), "./agent.conf"}).has_value());
  EXPECT_FALSE(load_config_from({}).has_value());
}

TEST_F(LoadConfigFrom, FailsWithTheContextOfTheStepThatFailed) {
  dir_.write("agent.conf", kMinimal);  // the fallback, never reached in these cases
  const std::string directory = dir_.file("dir.conf");
  std::filesystem::create_directory(directory);
  const std::string latin1 = dir_.write("latin1.conf", "[agent]\nname = \"Z\xFCrich\"\n");
  const std::string utf16 = dir_.write("utf16.conf", std::string("\xFF\xFE[\0a\0", 6));
  const std::string incomplete =
      dir_.write("incomplete.conf", kMinimal +
                                        "[collectors.snipeit]\nurl = \"u\"\napi_token = \"t\"\n"
                                        "[collectors.proxmox]\nurl = \"u\"\ntoken_id = \"i\"\n");
  const std::string zero =
      dir_.write("zero.conf", kMinimal + "[schedule]\nheartbeat_interval_seconds = 0\n");
  // Neither may wait for a writer or read without end.
  const std::string fifo = dir_.file("fifo.conf");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string endless = dir_.file("endless.conf");
  std::filesystem::create_symlink("/dev/zero", endless);
  const std::string large =
      dir_.write("large.conf", kMinimal + std::string(kMaxConfigBytes + 1 - kMinimal.size(), '\n'));
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {directory, "Failed to read config file: " + directory + ": Is a directory (os error 21)"},
      {latin1, "Failed to read config file: " + latin1 + ": stream did not contain valid UTF-8"},
      {utf16, "Failed to read config file: " + utf16 + ": stream did not contain valid UTF-8"},
      {incomplete, "Failed to parse config file: " + incomplete +
                       ": missing key `token_secret` in table `collectors.proxmox`"},
      {zero, "Failed to parse config file: " + zero +
                 ": invalid value for key `heartbeat_interval_seconds` in table `schedule`: "
                 "expected 1 to 31536000 seconds, found 0 at line 8, column 30"},
      {fifo, "Failed to read config file: " + fifo + ": not a regular file"},
      {endless, "Failed to read config file: " + endless + ": not a regular file"},
      {large, "Failed to read config file: " + large + ": the file is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<Result<LoadedConfig>> loaded = load_config_from({c.path, "./agent.conf"});
    ASSERT_TRUE(loaded.has_value());
    ASSERT_FALSE(loaded->ok());
    EXPECT_EQ(c.want, loaded->error().chain());
  }
}

TEST(LoadConfig, WarnsAndExitsWithStatusOneWhenNoFileExists) {
  TempDir dir;
  // The fixed list's shape with a first candidate of the test's own, never the machine's.
  const std::vector<std::string> candidates = {dir.file("etc-halvix/agent.conf"), "./agent.conf"};
  const std::string out = dir.file("stdout");
  // The child runs in the empty directory, so "./agent.conf" cannot be found either, and writes
  // its log to a file the parent reads once the child has ended.
  EXPECT_EXIT(
      {
        std::filesystem::current_path(dir.path());
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
        log::install(false);
        (void)load_config(candidates);
        std::abort();  // not reached: load_config ends the process
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream file(out);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(" WARN halvix_agent: No config file found, expected at " + candidates.front() + "\n",
            written);
}

}  // namespace
}  // namespace agent::config
