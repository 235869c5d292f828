// The tool's command line as one request: what is to be read, compared and written, checked
// for combinations that cannot be served before anything is opened.
#ifndef COMMAND_LINE_HPP
#define COMMAND_LINE_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answer/RunSummary.hpp"
#include "input/RecordFields.hpp"

struct RunRequest {
    // The files of each input, in command-line order: one, or several read as one multiset.
    std::array<std::vector<std::string>, 2> inputs;
    // A digest of one input needs no second one.
    bool twoInputs = true;
    bool digestWanted = false;           // --digest
    std::optional<std::string> listing;  // --differences: the file, "-" for standard output
    bool diagnosisWanted = false;        // --why
    std::optional<std::uint64_t> memory; // --memory; none: the default budget
    std::optional<int> threads;          // --threads; none: the CPUs the process may use
    std::string tempDir;
    std::optional<std::string> reference; // --reference
    RecordFields fields;                  // what each record carries beside its bases
    bool quiet = false;                   // --quiet: no progress at all
};

// Parses the command line into `request`. False when help was asked for: the help text has then
// been written to standard error and there is no run. The --summary file is taken into
// `summary` before anything is checked, so that a faulty command line is summarised too.
// Throws boost::program_options::error for a command line that cannot be parsed.
bool parseCommandLine(int argc, char* argv[], RunRequest& request, SummaryRequest& summary);

// Throws boost::program_options::error for options that cannot be combined or files that
// cannot serve, and std::runtime_error for a reference that cannot be opened. A summary that
// cannot be written without harm is no longer wanted.
void checkRequest(const RunRequest& request, SummaryRequest& summary);

#endif
