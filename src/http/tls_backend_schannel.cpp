#include "http/tls_backend.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/large_block_cache.h"

namespace agent::http {
namespace {

// Never destroyed: libcurl may free a block during the process's exit, after static objects
// are gone.
platform::LargeBlockCache& cache() {
  static platform::LargeBlockCache* const instance = new platform::LargeBlockCache(&_msize);
  return *instance;
}

void* cached_malloc(size_t bytes) noexcept { return cache().allocate(bytes); }
void cached_free(void* block) noexcept { cache().release(block); }
void* heap_realloc(void* block, size_t bytes) noexcept { return std::realloc(block, bytes); }
char* heap_strdup(const char* text) noexcept { return _strdup(text); }
void* cached_calloc(size_t count, size_t size) noexcept {
  return cache().allocate_zeroed(count, size);
}

// Schannel takes the roots as a blob only, and then trusts that bundle alone. The blob is not
// copied into the handle (the bundle outlives it), but libcurl copies it into each transfer's
// connection settings, for the server and again for the proxy, whatever the transfer's proxy
// (a quarter of a megabyte each time with the built-in bundle), and frees the copy once the
// transfer has found its connection; the copy goes into the block the last one was in (see
// start_curl), so it costs no fresh pages. The proxy's copy is read only for an https proxy,
// so without one it is left out. Without a blob Schannel would check an https
// proxy against the Windows store: the caller promises there is none then.
CURLcode set_schannel_roots(CURL* handle, std::string_view pem, TlsRoots::ProxyTls proxy_tls) {
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  if (code == CURLE_OK) {
    const bool proxy_roots = proxy_tls == TlsRoots::ProxyTls::possible;
    code = curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB,
                            proxy_roots ? &blob : static_cast<curl_blob*>(nullptr));
  }
  return code;
}

}  // namespace

// Schannel takes no configuration file and writes no key log: there is nothing to turn off.
// libcurl 7.88 copies a CA blob into each transfer's settings and frees it once the transfer
// has found its connection; the cache hands the next copy the block the last one was in.
CURLcode start_curl() {
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, &cached_malloc, &cached_free, &heap_realloc,
                              &heap_strdup, &cached_calloc);
}

struct TlsRoots::State {
  std::string_view pem;
};

TlsRoots::TlsRoots(std::string_view pem) : state_(std::make_unique<State>()) { state_->pem = pem; }

TlsRoots::~TlsRoots() = default;

CURLcode TlsRoots::apply(CURL* handle, ProxyTls proxy_tls) {
  // No bundle file: libcurl's built-in default would name one on the machine. Schannel has no
  // CA folder option to clear.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  }
  if (code == CURLE_OK) code = set_schannel_roots(handle, state_->pem, proxy_tls);
  return code;
}

}  // namespace agent::http
