// Starts the real halvix-lab binary on free ports and drives it like the agent would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "collectors/path_segment.h"
#include "collectors/snipeit/snipeit_collector.h"

namespace {

TEST(Lab, ServesInventoriesAndReportsWhatItReceived) {
  int out[2];
  ASSERT_EQ(0, pipe(out));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(HALVIX_LAB_BINARY, HALVIX_LAB_BINARY, "--snipeit-assets", "1200", "--snipeit-token",
          "t0k", nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  std::map<std::string, std::string> address;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, lines) != nullptr) {
    std::string line(buffer);
    if (line == "ready\n") break;
    const size_t space = line.find(' ');
    address[line.substr(0, space)] = line.substr(space + 1, line.size() - space - 2);
  }
  ASSERT_EQ(4u, address.size());
  EXPECT_TRUE(address["snipeit"].starts_with("http://127.0.0.1:"));

  agent::config::SnipeITCollectorConfig section{address["snipeit"] + "/", "t0k", "default"};
  auto client = agent::http::HttpClient::create();
  ASSERT_TRUE(client.ok());
  auto records = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_TRUE(records.ok()) << records.error().chain();
  ASSERT_EQ(1200u, records.value().size());
  EXPECT_EQ("1", records.value().front().source_record_id);
  EXPECT_EQ("1200", records.value().back().source_record_id);

  // By default the pages are written as Snipe-IT's PHP writes them: slashes and every
  // character outside ASCII escaped, and the records hold the characters themselves.
  agent::http::Request page;
  page.url = address["snipeit"] + "/api/v1/hardware?limit=2&offset=4";
  page.headers = {{"authorization", "Bearer t0k"}};
  auto answer = client.value().send(page);
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  const std::string& body = answer.value().body;
  EXPECT_TRUE(body.starts_with(R"({"total":1200,"rows":[{"id":5,)")) << body;
  EXPECT_NE(std::string::npos,
            body.find(R"("image":"https:\/\/snipeit.lab.example\/uploads\/assets\/0000005-)"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\\u")) << body;
  for (const char c : body) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << body;
  EXPECT_NE(std::string::npos, records.value()[4].payload_json.find(
                                   R"("image":"https://snipeit.lab.example/uploads/assets/0000005-)"));

  section.api_token = "wrong";
  auto refused = agent::collectors::SnipeITCollector(section).collect(client.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("Snipe-IT returned error status", refused.error().context());

  ASSERT_EQ(0, kill(pid, SIGTERM));
  std::string summary;
  while (fgets(buffer, sizeof buffer, lines) != nullptr) summary += buffer;
  fclose(lines);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("summary heartbeats=0 batches=0 records=0 bytes=0\nrequests snipeit=5\n", summary);
}

}  // namespace
