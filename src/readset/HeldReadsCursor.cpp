#include "readset/HeldReadsCursor.hpp"

#include <algorithm>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

bool HeldReadsCursor::fill(ReadBatch& batch, std::size_t bytes) {
    batch.clear();
    const std::size_t left = held_.count() - next_;
    if (left == 0) {
        return false;
    }
    // A batch of as many reads as fill it on average, so that their lengths are looked up once.
    const std::size_t averageRead = held_.readBytes() / held_.count() + sizeof(std::size_t);
    const std::size_t n = std::min(left, std::max<std::size_t>(1, bytes / averageRead));
    const std::size_t first = next_;
    batch.ends.resize(n);
    const tbb::blocked_range<std::size_t> all(0, n, 512);
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            batch.ends[i] = held_.readSize(first + i);
        }
    });
    std::partial_sum(batch.ends.begin(), batch.ends.end(), batch.ends.begin());
    batch.bytes.resize(batch.ends.back());
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            // The sorted entries point all over the block: the misses of reads asked for ahead
            // overlap with the copying of this one.
            held_.prefetch(first + i + 16);
            held_.copyRead(first + i, batch.bytes.data() + (i == 0 ? 0 : batch.ends[i - 1]));
        }
    });
    next_ += n;
    return true;
}
