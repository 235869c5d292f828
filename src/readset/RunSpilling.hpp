// The external merge sort of one file's read set: held reads sorted in memory and written out as
// runs, and runs merged into fewer, as the memory budget and the descriptors there are allow.
#ifndef RUN_SPILLING_HPP
#define RUN_SPILLING_HPP

#include <cstddef>
#include <memory>

#include "base/BackgroundWork.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/LoadedReadSet.hpp"
#include "readset/RunSizes.hpp"
#include "readset/SortedReadStream.hpp"

// Sorts held records of `fields` in place, one sort at a time.
void sortHeld(HeldReads& held, RecordFields fields);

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

    // Spills the reads, which stay untouched by the caller until wait() has returned; where no
    // thread can be started for lack of memory, spills them before returning.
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
std::unique_ptr<SortedReadStream> openRun(SortedRun run, const LoadSettings& settings,
                                          const RunSizes& sizes, std::size_t runsMerged);

#endif
