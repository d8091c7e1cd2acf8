#pragma once

// The interface between the agent and its operating system, one header per concern; this one
// includes them all. Standard headers only; the implementation of each is chosen by the build
// (the same-stem file in posix/ or windows/), never by #ifdef at call sites. Paths are UTF-8
// text everywhere outside this interface.

#include "platform/agent_values.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_settings.h"
#include "platform/socket.h"
#include "platform/system.h"
