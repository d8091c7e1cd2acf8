#include <openssl/ssl.h>

#include <cstdlib>

#include "platform/platform.h"

namespace agent::platform {

void isolate_tls_library() {
  // The first initialisation decides: once OpenSSL has been told not to load a configuration,
  // libcurl's own request to load one later is a no-op.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // libcurl opens the key log file during its global initialisation if the variable is set;
  // nothing else in the agent reads it.
  ::unsetenv("SSLKEYLOGFILE");
}

}  // namespace agent::platform
