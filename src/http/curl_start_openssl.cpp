#include "http/curl_start.h"

#include <openssl/ssl.h>

#include <cstdlib>

namespace agent::http {

CURLcode start_curl() {
  // The first initialisation decides: once OpenSSL has been told not to load a configuration,
  // libcurl's own request to load one later is a no-op.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // libcurl opens the key log file during its global initialisation if the variable is set;
  // nothing else in the agent reads it.
  ::unsetenv("SSLKEYLOGFILE");
  return curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace agent::http
