// Reading the two inputs of a run: every file of both opened at once and, once it is known
// what each input is, loaded into read sets for the comparison of their reads, or digested
// where a digest is asked for or an input begins with a digest file. An input of several files
// is read one file after another, into one read set or one sum of digests. The second input
// works on a thread of its own and reports nothing until the first one is done, so that the
// output is that of reading the two one after the other; on a terminal, both show how far they
// have come on live lines at once.
#ifndef INPUT_PAIR_HPP
#define INPUT_PAIR_HPP

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/FileIdentity.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadDigest.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/LoadedReadSet.hpp"
#include "readset/ProgressSink.hpp"

struct InputRequest {
    std::vector<std::string> first;                 // the files of input 1, in order
    std::optional<std::vector<std::string>> second; // none: the digest of one input
    bool digestWanted = false;                      // --digest
    bool listingWanted = false;                     // --differences, which a digest cannot serve
    bool diagnosisWanted = false;                   // --why, which a digest cannot serve either
    bool showMergeProgress = false;
    ProgressView progress = ProgressView::text; // of the loads and digests
    // Called once both inputs are open and are to be loaded, before either is read further:
    // what is said of a load alone (a budget raised) comes before its progress, and only where
    // there is a load.
    std::function<void()> loadsBegin;
};

// One file of an input that was digested: a read file's digest, or a digest file's sum.
struct DigestedFile {
    InputKind kind;
    ReadDigest digest;
};

struct ReadInputs {
    // The inputs were digested, not loaded: a digest was asked for, or one of them begins with
    // a digest file.
    bool digested = false;
    std::array<LoadedReadSet, 2> readSets; // of inputs that were loaded
    // Of inputs that were digested: each file's digest, in order, and their sum.
    std::array<std::vector<DigestedFile>, 2> files;
    std::array<ReadDigest, 2> digests;
};

// Throws what opening, loading or digesting a file fails with (the first input's failures
// first), std::runtime_error naming a digest file where a listing is wanted, where it comes
// through one stream after a first input that was loaded, or where it follows read files of
// an input that is loaded, and naming two files of an input that are one stream.
ReadInputs readInputs(const InputRequest& request, const LoadSettings& settings);

#endif
