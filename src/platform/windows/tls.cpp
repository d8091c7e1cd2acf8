#include "platform/platform.h"

namespace agent::platform {

// Schannel takes no configuration file and writes no key log: there is nothing to turn off.
void isolate_tls_library() {}

}  // namespace agent::platform
