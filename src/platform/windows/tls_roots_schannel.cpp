#include "platform/tls_roots.h"

namespace agent::platform {
namespace {

// Schannel takes the roots as a blob only, and then trusts that bundle alone. The blob is not
// copied into the handle (the bundle outlives it), but libcurl copies it into each transfer's
// connection settings, for the server and again for the proxy.
CURLcode set_schannel_roots(CURL* handle, std::string_view pem) {
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  return code;
}

}  // namespace

struct TlsRoots::State {
  std::string_view pem;
};

TlsRoots::TlsRoots(std::string_view pem) : state_(std::make_unique<State>()) {
  state_->pem = pem;
}

TlsRoots::~TlsRoots() = default;

CURLcode TlsRoots::apply(CURL* handle) {
  // No bundle file: libcurl's built-in default would name one on the machine. Schannel has no
  // CA folder option to clear.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  }
  if (code == CURLE_OK) code = set_schannel_roots(handle, state_->pem);
  return code;
}

}  // namespace agent::platform
