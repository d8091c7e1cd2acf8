#pragma once

// The roots that libcurl's TLS library checks every server and https proxy against, handed to
// it in the form that library takes best. The build picks the implementation: OpenSSL on Linux
// (tls_backend_openssl.cpp), Schannel on Windows (tls_backend_schannel.cpp).

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace agent::http {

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
