#include "readset/HeldReadsInStep.hpp"

#include <algorithm>
#include <atomic>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

// Reads asked for ahead of their comparison, so that the cache misses of both sets' reads
// (the sorted entries point all over their blocks) overlap.
constexpr std::size_t prefetchDistance = 16;

// How often a task looks whether a difference found before its reads has made them moot.
constexpr std::size_t readsBetweenLooks = 256;

void lowerTo(std::atomic<std::size_t>& lowest, std::size_t position) {
    std::size_t known = lowest.load(std::memory_order_relaxed);
    while (position < known &&
           !lowest.compare_exchange_weak(known, position, std::memory_order_relaxed)) {
    }
}

} // namespace

std::size_t sameReadsInOrder(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                             std::size_t yFirst, std::size_t reads) {
    for (std::size_t k = 0; k < reads; ++k) {
        x.prefetch(xFirst + k + prefetchDistance);
        y.prefetch(yFirst + k + prefetchDistance);
        if (!x.sameRead(xFirst + k, y, yFirst + k)) {
            return k;
        }
    }
    return reads;
}

std::size_t sameReadsInStep(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                            std::size_t yFirst, std::size_t reads, std::size_t readsPerTask) {
    // The lowest position found to differ so far; a task gives up on reads beyond it, so the
    // result is the lowest of all, found however the tasks run.
    std::atomic<std::size_t> firstDifference{reads};
    const std::size_t tasks = (reads + readsPerTask - 1) / readsPerTask;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, tasks, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t task = range.begin(); task != range.end(); ++task) {
                const std::size_t end = std::min(reads, (task + 1) * readsPerTask);
                for (std::size_t k = task * readsPerTask; k < end; k += readsBetweenLooks) {
                    if (k >= firstDifference.load(std::memory_order_relaxed)) {
                        return;
                    }
                    const std::size_t look = std::min(readsBetweenLooks, end - k);
                    const std::size_t same = sameReadsInOrder(x, xFirst + k, y, yFirst + k, look);
                    if (same < look) {
                        lowerTo(firstDifference, k + same);
                        return;
                    }
                }
            }
        });
    return firstDifference.load(std::memory_order_relaxed);
}

std::size_t copiesEndingAt(const HeldReads& held, std::size_t first, std::size_t last) {
    // The reads are sorted, so the copies are the reads of [from, last] for the least `from`
    // whose read is the last one.
    std::size_t low = first;
    std::size_t high = last;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (held.sameRead(middle, held, last)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return last - low + 1;
}
