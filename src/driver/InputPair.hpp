// Reading the two inputs of a run: both opened at once and, once it is known what each one is,
// loaded into read sets for the comparison of their reads, or digested where a digest is asked
// for or either input is a digest file. The second input works on a thread of its own and
// reports nothing until the first one is done, so that the output is that of reading the two
// one after the other.
#ifndef INPUT_PAIR_HPP
#define INPUT_PAIR_HPP

#include <array>
#include <optional>
#include <string>

#include "input/ReadBatches.hpp"
#include "input/ReadDigest.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/LoadedReadSet.hpp"

struct InputRequest {
    std::string first;
    std::optional<std::string> second; // none: the digest of one input
    bool digestWanted = false;         // --digest
    bool listingWanted = false;        // --differences, which a digest file cannot serve
    bool diagnosisWanted = false;      // --why, which a digest file cannot serve either
    bool showMergeProgress = false;
};

struct ReadInputs {
    // The inputs were digested, not loaded: a digest was asked for, or one of them is a digest
    // file.
    bool digested = false;
    std::array<InputKind, 2> kinds;
    std::array<LoadedReadSet, 2> readSets; // of inputs that were loaded
    std::array<ReadDigest, 2> digests;     // of inputs that were digested
};

// Throws what opening, loading or digesting an input fails with (the first input's failure
// first), and std::runtime_error naming a digest file where a listing is wanted, or where it
// comes through one stream after a first input that was loaded.
ReadInputs readInputs(const InputRequest& request, const LoadSettings& settings);

// True when both names lead to one file (or are one name).
bool sameFile(const std::string& a, const std::string& b);

#endif
