// How large the pieces of a load within its memory budget are: the blocks that runs
// are written and read in, the held reads beyond which a run is written, and how many
// runs are merged and open at once.
#ifndef RUN_SIZES_HPP
#define RUN_SIZES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readset/LoadSettings.hpp"
#include "readset/RunFormat.hpp"

// Runs merged at once that are decoded each on a thread of their own, at most: each thread
// reserves a stack, which counts against an address-space limit. Runs of records fill twice as
// fast, and a 20M-read file under a 512 MiB share makes two dozen of them, each of whose
// qualities take a core to decode.
constexpr std::size_t runsReadAhead = 32;

// The least memory of a file's share at which the runs of a merge may each be decoded on
// a thread of their own, with a read-ahead's batches beside them; below it each run is
// decoded where it is merged.
constexpr std::uint64_t memoryForRunThreads = std::uint64_t(256) << 20;

// The sizes one file's load works with, all following from its memory budget.
struct RunSizes {
    std::size_t blockBytes;
    std::uint64_t heldLimit; // held reads beyond this go to a run
    std::size_t fanIn;       // runs merged at once, at most (reads no longer than a block)
    std::size_t openRuns;    // runs of one file open at once, at most
    // Full blocks of a run of records whose qualities are compressed at once, each on a task.
    std::size_t blocksCompressing;
    // Held reads written as a run are gathered on a thread of their own, a batch ahead.
    bool spillReadsAhead;
};

RunSizes runSizes(const LoadSettings& settings);

// What parsing the file in parts, on several threads, may take of its share: set aside from the
// held reads.
std::uint64_t parsingMemory(const LoadSettings& settings);

// The memory that one run takes in a merge, when its reads are up to `longestRead` bytes: each
// of its buffers holds at least one read.
std::uint64_t runInMerge(const RunSizes& sizes, const LoadSettings& settings,
                         std::size_t longestRead);

// Runs merged at once when their reads are up to `longestRead` bytes: as many as fit into the
// file's share, and never fewer than two.
std::size_t fanIn(const RunSizes& sizes, const LoadSettings& settings, std::size_t longestRead);

// The longest read of the runs from `from` on.
std::size_t longestRead(const std::vector<SortedRun>& runs, std::size_t from = 0);

// The size of the blocks that runs are written in and read back by, for a memory budget.
std::size_t runBlockBytes(std::uint64_t memoryBytes);

#endif
