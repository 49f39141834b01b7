#include "Platform/System/Memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace platform::memory {

namespace {

// Enough for the session's busy threads (capture, encoder, pacer, network) to
// seldom wait on one another, few enough that free space is not scattered.
constexpr int arenaLimit = 4;
// Blocks from this size on are mapped on their own and unmapped when freed.
// Above most encoded frames, so that sending one costs no page faults.
constexpr int largeBlock = 1 << 20;

}  // namespace

void configureHeap() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, arenaLimit);
    mallopt(M_MMAP_THRESHOLD, largeBlock);
#endif
}

void releaseFree() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::size_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

}  // namespace platform::memory
