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
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <csignal>
#include <tbb/global_control.h>

#include "answer/DifferenceListing.hpp"
#include "answer/DigestComparison.hpp"
#include "answer/PartialFile.hpp"
#include "answer/ReadSetComparison.hpp"
#include "answer/RunSummary.hpp"
#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "driver/InputPair.hpp"
#include "driver/OptionValues.hpp"
#include "driver/ProcessSetup.hpp"
#include "input/DecodingThreads.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordFields.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/MemoryBudget.hpp"
#include "readset/ReadSetLoader.hpp"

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

InputSummary describeInput(const std::string& path, const LoadedReadSet& readSet) {
    return InputSummary{path,          true,          readSet.kind.format, readSet.kind.compression,
                        readSet.count, readSet.bases, std::nullopt};
}

InputSummary describeInput(const std::string& path, const InputKind& kind,
                           const ReadDigest& digest) {
    return InputSummary{path,         true,         kind.format, kind.compression,
                        digest.reads, digest.bases, digest};
}

// Writes the whole text to standard output; throws std::runtime_error when it cannot.
void writeOut(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        throw std::runtime_error(
            errorText("Can't write the digests to standard output: ", std::strerror(errno)));
    }
}

// The answer from digests: their lines on standard output where they were asked for, and the
// comparison where there are two.
int answerFromDigests(const ReadInputs& inputs, const std::string& input1,
                      const std::string& input2, bool twoInputs, bool linesWanted,
                      RunSummary& summary) {
    summary.inputs[0] = describeInput(input1, inputs.kinds[0], inputs.digests[0]);
    if (twoInputs) {
        summary.inputs[1] = describeInput(input2, inputs.kinds[1], inputs.digests[1]);
    }
    if (linesWanted) {
        writeOut(digestLine(inputs.digests[0], input1) +
                 (twoInputs ? digestLine(inputs.digests[1], input2) : std::string()));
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

// The --summary file as the command line gives it, before the values are checked, so that a
// faulty one is summarised too.
void takeSummaryRequest(const po::parsed_options& parsed, SummaryRequest& request) {
    for (const po::option& option : parsed.options) {
        if (option.string_key == "summary" && option.value.size() == 1 && !request.wanted) {
            request.wanted = true;
            request.path = option.value.front();
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    SummaryRequest summaryRequest;
    invocationName = argv[0];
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

    std::string input1;
    std::string input2;
    po::options_description description("canonicalize options", 80, 40);
    po::options_description_easy_init addOption = description.add_options();
    addOption("version,v", "print version information");
    addOption("help,h", "print help message");
    addOption("input1,1", po::value<std::string>(&input1), "input file 1");
    addOption("input2,2", po::value<std::string>(&input2), "input file 2");
    // A description of its own, so that the columns of the first stay as they are.
    MemorySize memory;
    std::string tempDir = defaultTempDir();
    std::string differences;
    std::string reference;
    ThreadCount threads{availableCpus()};
    RecordFields fields;
    po::options_description further("further options", 80, 40);
    further.add_options()("memory,m", po::value<MemorySize>(&memory)->value_name("SIZE"),
                          "memory for the reads, e.g. 512M or 4G (default: half of what is "
                          "available)")("temp-dir,T",
                                        po::value<std::string>(&tempDir)->value_name("DIR"),
                                        "where sorted runs go (default: $TMPDIR, else /tmp)")(
        "differences,d", po::value<std::string>(&differences)->value_name("FILE"),
        "list the reads whose counts differ in FILE (- for standard output)")(
        "reference,r", po::value<std::string>(&reference)->value_name("FASTA"),
        "the reference of CRAM input")("qualities,q", po::bool_switch(&fields.qualities),
                                       "compare each read with its qualities: both files must "
                                       "hold the same reads with the same qualities")(
        "summary", po::value<std::string>(&summaryRequest.path)->value_name("FILE"),
        "write the result of the run to FILE as JSON (- for standard output; MultiQC content "
        "for *_mqc.json)")("threads,t", po::value<ThreadCount>(&threads)->value_name("N"),
                           "threads to work with, at most the CPUs the process may use (the "
                           "default)")(
        "digest,s", "write the digest line of each input to standard output and, with two, "
                    "compare their digests (nothing is sorted)");
    po::options_description all;
    all.add(description).add(further);
    po::variables_map options;
    RunSummary summary;

    try {
        const po::parsed_options parsed = po::command_line_parser(argc, argv).options(all).run();
        takeSummaryRequest(parsed, summaryRequest);
        po::store(parsed, options);
        // Help is no run.
        summaryRequest.wanted = summaryRequest.wanted && options.count("help") == 0;
        if (options.count("help") != 0) {
            std::cerr << "\nCompare Canonical\n=================\n"
                      << "\n"
                      << description << "\n"
                      << further << "\n";
            return 1;
        }
        po::notify(options);
        const bool digestWanted = options.count("digest") != 0;
        // A digest of one input needs no second one.
        const bool twoInputs = !digestWanted || options.count("input2") != 0;
        summary.digestOnly = !twoInputs;
        summary.inputs[0].path = input1;
        summary.inputs[1].path = input2;
        summary.fields = fields;
        if (digestWanted && options.count("differences") != 0) {
            throw po::error(errorText("options ", quoted("--digest"), " and ",
                                      quoted("--differences"),
                                      " cannot be combined: a digest lists no reads"));
        }
        if (digestWanted && summaryRequest.wanted && summaryRequest.path == "-") {
            summaryRequest.wanted = false;
            throw po::error(errorText("options ", quoted("--digest"), " and ", quoted("--summary"),
                                      " cannot both write to standard output (", quoted("-"), ")"));
        }
        if (input1 == standardInput && input2 == standardInput) {
            throw po::error(errorText("options ", quoted("--input1"), " and ", quoted("--input2"),
                                      " cannot both be standard input (", quoted(standardInput),
                                      ")"));
        }
        if (options.count("differences") != 0 && differences != "-" &&
            (sameFile(differences, input1) || sameFile(differences, input2))) {
            throw po::error(errorText("the file of option ", quoted("--differences"),
                                      " is an input file: ", quoted(differences)));
        }
        if (summaryRequest.wanted && summaryRequest.path != "-" &&
            (sameFile(summaryRequest.path, input1) || sameFile(summaryRequest.path, input2))) {
            summaryRequest.wanted = false; // a summary there would destroy what it describes
            throw po::error(errorText("the file of option ", quoted("--summary"),
                                      " is an input file: ", quoted(summaryRequest.path)));
        }
        if (summaryRequest.wanted && options.count("differences") != 0 &&
            sameFile(summaryRequest.path, differences)) {
            summaryRequest.wanted = false;
            throw po::error(errorText("options ", quoted("--summary"), " and ",
                                      quoted("--differences"),
                                      " name one file: ", quoted(differences)));
        }
        if (options.count("reference") != 0) {
            checkReference(reference);
        }
        // Threads outside the task scheduler (loads, spills, read-aheads) that call into it
        // would otherwise make it start workers beyond its share, late, when memory may be short.
        // More threads than the CPUs there are would only take turns on them.
        threads.threads = std::min(threads.threads, availableCpus());
        const int taskThreads = schedulerThreads(threads.threads);
        const tbb::global_control taskThreadLimit(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(taskThreads));
        startWorkerThreads(taskThreads);
        DecodingThreads decoding(threads.threads);
        const bool terminal = isatty(STDERR_FILENO) == 1;
        LoadSettings settings;
        settings.input.reference = reference;
        settings.input.threads = threads.threads;
        settings.input.decoding = &decoding;
        settings.input.fields = fields;
        // The two files load at once, each within half of the budget.
        settings.memoryBytes =
            (options.count("memory") != 0 ? memory.bytes : defaultMemoryBudget(threads.threads)) /
            2;
        if (digestWanted) {
            // A digest holds no reads: its share only sizes the parsers of a plain file (a
            // sixteenth of it, three parts of 2 MiB a parser, four with qualities), three
            // parsers a file, so that a digest takes tens of megabytes whatever the machine.
            const std::uint64_t parserBytes = std::uint64_t(fields.qualities ? 8 : 6) << 20;
            settings.memoryBytes = 16 * 3 * parserBytes;
        }
        settings.tempDir = tempDir;
        InputRequest request;
        request.first = input1;
        if (twoInputs) {
            request.second = input2;
        }
        request.digestWanted = digestWanted;
        request.listingWanted = options.count("differences") != 0;
        request.showMergeProgress = terminal;
        ReadInputs inputs = readInputs(request, settings);
        if (inputs.digested) {
            const int status =
                answerFromDigests(inputs, input1, input2, twoInputs, digestWanted, summary);
            finishRunSummary(summaryRequest, summary, status);
            return status;
        }
        std::array<LoadedReadSet, 2>& sets = inputs.readSets;
        summary.inputs[0] = describeInput(input1, sets[0]);
        summary.inputs[1] = describeInput(input2, sets[1]);
        std::unique_ptr<DifferenceListing> listing;
        if (options.count("differences") != 0) {
            listing = std::make_unique<DifferenceListing>(differences, fields);
        }
        // The two merges go on in step; the first one speaks for both.
        ProgressSink mergeProgress;
        std::unique_ptr<SortedReadStream> first =
            openSortedReads(sets[0], settings, terminal ? &mergeProgress : nullptr);
        std::unique_ptr<SortedReadStream> second = openSortedReads(sets[1], settings);
        const int status = compareReadSets(
            {sets[0].count, *first}, {sets[1].count, *second},
            ComparisonOutput{std::cerr, terminal, listing.get(), &summary.firstDifference, fields});
        summary.phases = phaseTimes(summaryRequest.started, sets, std::chrono::steady_clock::now());
        if (listing) {
            summary.listing =
                ListingSummary{differences, listing->onlyInFirst(), listing->onlyInSecond()};
        }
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
