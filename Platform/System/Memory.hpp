#pragma once

// The process's heap as the system sees it: what it holds, and giving back
// what it no longer uses.

#include <cstddef>

namespace platform::memory {

// Bounds how many heaps the allocator keeps for its threads, and keeps large
// blocks (a picture, an encoder's buffers) out of them. Otherwise every
// thread of a session that allocates gets a heap of its own that keeps its
// free space, and once a large block is freed the allocator raises its
// threshold, so later large blocks land in those heaps and pin them. Called
// once, first thing, before other threads start.
void configureHeap();
// Hands the heap's free pages back to the system; after a session ends.
void releaseFree();
// The resident size of this process in bytes; 0 where it cannot be read.
std::size_t residentBytes();
// The bytes the allocator has handed out and not had back; 0 where unknown.
std::size_t heapInUse();

}  // namespace platform::memory
