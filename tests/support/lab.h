#pragma once

// Starting the built halvix-lab from tests. It prints one "NAME ADDRESS" line per server and
// then "ready"; its output goes to lab.out and lab.err in a folder of the test's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "support/process.h"

namespace agent::testing {

// The options that start the lab with `flags`, its output in `folder`.
inline ProcessOptions lab_options(const std::filesystem::path& folder,
                                  const std::vector<std::string>& flags) {
  ProcessOptions options;
  options.argv = {HALVIX_LAB_BINARY};
  options.argv.insert(options.argv.end(), flags.begin(), flags.end());
  options.stdout_path = folder / "lab.out";
  options.stderr_path = folder / "lab.err";
  return options;
}

// A lab started with `flags`, waited for up to `ready_limit`, and the addresses it printed.
// It is killed when this ends, if not before.
class RunningLab {
 public:
  RunningLab(const std::filesystem::path& folder, const std::vector<std::string>& flags,
             std::chrono::milliseconds ready_limit = std::chrono::seconds(20))
      : options_(lab_options(folder, flags)), process_(options_) {
    ready_ = wait_for_text(options_.stdout_path, "ready\n", ready_limit);
    for (const std::string& line : lines_of(output())) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) address_[line.substr(0, space)] = line.substr(space + 1);
    }
  }

  bool ready() const { return ready_; }
  // The base URL of the server `name` ("api", "snipeit", ...); empty if it printed none.
  std::string address(const std::string& name) const {
    const auto found = address_.find(name);
    return found == address_.end() ? "" : found->second;
  }
  std::string output() const { return read_text(options_.stdout_path); }
  // What the lab's endpoints were asked so far, and what its limits turned away, as its summary
  // says; nothing when it cannot be had. Asked over HTTP: a handler still stalling would hold
  // the exit summary back.
  std::optional<nlohmann::json> summary() const {
    Result<http::HttpClient> client = http::HttpClient::create();
    if (!client.ok()) return std::nullopt;
    http::Request request;
    request.url = address("api") + "/_lab/summary";
    Result<http::Response> answer = client.value().send(request);
    if (!answer.ok()) return std::nullopt;
    nlohmann::json summary = nlohmann::json::parse(answer.value().body, nullptr, false);
    if (summary.is_discarded()) return std::nullopt;
    return summary;
  }
  // The requests each endpoint has received so far (empty when the summary cannot be had).
  std::map<std::string, uint64_t> requests() const {
    std::map<std::string, uint64_t> requests;
    const std::optional<nlohmann::json> found = summary();
    if (!found || !found->is_object() || !found->contains("requests")) return requests;
    for (const auto& [name, count] : found->at("requests").items()) {
      requests[name] = count.get<uint64_t>();
    }
    return requests;
  }
  std::string errors() const { return read_text(options_.stderr_path); }
  Process& process() { return process_; }

 private:
  ProcessOptions options_;
  Process process_;
  bool ready_ = false;
  std::map<std::string, std::string> address_;
};

}  // namespace agent::testing
