#include <optional>

#include "main/bootstrap.h"
#include "main/dispatch.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  agent::Modes modes;
  modes.console_run = [] { return agent::bootstrap_agent(std::nullopt); };
  return agent::exit_status(agent::dispatch(agent::platform::command_line(argc, argv), modes));
}
