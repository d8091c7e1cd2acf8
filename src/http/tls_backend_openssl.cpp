#include "http/tls_backend.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>

namespace agent::http {
namespace {

struct X509InfoFree {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

CURLcode start_curl() {
  // The first initialisation decides: once OpenSSL has been told not to load a configuration,
  // libcurl's own request to load one later is a no-op.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // libcurl opens the key log file during its global initialisation if the variable is set;
  // nothing else in the agent reads it.
  ::unsetenv("SSLKEYLOGFILE");
  return curl_global_init(CURL_GLOBAL_DEFAULT);
}

// libcurl would copy a blob of the roots (twice: server and proxy) into each transfer's
// connection settings, some 440 KB per request whether or not it opens a connection, and parse
// it again for each TLS connection. Here they are parsed once, at the first TLS connection,
// and handed to each new one.
struct TlsRoots::State {
  std::string_view pem;
  std::unique_ptr<STACK_OF(X509_INFO), X509InfoFree> parsed;

  CURLcode add_to(SSL_CTX* context);
  static CURLcode on_ssl_context(CURL* curl, void* ssl_context, void* self);
};

// The same certificates and revocation lists libcurl would read from a blob.
CURLcode TlsRoots::State::add_to(SSL_CTX* context) {
  if (!parsed) {
    if (pem.size() > static_cast<size_t>(INT_MAX)) return CURLE_SSL_CACERT_BADFILE;
    std::unique_ptr<BIO, BioFree> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!text) return CURLE_OUT_OF_MEMORY;
    parsed.reset(PEM_X509_INFO_read_bio(text.get(), nullptr, nullptr, nullptr));
    if (!parsed) return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(parsed.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(parsed.get(), i);
    if (info->x509 != nullptr) {
      if (X509_STORE_add_cert(store, info->x509) != 1) return CURLE_SSL_CACERT_BADFILE;
      ++added;
    }
    if (info->crl != nullptr) {
      if (X509_STORE_add_crl(store, info->crl) != 1) return CURLE_SSL_CACERT_BADFILE;
      ++added;
    }
  }
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Called for each new TLS connection, to the server or to an https proxy, before its
// handshake. No exception may cross libcurl's C frames: any one fails this connection alone.
CURLcode TlsRoots::State::on_ssl_context(CURL*, void* ssl_context, void* self) {
  try {
    return static_cast<State*>(self)->add_to(static_cast<SSL_CTX*>(ssl_context));
  } catch (...) {
    return CURLE_ABORTED_BY_CALLBACK;
  }
}

TlsRoots::TlsRoots(std::string_view pem) : state_(std::make_unique<State>()) { state_->pem = pem; }

TlsRoots::~TlsRoots() = default;

// The same callback serves the server's connections and an https proxy's, and costs a transfer
// nothing: it is set whether or not a proxy will ever speak TLS.
CURLcode TlsRoots::apply(CURL* handle, ProxyTls) {
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // No bundle file or folder: libcurl's built-in defaults name the machine's own.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &State::on_ssl_context);
  set(CURLOPT_SSL_CTX_DATA, state_.get());
  return code;
}

}  // namespace agent::http
