#include "main/run_agent.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"

namespace agent {
namespace {

using std::chrono::seconds;

// Time moves only when the loop sleeps (straight to the deadline) or an action advances it.
class ManualClock final : public Clock {
 public:
  SteadyTime now() override { return now_; }
  void wait_until(SteadyTime deadline, const StopReceiver* stop) override {
    // A stop that has already happened leaves the time where it is, which lets a test see that a
    // wait was cut short.
    if (stop != nullptr && stop->stopped()) return;
    // A deadline in the past must not turn the time back.
    if (deadline > now_) now_ = deadline;
  }
  void advance(seconds by) { now_ += by; }
  long long elapsed() const {
    return std::chrono::duration_cast<seconds>(now_ - SteadyTime{}).count();
  }

 private:
  SteadyTime now_{};
};

Uuid test_id(uint8_t fill) {
  Uuid id;
  id.bytes.fill(fill);
  return id;
}

config::LoadedConfig test_config(uint64_t heartbeat, uint64_t collection) {
  config::LoadedConfig loaded;
  loaded.path = "./agent.conf";
  loaded.config.agent.name = "lab agent";
  loaded.config.api.endpoint = "http://127.0.0.1:9";
  // Both periods are in seconds, the heartbeat's first.
  loaded.config.schedule = {heartbeat, collection};
  return loaded;
}

// Records which action ran at which manual instant; stops the loop through its sender once
// `stop_at` seconds have passed.
struct Harness {
  ManualClock clock;
  std::vector<std::string> events;
  std::optional<StopSender> sender;
  long long stop_at = 0;
  seconds first_cycle_takes{0};
  unsigned draw = 0;
  int cycles = 0;
  // What each cycle reports; the status lines the loop gave, each with its manual instant.
  CycleReport cycle_report;
  std::vector<std::string> statuses;

  // A fresh stop signal: the harness keeps its sender, the loop gets the receiver.
  StopReceiver stop_signal() {
    auto [stop_sender, receiver] = make_stop_signal();
    sender.emplace(std::move(stop_sender));
    return receiver;
  }

  AgentOps ops(config::LoadedConfig loaded) {
    AgentOps ops;
    ops.load_config = [loaded] { return Result<config::LoadedConfig>(loaded); };
    ops.load_agent_id = [] { return Result<Uuid>(test_id(0xab)); };
    ops.build_client = [] { return http::HttpClient::create(); };
    ops.send_heartbeat = [this](http::HttpClient&, const config::Config&, const Uuid&) {
      events.push_back("heartbeat@" + std::to_string(clock.elapsed()));
      if (clock.elapsed() >= stop_at) sender->send();
      return Result<void>();
    };
    ops.run_cycle = [this](http::HttpClient&, const config::Config&, const Uuid&,
                           const collectors::Pause&) {
      events.push_back("cycle@" + std::to_string(clock.elapsed()));
      if (cycles++ == 0) clock.advance(first_cycle_takes);
      return cycle_report;
    };
    ops.started = [] {};
    ops.report_status = [this](const std::string& text) {
      statuses.push_back(std::to_string(clock.elapsed()) + ": " + text);
    };
    // The wall clock starts at 2027-01-05 12:00:00 UTC and moves with the manual one.
    ops.utc_now_seconds = [this] { return int64_t{1'799'150'400} + clock.elapsed(); };
    ops.clock = &clock;
    ops.draw_start = [this] { return draw; };
    return ops;
  }
};

TEST(RunAgent, StartsUpInOrderAndStopsOnTheSignal) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  log::Capture capture;
  Result<void> outcome = run_agent(receiver, harness.ops(test_config(60, 3600)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
  const std::vector<std::string> want = {
      " INFO halvix_agent: Agent starting",
      " INFO halvix_agent: Configuration loaded from ./agent.conf",
      " INFO halvix_agent: Agent name: lab agent",
      " INFO halvix_agent: API endpoint: http://127.0.0.1:9",
      " INFO halvix_agent: Agent ID: abababab-abab-abab-abab-abababababab",
      " INFO halvix_agent: Sending heartbeat",
      " INFO halvix_agent: Heartbeat successful",
      " INFO halvix_agent: Shutdown signal received, stopping agent",
  };
  EXPECT_EQ(want, capture.lines());
  // `stop_at` is still 0, so the loop ends before its first sleep and no timer tick ever runs.
  EXPECT_EQ(std::vector<std::string>{"heartbeat@0"}, harness.events);
}

TEST(RunAgent, TellsItHasStartedOnceStartUpCannotFailAnyMore) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  AgentOps ops = harness.ops(test_config(60, 3600));
  log::Capture capture;
  std::vector<std::vector<std::string>> lines_when_started;
  std::vector<std::string> events_when_started;
  // Takes a snapshot at the moment of the call. Collecting the snapshots in a vector also counts
  // the calls, so one entry shows that the start was reported once.
  ops.started = [&] {
    lines_when_started.push_back(capture.lines());
    events_when_started = harness.events;
  };
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  ASSERT_EQ(1u, lines_when_started.size());
  ASSERT_FALSE(lines_when_started[0].empty());
  EXPECT_EQ(" INFO halvix_agent: Agent ID: abababab-abab-abab-abab-abababababab",
            lines_when_started[0].back());
  EXPECT_TRUE(events_when_started.empty());  // before the first heartbeat
}

TEST(RunAgent, OverdueTicksComeBackToBackWithoutSkippingOrDrift) {
  Harness harness;
  harness.stop_at = 20;
  harness.first_cycle_takes = seconds(10);
  harness.draw = 0;  // heartbeat, then collection, then stop, when several are ready
  const StopReceiver receiver = harness.stop_signal();
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, harness.ops(test_config(1, 5))).ok());
  std::vector<std::string> want;
  for (int t = 0; t <= 5; ++t) want.push_back("heartbeat@" + std::to_string(t));
  want.push_back("cycle@5");  // takes 10 s: the clock is at 15 afterwards
  // Ten ticks, due at 6 to 15, are overdue. Draw 0 tries the heartbeat slot first at every look,
  // so all ten run before the two overdue cycles get a turn.
  for (int due = 6; due <= 15; ++due) want.push_back("heartbeat@15");
  want.push_back("cycle@15");  // the tick due at 10, late
  want.push_back("cycle@15");  // the tick due at 15
  // The cycle due at 20 is ready too when the heartbeat at 20 sends the stop: the stop wins.
  for (int t = 16; t <= 20; ++t) want.push_back("heartbeat@" + std::to_string(t));
  EXPECT_EQ(want, harness.events);
}

TEST(RunAgent, RandomStartDecidesBetweenReadyTicks) {
  // Both ticks fall due together at 1 and at 2; the heartbeat at 2 fires the stop. The start
  // position decides which tick runs first, and never lets the cycle due at 2 beat the stop.
  struct Case {
    unsigned draw;
    std::vector<std::string> want;
  };
  // Draw 1 tries the collection first, so the cycle due at 2 runs before the heartbeat that sends
  // the stop. Draws 0 and 2 give the same order, because the stop slot is passed as not ready and
  // a start there wraps round to the heartbeat.
  const Case cases[] = {
      {0, {"heartbeat@0", "heartbeat@1", "cycle@1", "heartbeat@2"}},
      {1, {"heartbeat@0", "cycle@1", "heartbeat@1", "cycle@2", "heartbeat@2"}},
      {2, {"heartbeat@0", "heartbeat@1", "cycle@1", "heartbeat@2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    Harness harness;
    harness.stop_at = 2;
    harness.draw = c.draw;
    const StopReceiver receiver = harness.stop_signal();
    log::Capture capture;
    ASSERT_TRUE(run_agent(receiver, harness.ops(test_config(1, 1))).ok());
    EXPECT_EQ(c.want, harness.events);
  }
}

TEST(RunAgent, AReadyStopWinsOverEveryPiledUpTick) {
  // The cycle at 5 takes 10 s and a stop arrives meanwhile: afterwards heartbeat ticks (7, 14)
  // and collection ticks (10, 15) are overdue beside the stop, and the stop goes first whatever
  // the draws.
  for (unsigned draw = 0; draw < 3; ++draw) {
    SCOPED_TRACE(draw);
    Harness harness;
    harness.stop_at = 1'000'000;
    harness.first_cycle_takes = seconds(10);
    harness.draw = draw;
    const StopReceiver receiver = harness.stop_signal();
    AgentOps ops = harness.ops(test_config(7, 5));
    const auto cycle = ops.run_cycle;
    ops.run_cycle = [&](http::HttpClient& client, const config::Config& config, const Uuid& id,
                        const collectors::Pause& pause) {
      CycleReport report = cycle(client, config, id, pause);
      harness.sender->send();
      return report;
    };
    log::Capture capture;
    ASSERT_TRUE(run_agent(receiver, ops).ok());
    EXPECT_EQ((std::vector<std::string>{"heartbeat@0", "cycle@5"}), harness.events);
    EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent",
              capture.lines().back());
  }
}

TEST(RunAgent, StopWaitsForTheRunningCycle) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  harness.stop_at = 1'000'000;
  AgentOps ops = harness.ops(test_config(100, 10));
  ops.run_cycle = [&](http::HttpClient&, const config::Config&, const Uuid&,
                      const collectors::Pause&) {
    harness.sender->send();
    log::info(log::kMain, "cycle still running");
    return CycleReport{};
  };
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(" INFO halvix_agent: cycle still running", lines[lines.size() - 2]);
  EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent", lines.back());
}

// A collector's wait goes through the loop's clock and ends when the stop comes; after the cycle
// the loop stops at once, though ticks fell due during the wait.
TEST(RunAgent, StopDuringACollectorsWaitEndsTheLoopStraightAfterTheCycle) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  harness.stop_at = 1'000'000;
  AgentOps ops = harness.ops(test_config(30, 10));
  std::vector<std::string> waits;
  ops.run_cycle = [&](http::HttpClient&, const config::Config&, const Uuid&,
                      const collectors::Pause& pause) {
    // A whole wait, then one the stop cuts short: it returns without the clock reaching its end.
    const auto wait = [&] {
      const bool whole = pause(seconds(60));
      waits.push_back(std::string(whole ? "done" : "stopped") + "@" +
                      std::to_string(harness.clock.elapsed()));
    };
    wait();
    harness.sender->send();
    wait();
    return CycleReport{CycleEnd::kStopped, {}};
  };
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  EXPECT_EQ((std::vector<std::string>{"done@70", "stopped@70"}), waits);
  EXPECT_EQ((std::vector<std::string>{"heartbeat@0"}), harness.events);
  EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent", capture.lines().back());
}

TEST(RunAgent, HeartbeatFailureIsLoggedWithItsChainAndTheLoopGoesOn) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  AgentOps ops = harness.ops(test_config(60, 3600));
  int calls = 0;
  ops.send_heartbeat = [&](http::HttpClient&, const config::Config&, const Uuid&) {
    // The first call is the start-up heartbeat and the second the tick at 60. Reaching the second
    // shows that a failure does not end the loop.
    if (++calls == 2) harness.sender->send();
    return Result<void>(Error("Failed to send heartbeat to http://127.0.0.1:9/v1/agents/heartbeat")
                            .because("error sending request")
                            .because("Connection refused"));
  };
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  const std::vector<std::string> lines = capture.lines();
  // Skips the five start-up lines and keeps two lines for each of the two attempts, then the
  // shutdown line.
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  const std::string failed =
      "ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to "
      "http://127.0.0.1:9/v1/agents/heartbeat: error sending request: Connection refused";
  EXPECT_EQ(" INFO halvix_agent: Sending heartbeat", tail[0]);
  EXPECT_EQ(failed, tail[1]);
  EXPECT_EQ(" INFO halvix_agent: Sending heartbeat", tail[2]);
  EXPECT_EQ(failed, tail[3]);
  EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent", tail[4]);
  EXPECT_EQ(2, calls);
}

// The service manager hears the status line after every heartbeat and every cycle that ran to its
// end, and nothing of a cycle a stop cut short; the log is what it was without it.
TEST(RunAgent, TellsTheStatusAfterEachHeartbeatAndCycle) {
  Harness harness;
  const StopReceiver receiver = harness.stop_signal();
  harness.stop_at = 25;
  harness.cycle_report.collectors = {{"SnipeIT", CollectorOutcome::Kind::kAccepted, 1323},
                                     {"VMware", CollectorOutcome::Kind::kCollectionFailed},
                                     {"Proxmox", CollectorOutcome::Kind::kAccepted, 9}};
  AgentOps ops = harness.ops(test_config(10, 15));
  const auto heartbeat = ops.send_heartbeat;
  ops.send_heartbeat = [&](http::HttpClient& client, const config::Config& config,
                           const Uuid& id) -> Result<void> {
    (void)heartbeat(client, config, id);
    if (harness.clock.elapsed() == 10) return Error("Failed to send heartbeat");
    return {};
  };
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  EXPECT_EQ((std::vector<std::string>{"heartbeat@0", "heartbeat@10", "cycle@15", "heartbeat@20",
                                      "heartbeat@30"}),
            harness.events);
  EXPECT_EQ((std::vector<std::string>{
                "0: No cycle yet; heartbeat 2027-01-05 12:00:00 UTC ok",
                "10: No cycle yet; heartbeat 2027-01-05 12:00:10 UTC failed",
                "15: Last cycle 2027-01-05 12:00:15 UTC: SnipeIT 1323 accepted, VMware collection "
                "failed, Proxmox 9 accepted; heartbeat 2027-01-05 12:00:10 UTC failed",
                "20: Last cycle 2027-01-05 12:00:15 UTC: SnipeIT 1323 accepted, VMware collection "
                "failed, Proxmox 9 accepted; heartbeat 2027-01-05 12:00:20 UTC ok",
                "30: Last cycle 2027-01-05 12:00:15 UTC: SnipeIT 1323 accepted, VMware collection "
                "failed, Proxmox 9 accepted; heartbeat 2027-01-05 12:00:30 UTC ok"}),
            harness.statuses);
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(std::string::npos, line.find("Last cycle")) << line;
  }

  // A cycle that a stop cut short changes nothing of the line.
  Harness stopped;
  const StopReceiver stopped_receiver = stopped.stop_signal();
  stopped.stop_at = 1'000'000;
  AgentOps stopped_ops = stopped.ops(test_config(100, 10));
  stopped_ops.run_cycle = [&](http::HttpClient&, const config::Config&, const Uuid&,
                              const collectors::Pause&) {
    stopped.sender->send();
    return CycleReport{CycleEnd::kStopped, {{"SnipeIT", CollectorOutcome::Kind::kAccepted, 2}}};
  };
  ASSERT_TRUE(run_agent(stopped_receiver, stopped_ops).ok());
  EXPECT_EQ(std::vector<std::string>{"0: No cycle yet; heartbeat 2027-01-05 12:00:00 UTC ok"},
            stopped.statuses);
}

TEST(RunAgent, StartUpFailureEndsBeforeTheIdLineAndAnyRequest) {
  Harness harness;
  AgentOps ops = harness.ops(test_config(60, 3600));
  ops.load_agent_id = [] {
    return Result<Uuid>(Error("Agent ID file contains invalid UUID").because("invalid length"));
  };
  bool client_built = false;
  ops.build_client = [&] {
    client_built = true;
    return http::HttpClient::create();
  };
  bool started = false;
  ops.started = [&] { started = true; };
  log::Capture capture;
  // No stop signal is given, so the loop would never return by itself: coming back at all means
  // that start-up failed.
  Result<void> outcome = run_agent(std::nullopt, ops);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ("Agent ID file contains invalid UUID: invalid length", outcome.error().chain());
  // The starting, configuration, name and endpoint lines; the one with the agent ID is not
  // reached.
  EXPECT_EQ(4u, capture.lines().size());
  EXPECT_EQ(" INFO halvix_agent: API endpoint: http://127.0.0.1:9", capture.lines().back());
  EXPECT_FALSE(client_built);
  EXPECT_FALSE(started);
  EXPECT_TRUE(harness.events.empty());
}

TEST(RunAgent, RealClockStopsPromptlyWhenTheSenderIsDropped) {
  Harness harness;
  // With periods of an hour, a loop that missed the stop would sleep on far past the 50 ms below.
  AgentOps ops = harness.ops(test_config(3600, 3600));
  SteadyClock clock;
  ops.clock = &clock;
  // The harness's own heartbeat would use its sender, which is empty here because the signal is
  // made outside it.
  ops.send_heartbeat = [](http::HttpClient&, const config::Config&, const Uuid&) {
    return Result<void>();
  };
  auto [sender, receiver] = make_stop_signal();
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Moving the sender into a local destroys it when the lambda ends. It never calls send(), so
    // the loop can return only if losing the sender counts as a stop.
    StopSender gone = std::move(s);
  });
  log::Capture capture;
  ASSERT_TRUE(run_agent(receiver, ops).ok());
  dropper.join();
  EXPECT_EQ(" INFO halvix_agent: Shutdown signal received, stopping agent", capture.lines().back());
}

}  // namespace
}  // namespace agent
