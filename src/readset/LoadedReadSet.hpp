// One file's read set as loading leaves it, and what a load is given.
#ifndef LOADED_READ_SET_HPP
#define LOADED_READ_SET_HPP

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "BackgroundWork.hpp"
#include "HeldReads.hpp"
#include "ProgressSink.hpp"
#include "ReadBatches.hpp"
#include "SortedRuns.hpp"

struct LoadControl {
    ProgressSink& progress;
    // Requested by the owner when the result is no longer wanted; the load then stops early,
    // with WorkStopped.
    const StopSignal& stop;
    // Standard error is a terminal: merges show how far they have come.
    bool showMergeProgress = false;
};

struct LoadSettings {
    InputSettings input;
    // The memory this file's reads, sort, runs and merge buffers may take together.
    std::uint64_t memoryBytes = std::numeric_limits<std::uint64_t>::max();
    std::string tempDir; // where sorted runs go
};

// One file's read set: the reads held in memory, sorted, and the sorted runs on disk; every
// read is in one or the other.
struct LoadedReadSet {
    InputKind kind;
    std::uint64_t count = 0;
    std::uint64_t bases = 0;
    HeldReads held;
    std::vector<SortedRun> runs;
};

#endif
