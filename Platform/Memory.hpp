#pragma once

// The process's heap as the system sees it: what it holds, and giving back
// what it no longer uses.

#include <cstddef>

namespace platform::memory {

// Bounds how many heaps the allocator keeps for its threads. Every thread of a
// session that allocates would otherwise get a heap of its own that keeps its
// free space; called once, first thing, before other threads start.
void boundArenas();
// Hands the heap's free pages back to the system; after a session ends.
void releaseFree();
// The resident size of this process in bytes; 0 where it cannot be read.
std::size_t residentBytes();
// The bytes the allocator has handed out and not had back; 0 where unknown.
std::size_t heapInUse();

}  // namespace platform::memory
