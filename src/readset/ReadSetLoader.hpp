// Loading one read file into its read set: the canonical form of every read, in byte order,
// held in memory as far as the file's share of the memory budget goes and in sorted runs on
// disk beyond it.
#ifndef READ_SET_LOADER_HPP
#define READ_SET_LOADER_HPP

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HeldReads.hpp"
#include "ReadBatches.hpp"
#include "SortedReads.hpp"
#include "SortedRuns.hpp"

// Where a load's progress text goes: straight to standard error, or held back until released,
// so that a load running ahead of its turn writes nothing out of order.
class ProgressSink {
public:
    explicit ProgressSink(bool heldBack = false) : heldBack_(heldBack) {}

    void write(const std::string& text);

    // Writes what was held back and lets all further text through.
    void release();

private:
    std::mutex mutex_;
    bool heldBack_;
    std::string pending_;
};

struct LoadControl {
    ProgressSink& progress;
    // Set by the owner when the result is no longer wanted; the load then stops early.
    const std::atomic<bool>& abandoned;
    // Standard error is a terminal: merges show how far they have come.
    bool showMergeProgress = false;
};

// Thrown by a load that was abandoned.
struct LoadAbandoned {};

struct LoadSettings {
    InputSettings input;
    // The memory this file's reads, sort, runs and merge buffers may take together.
    std::uint64_t memoryBytes = std::numeric_limits<std::uint64_t>::max();
    std::string tempDir; // where sorted runs go
};

// One file's read set: the reads held in memory, sorted, and the sorted runs on disk; every
// read is in one or the other.
struct LoadedReadSet {
    std::uint64_t count = 0;
    HeldReads held;
    std::vector<SortedRun> runs;
};

LoadedReadSet loadReadSet(const std::string& path, const LoadSettings& settings,
                          LoadControl control);

// The reads of a loaded read set in byte order. The read set's runs are handed over to the
// stream; its held reads must stay while the stream is read. A merge of runs shows its progress
// on `mergeProgress` where one is given.
std::unique_ptr<SortedReads> openSortedReads(LoadedReadSet& readSet, const LoadSettings& settings,
                                             ProgressSink* mergeProgress = nullptr);

// The read set of one file, wholly in memory: its canonical reads in byte order.
std::vector<std::string> parseReadFile(const std::string& path);
std::vector<std::string> parseReadFile(const std::string& path, LoadControl control);

// Starts the task scheduler's worker threads while memory is still plentiful. A worker that the
// scheduler fails to start later, once memory runs short, ends the process from inside the
// scheduler rather than raising an exception that could be reported. Called once by main.
void startWorkerThreads();

#endif
