// How large the pieces of a load within its memory budget are: the blocks that runs
// are written and read in, the held reads beyond which a run is written, and how many
// runs are merged and open at once. The run plan decides them, once for each file.
#ifndef RUN_SIZES_HPP
#define RUN_SIZES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readset/RunFormat.hpp"

// Runs merged at once that are decoded each on a thread of their own, at most: each thread
// reserves a stack, which counts against an address-space limit. Runs of records fill twice as
// fast, and a 20M-read file under a 512 MiB share makes two dozen of them, each of whose
// qualities take a core to decode.
constexpr std::size_t runsReadAhead = 32;

struct RunSizes {
    std::size_t blockBytes = 0;
    std::uint64_t heldLimit = 0; // held reads beyond this go to a run
    std::size_t fanIn = 2;       // runs merged at once, at most (reads no longer than a block)
    std::size_t openRuns = 2;    // runs of one file open at once, at most
    // Full blocks of a run of records whose qualities and annotations are compressed at once,
    // each on a task.
    std::size_t blocksCompressing = 1;
    // Held reads written as a run are gathered on a thread of their own, a batch ahead.
    bool spillReadsAhead = false;
    // What a run takes in a merge when its reads are no longer than a block.
    std::uint64_t mergedRunBytes = 0;
    // The buffers that a run takes in a merge when its reads are longer than a block, each of
    // them one read.
    std::uint64_t longReadBuffers = 2;
    // The batches of the final walk.
    std::size_t walkBatchBytes = 0;
    // A file that outgrows its share loads in halves, one filled while the other is written,
    // where a half holds at least this.
    std::uint64_t leastHalfBytes = 0;
};

// The memory that one run takes in a merge, when its reads are up to `longestRead` bytes: each
// of its buffers holds at least one read.
std::uint64_t runInMerge(const RunSizes& sizes, std::size_t longestRead);

// Runs merged at once when their reads are up to `longestRead` bytes: as many as fit into the
// file's share of `memoryBytes`, and never fewer than two.
std::size_t fanIn(const RunSizes& sizes, std::uint64_t memoryBytes, std::size_t longestRead);

// The longest read of the runs from `from` on.
std::size_t longestRead(const std::vector<SortedRun>& runs, std::size_t from = 0);

#endif
