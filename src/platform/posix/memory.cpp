#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

namespace agent::platform {

void release_free_memory() { malloc_trim(0); }

size_t largest_text_block() { return 2 * kBulkUnit; }

size_t inline_copy_limit() { return 0; }

std::shared_ptr<char> allocate_bulk(size_t size) {
  // Populated at once: one call for the whole block instead of a fault for every page.
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  return std::shared_ptr<char>(static_cast<char*>(block), [size](char* at) { ::munmap(at, size); });
}

}  // namespace agent::platform
