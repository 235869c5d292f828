// CanonicalCompare: do two read files hold the same multiset of canonical reads?
// Exit status 0 when they do, 1 otherwise; everything is reported on standard error, and only
// a listing asked for with --differences - goes to standard output.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <boost/program_options.hpp>
#include <csignal>
#include <tbb/global_control.h>

#include "answer/DifferenceDiagnosis.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/DigestComparison.hpp"
#include "answer/PartialFile.hpp"
#include "answer/ReadGroupCounts.hpp"
#include "answer/ReadSetComparison.hpp"
#include "answer/RunSummary.hpp"
#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "driver/CommandLine.hpp"
#include "driver/InputPair.hpp"
#include "driver/OptionValues.hpp"
#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "input/DecodingThreads.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordFields.hpp"
#include "input/ReferenceForDecoding.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/MemoryBudget.hpp"
#include "readset/ReadSetLoader.hpp"
#include "readset/RunSizes.hpp"

namespace po = boost::program_options;

namespace {

const char* invocationName = "CanonicalCompare";

// What a failure other than a command-line error says, in the report and in the summary alike.
std::string failureText(const std::exception& error) {
    if (isOutOfMemory(error) && dynamic_cast<const NotEnoughMemory*>(&error) == nullptr) {
        // Naming the limit takes a little memory, which the unwinding has mostly given back.
        try {
            return NotEnoughMemory().what();
        } catch (const std::exception&) {
            return "not enough memory";
        }
    }
    return error.what();
}

// The report of a failure other than a command-line error; no partial listing is left.
void reportFailure(const std::string& what) {
    removePartialFile();
    std::cerr << "Exception : [" << what << "]\n"
              << invocationName << " was invoked improperly.\n"
              << "For usage information, try " << invocationName << " --help\nExiting.\n";
}

// An exception can leave a thread of the task scheduler, for one when it cannot start a worker
// because memory has run out; it gets the same report and status as one that reaches main. The
// process ends here without tearing anything down: other threads are still at work, and the
// thread that failed may be one that main would wait for.
[[noreturn]] void reportEscapedException() {
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (std::exception_ptr escaped = std::current_exception()) {
        if (reported.test_and_set()) {
            // Another thread is already reporting and will end the process.
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception& error) {
            reportFailure(failureText(error));
            std::cerr.flush();
            std::_Exit(1);
        } catch (...) {
        }
    }
    std::abort();
}

// An input as its files were read: one file is the input; several are summed up.
InputSummary inputOfFiles(std::vector<InputSummary> files) {
    if (files.size() == 1) {
        return std::move(files.front());
    }
    InputSummary input;
    input.loaded = true;
    for (const InputSummary& file : files) {
        input.reads += file.reads;
        input.bases += file.bases;
    }
    input.files = std::move(files);
    return input;
}

InputSummary describeInput(const std::vector<std::string>& paths, const LoadedReadSet& readSet) {
    std::vector<InputSummary> files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const LoadedFile& file = readSet.files[i];
        files.push_back(InputSummary{paths[i],
                                     true,
                                     file.kind.format,
                                     file.kind.compression,
                                     file.count,
                                     file.bases,
                                     std::nullopt,
                                     {}});
    }
    return inputOfFiles(std::move(files));
}

InputSummary describeInput(const std::vector<std::string>& paths,
                           const std::vector<DigestedFile>& digested, const ReadDigest& sum) {
    std::vector<InputSummary> files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const DigestedFile& file = digested[i];
        files.push_back(InputSummary{paths[i],
                                     true,
                                     file.kind.format,
                                     file.kind.compression,
                                     file.digest.reads,
                                     file.digest.bases,
                                     file.digest,
                                     {}});
    }
    InputSummary input = inputOfFiles(std::move(files));
    input.digest = sum;
    return input;
}

// Writes the whole text to standard output; throws std::runtime_error when it cannot.
void writeOut(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        throw std::runtime_error(
            errorText("Can't write the digests to standard output: ", std::strerror(errno)));
    }
}

// The answer from digests: a line for each file on standard output where they were asked for,
// and the comparison of the inputs' sums where there are two.
int answerFromDigests(const ReadInputs& inputs, const RunRequest& request, RunSummary& summary) {
    const bool twoInputs = request.twoInputs;
    std::string lines;
    for (std::size_t i = 0; i < (twoInputs ? 2 : 1); ++i) {
        const std::vector<std::string>& paths = request.inputs[i];
        summary.inputs[i] = describeInput(paths, inputs.files[i], inputs.digests[i]);
        for (std::size_t file = 0; file < paths.size(); ++file) {
            lines += digestLine(inputs.files[i][file].digest, paths[file]);
        }
    }
    if (request.digestWanted) {
        writeOut(lines);
    }
    if (!twoInputs) {
        return 0;
    }
    summary.digestDifference = digestDifference(inputs.digests[0], inputs.digests[1]);
    return compareDigests(inputs.digests[0], inputs.digests[1], std::cerr);
}

// The two loads overlap, and the first file's sort with the second file's load: each phase is
// counted from the end of the one before in both files to its own end in both.
PhaseTimes phaseTimes(std::chrono::steady_clock::time_point started,
                      const std::array<LoadedReadSet, 2>& sets,
                      std::chrono::steady_clock::time_point walked) {
    const auto read = std::max(sets[0].readEnded, sets[1].readEnded);
    const auto sorted = std::max({read, sets[0].sorted, sets[1].sorted});
    auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    return PhaseTimes{seconds(read - started), seconds(sorted - read), seconds(walked - sorted)};
}

// The memory of the diagnosis: while the walk goes on, a sixteenth of the budget beside it,
// which the walk may still fill with held reads and merge buffers; once it has ended, what the
// read sets and their merges leave of the budget.
DiagnosisMemory diagnosisMemory(const LoadSettings& settings,
                                const std::array<LoadedReadSet, 2>& sets) {
    constexpr std::uint64_t leastBytes = std::uint64_t(16) << 20;
    DiagnosisMemory memory;
    memory.tempDir = settings.tempDir;
    if (settings.memoryBytes == std::numeric_limits<std::uint64_t>::max()) {
        return memory;
    }
    const std::uint64_t budget = 2 * settings.memoryBytes;
    std::uint64_t walk = 0;
    for (const LoadedReadSet& set : sets) {
        walk += set.held.capacityBytes() +
                set.runs.size() * runInMerge(settings.sizes, longestRead(set.runs));
    }
    memory.heldBytes = std::max(leastBytes, budget / 16);
    memory.pairingBytes = std::max(memory.heldBytes, budget > walk ? budget - walk : 0);
    return memory;
}

SideHints hintsOf(const AlignmentCensus& census) {
    return SideHints{census.alignments, census.unmapped, census.qcFailed, census.notPrimary};
}

// The answer from the sorted reads of the two loaded inputs: the walk through both, the
// listing where one was asked for.
int answerFromReadSets(ReadInputs& inputs, const RunRequest& request, const LoadSettings& settings,
                       bool terminal, const SummaryRequest& summaryRequest, RunSummary& summary) {
    std::array<LoadedReadSet, 2>& sets = inputs.readSets;
    summary.inputs[0] = describeInput(request.inputs[0], sets[0]);
    summary.inputs[1] = describeInput(request.inputs[1], sets[1]);
    std::unique_ptr<DifferenceListing> listing;
    if (request.listing) {
        listing = std::make_unique<DifferenceListing>(*request.listing, request.fields,
                                                      request.diagnosisWanted);
    }
    std::unique_ptr<DifferenceDiagnosis> diagnosis;
    if (request.diagnosisWanted) {
        diagnosis = std::make_unique<DifferenceDiagnosis>(
            request.fields, diagnosisMemory(settings, sets), listing.get());
        diagnosis->setHints({hintsOf(sets[0].census), hintsOf(sets[1].census)});
    }
    // The two merges go on in step; the first one speaks for both.
    ProgressSink mergeProgress;
    std::unique_ptr<SortedReadStream> first =
        openSortedReads(sets[0], settings, terminal && !request.quiet ? &mergeProgress : nullptr);
    std::unique_ptr<SortedReadStream> second = openSortedReads(sets[1], settings);
    // The summary's rows of read groups are counted in the walk, which then goes on to the end.
    std::optional<ReadGroupTally> readGroups;
    if (summaryRequest.wanted && request.fields.readGroups) {
        readGroups.emplace(request.fields);
    }
    const int status = compareReadSets(
        {sets[0].count, *first}, {sets[1].count, *second},
        ComparisonOutput{std::cerr, terminal, listing.get(), &summary.firstDifference,
                         request.fields, readGroups ? &*readGroups : nullptr, diagnosis.get()});
    summary.phases = phaseTimes(summaryRequest.started, sets, std::chrono::steady_clock::now());
    if (readGroups) {
        summary.readGroups = readGroups->groups();
    }
    if (listing) {
        summary.listing =
            ListingSummary{*request.listing, listing->onlyInFirst(), listing->onlyInSecond()};
    }
    if (diagnosis && status != 0) {
        summary.diagnosis = diagnosis->result();
    }
    return status;
}

// Where the read counts of the inputs differ, what each file of an input of several held, so
// that the file short of reads (or with reads too many) can be told.
void reportFileCounts(const RunSummary& summary) {
    if (summary.inputs[0].reads == summary.inputs[1].reads) {
        return;
    }
    for (std::size_t i = 0; i < summary.inputs.size(); ++i) {
        const std::vector<InputSummary>& files = summary.inputs[i].files;
        for (std::size_t file = 0; file < files.size(); ++file) {
            std::cerr << (file == 0 ? errorText("file ", i + 1, " reads: ") : std::string(", "))
                      << errorText(files[file].reads, " in ", quoted(files[file].path))
                      << (file + 1 == files.size() ? "\n" : "");
        }
    }
}

// The run of a checked request, to its exit status.
int run(const RunRequest& request, const SummaryRequest& summaryRequest, RunSummary& summary) {
    PlanInputs planInputs{request.memory,        request.threads, availableCpus(),
                          measureMemoryLimits(), openFileLimit(), request.digestWanted,
                          request.fields};
    planInputs.inputFiles = request.inputs[0].size() + request.inputs[1].size();
    planInputs.budgetFloor = budgetFloor();
    const RunPlan plan = planRun(planInputs);
    // Threads outside the task scheduler (loads, spills, read-aheads) that call into it
    // would otherwise make it start workers beyond its share, late, when memory may be short.
    const tbb::global_control taskThreadLimit(tbb::global_control::max_allowed_parallelism,
                                              static_cast<std::size_t>(plan.threads));
    startWorkerThreads(plan.threads);
    DecodingThreads decoding(plan.decodingThreads);
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const ProgressView progress = request.quiet ? ProgressView::none
                                  : terminal    ? ProgressView::live
                                                : ProgressView::text;
    LoadSettings settings = plan.file;
    std::optional<ReferenceForDecoding> reference;
    if (request.reference) {
        reference.emplace(*request.reference, request.tempDir);
        settings.input.reference = reference->path();
    }
    settings.input.decoding = &decoding;
    settings.tempDir = request.tempDir;
    settings.input.tempDir = request.tempDir;
    InputRequest inputs;
    inputs.first = request.inputs[0];
    if (request.twoInputs) {
        inputs.second = request.inputs[1];
    }
    inputs.digestWanted = request.digestWanted;
    inputs.listingWanted = request.listing.has_value();
    inputs.diagnosisWanted = request.diagnosisWanted;
    inputs.showMergeProgress = progress == ProgressView::live;
    inputs.progress = progress;
    // Only a load holds reads: a digest file on either side makes the run one of digests, which
    // keeps any budget, and whether there is one is known only once both inputs are open.
    if (plan.raisedFrom) {
        inputs.loadsBegin = [&plan] {
            std::cerr << "memory budget " << memorySizeText(*plan.raisedFrom)
                      << " is below the least a run can use; using " << memorySizeText(plan.budget)
                      << "\n";
        };
    }
    ReadInputs read = readInputs(inputs, settings);
    const int status = read.digested ? answerFromDigests(read, request, summary)
                                     : answerFromReadSets(read, request, settings, terminal,
                                                          summaryRequest, summary);
    if (!summary.digestOnly) {
        reportFileCounts(summary);
    }
    return status;
}

// What the process needs before it reads its command line.
void setUpProcess() {
    limitOwnAddressSpace();
    std::set_terminate(reportEscapedException);
    // Setting the threshold stops glibc from raising it each time a large block is freed, so the
    // read sets' outgrown buffers and the sort's work space go back to the system when freed
    // instead of staying in the heap. Below it, the parsers' and loaders' buffers of a few
    // hundred KiB to a few MiB come from the heap and are used again: each one that came from
    // the system cost page faults, and its unmapping stopped every core of the process.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    raiseOpenFileLimit();
    // A listing written to a pipe that closes must fail with a report, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    removePartialFileOnSignals();
}

} // namespace

int main(int argc, char* argv[]) {
    SummaryRequest summaryRequest;
    invocationName = argv[0];
    setUpProcess();
    RunSummary summary;
    try {
        RunRequest request;
        if (!parseCommandLine(argc, argv, request, summaryRequest)) {
            return 1;
        }
        summary.digestOnly = !request.twoInputs;
        summary.inputs[0] = givenInput(request.inputs[0]);
        summary.inputs[1] = givenInput(request.inputs[1]);
        summary.fields = request.fields;
        checkRequest(request, summaryRequest);
        removeEarlierSummary(summaryRequest);
        const int status = run(request, summaryRequest, summary);
        finishRunSummary(summaryRequest, summary, status);
        return status;
    } catch (const po::error& error) {
        finishFailedRunSummary(summaryRequest, summary, error.what());
        std::cerr << "Exception : [" << error.what() << "]. Exiting.\n";
        return 1;
    } catch (const std::exception& error) {
        const std::string what = failureText(error);
        finishFailedRunSummary(summaryRequest, summary, what.c_str());
        reportFailure(what);
        return 1;
    }
}
