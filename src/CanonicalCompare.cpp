// CanonicalCompare: do two FASTA/FASTQ files hold the same multiset of canonical reads?
// Exit status 0 when they do, 1 otherwise; everything is reported on standard error.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/program_options.hpp>

#include "ReadSetComparison.hpp"
#include "ReadSetLoader.hpp"

namespace po = boost::program_options;

namespace {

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

ReadSets loadReadSets(const std::string& input1, const std::string& input2) {
    BackgroundLoad second(input2);
    ReadSets sets;
    sets.first = parseReadFile(input1);
    sets.second = second.result();
    return sets;
}

} // namespace

int main(int argc, char* argv[]) {
    noteAllocationFailures();

    std::string input1;
    std::string input2;
    po::options_description description("canonicalize options", 80, 40);
    description.add_options()("version,v", "print version information")(
        "help,h", "print help message")("input1,1", po::value<std::string>(&input1),
                                        "input file 1")("input2,2", po::value<std::string>(&input2),
                                                        "input file 2");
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
        std::cerr << "Exception : [" << error.what() << "]\n"
                  << argv[0] << " was invoked improperly.\n"
                  << "For usage information, try " << argv[0] << " --help\nExiting.\n";
        return 1;
    }
}
