#include "readset/RunSizes.hpp"

#include <algorithm>
#include <sys/resource.h>

namespace {

// Memory of a load that is not reads: the read-ahead blocks (of text, and of compressed bytes)
// and the parser's batches.
constexpr std::uint64_t inputMemory = std::uint64_t(8) << 20;
// Beyond this, more parsers of one file gain nothing: the loader takes their reads one at a time.
constexpr std::uint64_t mostParsingMemory = std::uint64_t(64) << 20;

// What a run takes in a merge, in blocks: the one being decoded, and the three batches of a
// read-ahead.
constexpr std::uint64_t memoryPerMergedRun = 5;

} // namespace

RunSizes runSizes(const LoadSettings& settings) {
    RunSizes sizes{};
    sizes.blockBytes = runBlockBytes(settings.memoryBytes);
    sizes.blocksCompressing = settings.blocksCompressing;
    sizes.spillReadsAhead = settings.spillReadsAhead;
    // What the input and the run writer take is set aside from a budget large enough to matter
    // beside it. A block being compressed holds its reads, its qualities raw and as stored,
    // and the compressor's tables: about two blocks. Gathering held reads ahead holds two
    // batches of a block and their reads' ends: under three.
    const std::uint64_t writing =
        2 * sizes.blockBytes +
        (settings.input.fields.qualities
             ? 2 * std::uint64_t(sizes.blockBytes) * sizes.blocksCompressing
             : 0) +
        (sizes.spillReadsAhead ? 3 * std::uint64_t(sizes.blockBytes) : 0);
    const std::uint64_t reserved =
        std::min(inputMemory, settings.memoryBytes / 4) + parsingMemory(settings) + writing;
    sizes.heldLimit = settings.memoryBytes > reserved ? settings.memoryBytes - reserved : 0;
    // Runs merged at once, as many as their buffers fit into the file's share.
    const std::uint64_t byMemory = settings.memoryBytes / runInMerge(sizes, settings, 0);
    // The descriptors left beside the inputs, standard streams and listing are shared by the
    // two files; a merge needs one more for the run it writes.
    rlimit files{};
    std::uint64_t descriptors = std::uint64_t(1) << 20;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        descriptors = files.rlim_cur;
    }
    const std::uint64_t perFile =
        std::max<std::uint64_t>(3, (descriptors - std::min<std::uint64_t>(descriptors, 16)) / 2);
    sizes.openRuns = static_cast<std::size_t>(std::min<std::uint64_t>(perFile - 1, 1 << 16));
    sizes.fanIn = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, std::min<std::uint64_t>({byMemory, sizes.openRuns, 4096})));
    return sizes;
}

std::uint64_t parsingMemory(const LoadSettings& settings) {
    return std::min(mostParsingMemory, settings.memoryBytes / 16);
}

std::uint64_t runInMerge(const RunSizes& sizes, const LoadSettings& settings,
                         std::size_t longestRead) {
    if (longestRead <= sizes.blockBytes) {
        return memoryPerMergedRun * std::uint64_t(sizes.blockBytes);
    }
    // Reads longer than a block make each buffer one read: the block being decoded (packed) and
    // the read taken from it, and the three batches of a read-ahead where runs have one.
    const std::uint64_t buffers = settings.memoryBytes < memoryForRunThreads ? 2 : 5;
    return buffers * longestRead + sizes.blockBytes;
}

std::size_t fanIn(const RunSizes& sizes, const LoadSettings& settings, std::size_t longestRead) {
    const std::uint64_t byMemory = settings.memoryBytes / runInMerge(sizes, settings, longestRead);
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

std::size_t runBlockBytes(std::uint64_t memoryBytes) {
    const std::uint64_t least = 4096;
    const std::uint64_t most = std::uint64_t(1) << 20;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(memoryBytes / 256, least, most));
}
