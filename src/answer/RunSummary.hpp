// The result of a run as pipelines read it: a JSON object written after the run, or, for a file
// whose name ends in "_mqc.json", one row of a MultiQC custom-content table, so that MultiQC
// gathers the comparisons of a whole pipeline into one table of its report.
#ifndef RUN_SUMMARY_HPP
#define RUN_SUMMARY_HPP

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answer/DifferenceDiagnosis.hpp"
#include "answer/DigestComparison.hpp"
#include "answer/ReadGroupCounts.hpp"
#include "answer/ReadSetComparison.hpp"
#include "input/ReadDigest.hpp"
#include "input/RecordFields.hpp"

// An input, or one file of an input of several files, whose path, format and compression are
// then those of its files alone; its counts and digest are their sums.
struct InputSummary {
    std::string path;
    bool loaded = false; // the rest is known once both files have loaded
    std::string format;
    std::string compression;
    std::uint64_t reads = 0;
    std::uint64_t bases = 0;
    std::optional<ReadDigest> digest;     // where the inputs were digested
    std::vector<InputSummary> files = {}; // of an input of several files, in command-line order
};

// An input as the command line gives it, before anything is known of its files.
InputSummary givenInput(const std::vector<std::string>& paths);

struct ListingSummary {
    std::string path;
    std::uint64_t onlyInFirst = 0;
    std::uint64_t onlyInSecond = 0;
};

// Wall seconds of the phases of a run that gave an answer: until both files had been read, until
// both read sets were in order, and the comparison of the two.
struct PhaseTimes {
    double load = 0;
    double sort = 0;
    double walk = 0;
};

struct RunSummary {
    int status = 1;
    std::array<InputSummary, 2> inputs;
    RecordFields fields = {}; // what the records compared carried
    // One input is digested alone, and nothing is compared.
    bool digestOnly = false;
    // The first position at which the sorted read sets differ, when their counts agree.
    std::optional<FirstDifference> firstDifference;
    // How the digests differ, where the inputs were digested.
    DigestDifference digestDifference = DigestDifference::none;
    std::optional<ListingSummary> listing;
    // The reads and differences of each read group, where they were tallied.
    std::optional<std::vector<ReadGroupCount>> readGroups;
    // Why the files differ, where that was asked for and they do.
    std::optional<Diagnosis> diagnosis;
    std::string error; // the message of a failure; empty when the run gave an answer
    double elapsedSeconds = 0;
    std::uint64_t peakMemoryBytes = 0;
    std::optional<PhaseTimes> phases;
};

// "same", "different" or "error"; "digested" for the digest of one input.
const char* answerOf(const RunSummary& summary);

// A summary as the command line asks for it, timed from the start of the run.
struct SummaryRequest {
    bool wanted = false;
    std::string path;
    // The input paths as the command line gives them, for a run that fails before it has them.
    std::array<std::vector<std::string>, 2> inputPaths;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// When a summary was asked for: completes it with the status, the elapsed time and the peak
// memory, and writes it. Throws std::runtime_error naming the file when it cannot be written.
void finishRunSummary(const SummaryRequest& request, RunSummary& summary, int status);

// The same for a run that failed with the message. The failure is what gets reported: one that
// befalls the summary as well would add nothing, so that one is not thrown.
void finishFailedRunSummary(const SummaryRequest& request, RunSummary& summary, const char* what);

// Removes the summary that an earlier run left in the requested file, so that a run ended by a
// signal, which writes none, leaves none rather than one that tells of another run. Failures are
// passed over: the summary written at the end replaces the file anyway.
void removeEarlierSummary(const SummaryRequest& request);

// Writes the summary to the file ("-": standard output), as MultiQC custom content when its name
// ends in "_mqc.json", beside it and renamed over it once complete (ReplacedFile). Throws
// std::runtime_error naming the file when it cannot be written.
void writeRunSummary(const std::string& path, const RunSummary& summary);

#endif
