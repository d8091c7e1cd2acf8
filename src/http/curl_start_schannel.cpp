#include "http/curl_start.h"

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

}  // namespace

// Schannel takes no configuration file and writes no key log: there is nothing to turn off.
// libcurl 7.88 copies a CA blob into each transfer's settings and frees it once the transfer
// has found its connection; the cache hands the next copy the block the last one was in.
CURLcode start_curl() {
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, &cached_malloc, &cached_free, &heap_realloc,
                              &heap_strdup, &cached_calloc);
}

}  // namespace agent::http
