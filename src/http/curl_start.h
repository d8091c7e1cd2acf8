#pragma once

// libcurl's process-wide start as each platform wants it. The build picks the implementation:
// curl_start_openssl.cpp, curl_start_schannel.cpp.

#include <curl/curl.h>

namespace agent::http {

// Makes libcurl's global initialisation; call once for the process, before any other libcurl
// call that allocates (a URL parsed before it is harmless: its blocks are malloc's either way).
// On Linux the TLS library is first kept from taking settings from the machine: OpenSSL's
// configuration file (OPENSSL_CONF or the built-in default) and the key log file that libcurl
// opens when SSLKEYLOGFILE is set, which would hold every session's secrets. On Windows, where
// Schannel reads neither, libcurl's heap blocks go through a LargeBlockCache. Returns libcurl's
// code.
CURLcode start_curl();

}  // namespace agent::http
