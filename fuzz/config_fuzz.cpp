// Configuration text: any bytes either load or come back as an Error, and a loaded
// configuration keeps its timers inside the range the loader promises.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  agent::Result<agent::config::Config> config = agent::config::parse_config(text);
  if (!config.ok()) {
    FUZZ_CHECK(!config.error().chain().empty(), "an Error says what went wrong");
    return 0;
  }
  const agent::config::ScheduleConfig& schedule = config->schedule;
  for (uint64_t seconds :
       {schedule.heartbeat_interval_seconds, schedule.collection_interval_seconds}) {
    FUZZ_CHECK(seconds >= 1 && seconds <= agent::config::kMaxIntervalSeconds,
               "a loaded interval is between 1 s and a year");
  }
  return 0;
}
