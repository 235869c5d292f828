// Sorted runs of one file's read set: held reads written out as runs, and runs merged into
// fewer, as the memory budget and the descriptors there are allow.
#ifndef RUN_SPILLING_HPP
#define RUN_SPILLING_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "BackgroundWork.hpp"
#include "LoadedReadSet.hpp"
#include "SortedReads.hpp"

struct RunSizes {
    std::size_t blockBytes;
    std::uint64_t heldLimit; // held reads beyond this go to a run
    std::size_t fanIn;       // runs merged at once, at most (reads no longer than a block)
    std::size_t openRuns;    // runs of one file open at once, at most
};

RunSizes runSizes(const LoadSettings& settings);

// The memory that one run takes in a merge, when its reads are up to `longestRead` bytes: each
// of its buffers holds at least one read.
std::uint64_t runInMerge(const RunSizes& sizes, const LoadSettings& settings,
                         std::size_t longestRead);

// Runs merged at once when their reads are up to `longestRead` bytes: as many as fit into the
// file's share, and never fewer than two.
std::size_t fanIn(const RunSizes& sizes, const LoadSettings& settings, std::size_t longestRead);

// The longest read of the runs from `from` on.
std::size_t longestRead(const std::vector<SortedRun>& runs, std::size_t from = 0);

// Sorts held reads in place, one sort at a time.
void sortHeld(HeldReads& held);

// Sorts the held reads, writes them as one more run of the read set and forgets them; merges
// runs where there are enough of them.
void spill(HeldReads& held, LoadedReadSet& readSet, const LoadSettings& settings,
           const RunSizes& sizes, const LoadControl& control);

// Spills on a thread of its own while loading goes on. Only it touches the read set's runs
// until wait() has returned.
class BackgroundSpill {
public:
    BackgroundSpill(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                    const LoadControl& control)
        : readSet_(readSet), settings_(settings), sizes_(sizes), control_(control),
          worker_(control.stop) {}
    BackgroundSpill(const BackgroundSpill&) = delete;
    BackgroundSpill& operator=(const BackgroundSpill&) = delete;

    // Spills the reads, which stay untouched by the caller until wait() has returned.
    void start(HeldReads& held);

    // Waits for the spill under way; throws what it failed with.
    void wait();

private:
    LoadedReadSet& readSet_;
    const LoadSettings& settings_;
    const RunSizes& sizes_;
    const LoadControl& control_;
    BackgroundWork worker_;
};

// Merges the smallest runs, the newest, until one merge can read all that are left.
void mergeRunsDown(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control);

// A run as a stream of its reads, for a merge of `runsMerged` runs.
std::unique_ptr<SortedReads> openRun(SortedRun run, const LoadSettings& settings,
                                     const RunSizes& sizes, std::size_t runsMerged);

// The stream, showing on `sink` how many of its `total` reads have gone by.
std::unique_ptr<SortedReads> showingMergeProgress(std::unique_ptr<SortedReads> reads,
                                                  ProgressSink* sink, std::uint64_t total);

#endif
