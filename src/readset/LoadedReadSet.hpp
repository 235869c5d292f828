// An input's read set as loading leaves it.
#ifndef LOADED_READ_SET_HPP
#define LOADED_READ_SET_HPP

#include <chrono>
#include <cstdint>
#include <vector>

#include "input/ReadBatches.hpp"
#include "readset/HeldReads.hpp"
#include "readset/RunFormat.hpp"

// One file of a read set, as it was read.
struct LoadedFile {
    InputKind kind;
    std::uint64_t count = 0;
    std::uint64_t bases = 0;
};

// The read set of an input's files: the reads held in memory, sorted, and the sorted runs on
// disk; every read is in one or the other.
struct LoadedReadSet {
    std::vector<LoadedFile> files; // in the order they were read
    std::uint64_t count = 0;
    std::uint64_t bases = 0;
    HeldReads held;
    std::vector<SortedRun> runs;
    AlignmentCensus census; // of alignment input
    // When the files had been read, and when its reads were in order (sorted, runs merged down):
    // the summary tells where a run's time went.
    std::chrono::steady_clock::time_point readEnded;
    std::chrono::steady_clock::time_point sorted;
};

#endif
