#include "readset/RunSizes.hpp"

#include <algorithm>

std::uint64_t runInMerge(const RunSizes& sizes, std::size_t longestRead) {
    if (longestRead <= sizes.blockBytes) {
        return sizes.mergedRunBytes;
    }
    // Reads longer than a block make each buffer one read: the block being decoded (packed) and
    // the read taken from it, and the three batches of a read-ahead where runs have one.
    return sizes.longReadBuffers * longestRead + sizes.blockBytes;
}

std::size_t fanIn(const RunSizes& sizes, std::uint64_t memoryBytes, std::size_t longestRead) {
    const std::uint64_t byMemory = memoryBytes / runInMerge(sizes, longestRead);
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(byMemory, 2, std::max<std::size_t>(2, sizes.fanIn)));
}

std::size_t longestRead(const std::vector<SortedRun>& runs, std::size_t from) {
    std::size_t longest = 0;
    for (std::size_t i = from; i < runs.size(); ++i) {
        longest = std::max(longest, runs[i].longestRead);
    }
    return longest;
}
