// CanonicalCompare: do two FASTA/FASTQ files hold the same multiset of canonical reads?
// Exit status 0 when they do, 1 otherwise; everything is reported on standard error.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/program_options.hpp>

#include "ReadSetComparison.hpp"
#include "ReadSetLoader.hpp"

namespace po = boost::program_options;

namespace {

const char* invocationName = "CanonicalCompare";

// The report of a failure other than a command-line error. Ending here leaves nothing to tear
// down underneath a load of the second file that may still be running.
[[noreturn]] void reportFailure(const char* what) {
    std::cerr << "Exception : [" << what << "]\n"
              << invocationName << " was invoked improperly.\n"
              << "For usage information, try " << invocationName << " --help\nExiting.\n";
    std::_Exit(1);
}

// An exception can leave a thread of the task scheduler, for one when it cannot start a worker
// because memory has run out; it gets the same report and status as one that reaches main.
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
            reportFailure(error.what());
        } catch (...) {
        }
    }
    std::abort();
}

// The second file loads while the first one does, but it reports nothing and counts for
// nothing until the first has been loaded and sorted, so the output is that of loading the
// two one after the other.
class BackgroundLoad {
public:
    explicit BackgroundLoad(const std::string& path) : state_(std::make_shared<State>(path)) {
        std::shared_ptr<State> state = state_;
        worker_ = std::thread([state] {
            try {
                state->readSet =
                    parseReadFile(state->path, LoadControl{state->progress, state->abandoned});
            } catch (const LoadAbandoned&) {
            } catch (...) {
                state->failure = std::current_exception();
            }
        });
    }

    // Reached only when the first load failed: its failure is the one to report, so this
    // load is told to stop and left to end on its own.
    ~BackgroundLoad() {
        if (worker_.joinable()) {
            state_->abandoned = true;
            worker_.detach();
        }
    }
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    std::vector<std::string> result() {
        state_->progress.release();
        worker_.join();
        if (state_->failure) {
            std::rethrow_exception(state_->failure);
        }
        return std::move(state_->readSet);
    }

private:
    struct State {
        explicit State(std::string path) : path(std::move(path)) {}
        const std::string path;
        ProgressSink progress{true};
        std::atomic<bool> abandoned{false};
        std::vector<std::string> readSet;
        std::exception_ptr failure;
    };

    std::shared_ptr<State> state_;
    std::thread worker_;
};

struct ReadSets {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

// True when both names lead to one pipe, terminal or other stream that can be read only once;
// the two loads would then split its bytes between them.
bool sameOneTimeStream(const std::string& input1, const std::string& input2) {
    struct stat first;
    struct stat second;
    return ::stat(input1.c_str(), &first) == 0 && ::stat(input2.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
           !S_ISREG(first.st_mode);
}

ReadSets loadReadSets(const std::string& input1, const std::string& input2) {
    ReadSets sets;
    if (sameOneTimeStream(input1, input2)) {
        sets.first = parseReadFile(input1);
        sets.second = parseReadFile(input2);
        return sets;
    }
    BackgroundLoad second(input2);
    sets.first = parseReadFile(input1);
    sets.second = second.result();
    return sets;
}

} // namespace

int main(int argc, char* argv[]) {
    invocationName = argv[0];
    std::set_terminate(reportEscapedException);
    // Setting the threshold stops glibc from raising it each time a large block is freed, so the
    // read sets' outgrown buffers and the sort's work space go back to the system when freed
    // instead of staying in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    noteAllocationFailures();
    startWorkerThreads();

    std::string input1;
    std::string input2;
    po::options_description description("canonicalize options", 80, 40);
    po::options_description_easy_init addOption = description.add_options();
    addOption("version,v", "print version information");
    addOption("help,h", "print help message");
    addOption("input1,1", po::value<std::string>(&input1), "input file 1");
    addOption("input2,2", po::value<std::string>(&input2), "input file 2");
    po::variables_map options;

    try {
        po::store(po::command_line_parser(argc, argv).options(description).run(), options);
        if (options.count("help") != 0) {
            std::cerr << "\nCompare Canonical\n=================\n"
                      << "\n"
                      << description << "\n";
            return 1;
        }
        po::notify(options);
        const ReadSets sets = loadReadSets(input1, input2);
        const int status =
            compareReadSets(sets.first, sets.second, std::cerr, isatty(STDERR_FILENO) == 1);
        // The read sets go with the process: freeing millions of scattered strings one by one
        // would take longer than the comparison itself.
        std::exit(status);
    } catch (const po::error& error) {
        std::cerr << "Exception : [" << error.what() << "]. Exiting.\n";
        return 1;
    } catch (const std::exception& error) {
        reportFailure(error.what());
    }
}
