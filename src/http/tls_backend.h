#pragma once

// What libcurl's TLS library needs from the agent: libcurl's process-wide start as that library
// wants it, and the roots it checks every server and https proxy against, in the form it takes
// best. CMake picks the backend libcurl is built with: OpenSSL on Linux
// (tls_backend_openssl.cpp), Schannel on Windows (tls_backend_schannel.cpp).

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace agent::http {

// Makes libcurl's global initialisation; call once for the process, before any other libcurl
// call that allocates (a URL parsed before it is harmless: its blocks are malloc's either way).
// On Linux the TLS library is first kept from taking settings from the machine: OpenSSL's
// configuration file (OPENSSL_CONF or the built-in default) and the key log file that libcurl
// opens when SSLKEYLOGFILE is set, which would hold every session's secrets. On Windows, where
// Schannel reads neither, libcurl's heap blocks go through a LargeBlockCache. Returns libcurl's
// code.
CURLcode start_curl();

class TlsRoots {
 public:
  // `pem` is a bundle of PEM certificates (revocation lists too, on OpenSSL). It is not copied:
  // it must outlive this object and every transfer of a handle it was applied to. Nothing is
  // parsed yet; a bundle that holds no certificate fails each TLS handshake, never this.
  explicit TlsRoots(std::string_view pem);
  TlsRoots(const TlsRoots&) = delete;
  TlsRoots& operator=(const TlsRoots&) = delete;
  ~TlsRoots();

  // Whether a handle may ever be sent through a proxy it speaks TLS to (an https:// one).
  enum class ProxyTls { never, possible };

  // Makes these roots the only ones `handle` trusts, for the server and for an https proxy, on
  // every connection it opens from now on: no file, folder or store of the machine is read.
  // With ProxyTls::never the roots may be left out of the proxy's TLS settings, which libcurl
  // then never reads; the handle must then never be given an https proxy. The handle must not
  // outlive this object. Returns the first option libcurl refused, or CURLE_OK.
  CURLcode apply(CURL* handle, ProxyTls proxy_tls);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace agent::http
