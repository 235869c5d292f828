#include "driver/InputPair.hpp"

#include <exception>
#include <sys/stat.h>

#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "base/HandOver.hpp"
#include "driver/RunPlan.hpp"
#include "input/ReadFileOpening.hpp"
#include "readset/HeldReadsCeiling.hpp"
#include "readset/ProgressSink.hpp"
#include "readset/ReadSetLoader.hpp"
#include "readset/ReadStreamDigest.hpp"

namespace {

// The file that an input name leads to.
bool statName(const std::string& name, struct stat& status) {
    return ::stat(name == standardInput ? "/dev/stdin" : name.c_str(), &status) == 0;
}

// True when both names lead to one pipe, terminal or other stream that can be read only once;
// reading the two at once would split its bytes between them.
bool sameOneTimeStream(const std::string& input1, const std::string& input2) {
    struct stat first;
    struct stat second;
    return statName(input1, first) && statName(input2, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && !S_ISREG(first.st_mode);
}

// The input recognised, then read as the plan has it for a file of its shape.
OpenedInput openPlanned(const std::string& path, const LoadSettings& settings,
                        const StopSignal& stop = StopSignal::never()) {
    RecognisedInput recognised = recogniseInput(path, stop);
    InputSettings input = loadInputSettings(settings);
    input.reading = planReading(recognised.shape, input);
    return openInput(std::move(recognised), input, stop);
}

bool isDigestFile(const OpenedInput& input) {
    return !input.reads;
}

void refuseListing(const InputRequest& request, const std::string& digestFile) {
    if (request.listingWanted || request.diagnosisWanted) {
        throw fileError("option ", quoted(request.listingWanted ? "--differences" : "--why"),
                        " needs two read files: ", quoted(digestFile), " is a digest file");
    }
}

// Loads or digests the opened input into its place in `inputs`.
void readOpened(OpenedInput& input, bool digested, const LoadSettings& settings,
                const LoadControl& control, ReadInputs& inputs, std::size_t place) {
    inputs.kinds[place] = input.kind;
    if (!digested) {
        inputs.readSets[place] = loadReadSet(std::move(input.reads), settings, control);
    } else if (input.reads) {
        inputs.digests[place] =
            digestReads(*input.reads, digestKindOf(settings.input.fields), control);
        input.reads.reset();
    } else {
        inputs.digests[place] = input.digest;
    }
}

// The second input: opened on its thread while the first one opens, then loaded or digested
// there as the first one is, once both are open. What it opened stays on its thread, which its
// readers' threads answer to.
class SecondInput {
public:
    SecondInput(const std::string& path, const LoadSettings& settings, bool showMergeProgress,
                HeldReadsCeiling& ceiling)
        : path_(path), settings_(settings), showMergeProgress_(showMergeProgress),
          ceiling_(ceiling) {
        worker_.start([this](const StopSignal& stop) { run(stop); });
    }

    // Going away before the result means the first input failed: its failure is the one to
    // report, so this one is stopped, even in a wait for input that may never come, and
    // whatever it failed with is dropped.

    // Waits until the input is open. False when opening failed (the result gives the failure);
    // else whether it is a digest file.
    bool opened(bool& digestFile) {
        try {
            opened_.pop(digestFile, StopSignal::never());
            return true;
        } catch (...) {
            openFailure_ = std::current_exception();
            return false;
        }
    }

    // Loads or digests the input, and gives it its place in `inputs`.
    void read(bool digested) { decided_.push(std::move(digested), StopSignal::never()); }

    void result(ReadInputs& inputs) {
        progress_.release();
        worker_.join();
        if (openFailure_) {
            std::rethrow_exception(openFailure_);
        }
        inputs.kinds[1] = std::move(read_.kinds[1]);
        inputs.readSets[1] = std::move(read_.readSets[1]);
        inputs.digests[1] = read_.digests[1];
    }

private:
    void run(const StopSignal& stop) {
        OpenedInput input;
        try {
            input = openPlanned(path_, settings_, stop);
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            opened_.fail(std::current_exception());
            return;
        }
        opened_.push(isDigestFile(input), stop);
        bool digested = false;
        if (!decided_.pop(digested, stop)) {
            throw WorkStopped();
        }
        readOpened(input, digested, settings_,
                   LoadControl{progress_, stop, showMergeProgress_, &ceiling_}, read_, 1);
    }

    const std::string path_;
    const LoadSettings settings_;
    const bool showMergeProgress_;
    HeldReadsCeiling& ceiling_;
    ProgressSink progress_{true};
    // Whether the input opened is a digest file, or what opening it failed with; then whether
    // it is to be digested.
    HandOver<bool> opened_{1};
    HandOver<bool> decided_{1};
    std::exception_ptr openFailure_;
    ReadInputs read_;
    BackgroundWork worker_; // last, so that it ends before what it uses goes
};

// The inputs in turn, when both come through one stream: the second is opened only once the
// first has been read to its end. Whether they are digested is known from the first alone.
ReadInputs readInTurn(const InputRequest& request, const LoadSettings& settings,
                      const LoadControl& control) {
    ReadInputs inputs;
    OpenedInput first = openPlanned(request.first, settings);
    if (isDigestFile(first)) {
        refuseListing(request, request.first);
    }
    inputs.digested = request.digestWanted || isDigestFile(first);
    readOpened(first, inputs.digested, settings, control, inputs, 0);
    OpenedInput second = openPlanned(*request.second, settings);
    if (isDigestFile(second)) {
        refuseListing(request, *request.second);
        if (!inputs.digested) {
            throw fileError(quoted(*request.second), " is a digest file, on the stream that ",
                            quoted(request.first),
                            " came through as reads to be loaded: compare the two with ",
                            quoted("--digest"));
        }
    }
    readOpened(second, inputs.digested, settings, control, inputs, 1);
    return inputs;
}

} // namespace

ReadInputs readInputs(const InputRequest& request, const LoadSettings& settings) {
    ProgressSink progress;
    // Outlives both loads, which share the process's memory through it.
    HeldReadsCeiling ceiling;
    const LoadControl control{progress, StopSignal::never(), request.showMergeProgress, &ceiling};
    if (!request.second) {
        ReadInputs inputs;
        inputs.digested = true;
        OpenedInput first = openPlanned(request.first, settings);
        readOpened(first, true, settings, control, inputs, 0);
        return inputs;
    }
    if (sameOneTimeStream(request.first, *request.second)) {
        return readInTurn(request, settings, control);
    }
    SecondInput second(*request.second, settings, request.showMergeProgress, ceiling);
    OpenedInput first = openPlanned(request.first, settings);
    bool secondIsDigestFile = false;
    // A second input that failed to open is no digest file; its failure comes after the
    // first input has been read, as any failure of the second input does.
    const bool secondOpened = second.opened(secondIsDigestFile);
    if (isDigestFile(first)) {
        refuseListing(request, request.first);
    }
    if (secondOpened && secondIsDigestFile) {
        refuseListing(request, *request.second);
    }
    ReadInputs inputs;
    inputs.digested = request.digestWanted || isDigestFile(first) || secondIsDigestFile;
    second.read(inputs.digested);
    readOpened(first, inputs.digested, settings, control, inputs, 0);
    second.result(inputs);
    return inputs;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    return a == b || (statName(a, first) && statName(b, second) && first.st_dev == second.st_dev &&
                      first.st_ino == second.st_ino);
}
