// What the load of one file is given: its settings, and how its owner sees and
// steers it.
#ifndef LOAD_SETTINGS_HPP
#define LOAD_SETTINGS_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/BackgroundWork.hpp"
#include "input/ReadFileOpening.hpp"
#include "readset/HeldReadsCeiling.hpp"
#include "readset/ProgressSink.hpp"
#include "readset/RunSizes.hpp"

struct LoadControl {
    ProgressSink& progress;
    // Requested by the owner when the result is no longer wanted; the load then stops early,
    // with WorkStopped.
    const StopSignal& stop;
    // Standard error is a terminal: merges show how far they have come.
    bool showMergeProgress = false;
    // Shared by the loads that run at once in the process; a load without one has the
    // process's memory to itself.
    HeldReadsCeiling* ceiling = nullptr;
};

struct LoadSettings {
    InputSettings input;
    // The memory this file's reads, sort, runs and merge buffers may take together, and the
    // pieces it is cut into.
    std::uint64_t memoryBytes = std::numeric_limits<std::uint64_t>::max();
    RunSizes sizes;
    std::string tempDir; // where sorted runs go
    // Threads that fault in the pages of each of the file's two blocks of held reads ahead of
    // the load; none: the load faults them in itself.
    int pagePopulationThreads = 0;
    // The runs of a merge may each be decoded on a thread of their own.
    bool runsDecodedAhead = false;
    // The final walk reads ahead on a thread of its own: of held reads alone, of a merge.
    bool walkAheadOfHeld = false;
    bool walkAheadOfMerge = false;
    // Threads that the final merge of runs may take, each merging ranges of the reads ahead of
    // the walk, where the runs have an index and the memory holds those ranges; below two, the
    // merge is one.
    std::size_t mergeRangeThreads = 0;
};

#endif
