#pragma once

// How the process takes memory for many texts at once and gives free memory back: settings of
// the fast reader, measured on each system.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstddef>
#include <memory>

namespace agent::platform {

// Hands memory that the allocator holds free back to the operating system, so that a large
// structure freed piece by piece (a batch's records while its body is written) stops counting
// against the process's resident size. Best effort; never fails.
void release_free_memory();

// A block of `size` bytes, a whole number of kBulkUnit, for many texts that are made and freed
// together, freed with its last owner; null when the system has no room. On Linux its
// pages are all taken at once, which costs much less than a page fault for each 4 KiB of it as
// it is filled; the block is resident from the start.
inline constexpr size_t kBulkUnit = size_t{2} << 20;
std::shared_ptr<char> allocate_bulk(size_t size);
// The largest block worth making for such texts: on Linux a few units, which allocate_bulk
// maps and populates in one call each; on Windows less than the size from which the process
// heap maps a block of its own afresh each time, so that blocks come from, and go back to, the
// heap's segments as the texts' own strings used to.
size_t largest_text_block();
// Runs of bytes up to this long are copied faster by a few moves of the caller's own than by a
// call to the C library's memcpy: on Linux none past the shortest, since glibc picks a copy
// for the processor; on Windows a few hundred bytes, where the runtime's copy was measured
// slower than the moves for runs such as those between the escapes of a JSON text.
size_t inline_copy_limit();

}  // namespace agent::platform
