#include "readset/HeapBlock.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

namespace {

// Giving back the pages of a block of several GiB takes the kernel about a second on one core,
// a large share of a short run if it came at the end on one thread (or at the exit); spread over
// the cores, it takes a fraction of that.
constexpr std::size_t dropInParallelBytes = std::size_t(64) << 20;
constexpr std::size_t dropChunkBytes = std::size_t(16) << 20;

} // namespace

void dropPagesInParallel(void* block, std::size_t bytes) {
    if (bytes < dropInParallelBytes) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages of the block itself, whatever the allocator keeps beside it.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= begin) {
        return;
    }
    const std::size_t chunks = (end - begin + dropChunkBytes - 1) / dropChunkBytes;
    try {
        tbb::parallel_for(std::size_t(0), chunks, [begin, end](std::size_t chunk) {
            const std::uintptr_t from = begin + chunk * dropChunkBytes;
            const std::uintptr_t to = std::min<std::uintptr_t>(end, from + dropChunkBytes);
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        });
    } catch (...) {
        // The scheduler found no memory for its tasks: freeing the block gives its pages back
        // all the same, on this thread.
    }
}
