#include "platform/memory.h"

#include <windows.h>
#include <malloc.h>

namespace agent::platform {

void release_free_memory() { _heapmin(); }

// The heap maps blocks from about 512 KiB on by themselves (and unmaps them when freed).
size_t largest_text_block() { return size_t{256} << 10; }

size_t inline_copy_limit() { return 512; }

std::shared_ptr<char> allocate_bulk(size_t size) {
  // Committed pages are zero-filled when first touched.
  void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return nullptr;
  return std::shared_ptr<char>(static_cast<char*>(block),
                               [](char* at) { ::VirtualFree(at, 0, MEM_RELEASE); });
}

}  // namespace agent::platform
