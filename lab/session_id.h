#pragma once

#include <cstdint>
#include <string>

namespace lab {

// The vCenter session identifier the lab hands out for its n-th session (n from 1): 32 hex
// digits, distinctive enough that the tests can look for any of them in the agent's output.
std::string vcenter_session_id(uint64_t n);

}  // namespace lab
