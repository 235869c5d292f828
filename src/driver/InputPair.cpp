#include "driver/InputPair.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "base/HandOver.hpp"
#include "driver/RunPlan.hpp"
#include "input/ReadFileOpening.hpp"
#include "readset/HeldReadsCeiling.hpp"
#include "readset/ProgressLines.hpp"
#include "readset/ProgressSink.hpp"
#include "readset/ReadSetLoader.hpp"
#include "readset/ReadStreamDigest.hpp"

namespace {

// Two files of one input are recognised at once, which would split such a stream's bytes.
void refuseOneStreamTwice(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            if (sameOneTimeStream(paths[i], paths[j])) {
                throw fileError(quoted(paths[i]), " and ", quoted(paths[j]),
                                " are one stream, which can be read only once: an input cannot "
                                "name it twice");
            }
        }
    }
}

// The mate number that each file's place gives its records: an input of exactly two FASTA or
// FASTQ files is a pair given as R1 then R2. Of three or more, no place tells a mate.
std::vector<int> placeMates(const std::vector<RecognisedInput>& files) {
    std::vector<int> mates(files.size(), 0);
    const auto text = [](const RecognisedInput& file) {
        return file.shape.format == InputFormat::text;
    };
    if (files.size() == 2 && text(files[0]) && text(files[1])) {
        mates = {1, 2};
    }
    return mates;
}

// The files of one input, each recognised before any is read. The first is opened at once,
// as whether it is a digest file decides how both inputs are read; the others only once the
// reading comes to them, so that one file's readers, threads and buffers are set up at a time.
struct OpenedFiles {
    std::vector<std::string> paths;
    std::vector<RecognisedInput> recognised; // each taken once it is opened
    std::vector<int> placeMates;
    // The input's share of the plan, with room for the windows its decoders need.
    LoadSettings settings;
    OpenedInput first;
    // The first file after the first that begins as a digest file, which an input that is
    // loaded cannot take.
    std::optional<std::string> laterDigestFile;
};

// The file as the plan has it read for a file of its shape.
OpenedInput openPlanned(OpenedFiles& files, std::size_t i, const StopSignal& stop) {
    InputSettings input = loadInputSettings(files.settings);
    input.reading = planReading(files.recognised[i].shape, input);
    input.placeMate = files.placeMates[i];
    return openInput(std::move(files.recognised[i]), input, stop);
}

// A stop ends the waits for a stream's bytes; the first file's reader, which may read some of a
// regular file already, answers to `readerStop`.
OpenedFiles openFiles(const std::vector<std::string>& paths, const LoadSettings& settings,
                      const StopSignal& stop, const StopSignal& readerStop) {
    refuseOneStreamTwice(paths);
    OpenedFiles files;
    files.paths = paths;
    for (const std::string& path : paths) {
        files.recognised.push_back(recogniseInput(path, stop));
    }
    files.placeMates = placeMates(files.recognised);
    for (std::size_t i = 1; i < files.recognised.size() && !files.laterDigestFile; ++i) {
        if (beginsAsDigestFile(files.recognised[i])) {
            files.laterDigestFile = paths[i];
        }
    }
    files.settings = settings;
    for (const RecognisedInput& file : files.recognised) {
        if (!fitDecoderWindow(file.shape.decoderWindow, files.settings)) {
            throw fileError("zstd data in ", quoted(file.path), " needs a window of ",
                            file.shape.decoderWindow >> 20,
                            " MiB, more than its input's share of the memory budget (",
                            settings.memoryBytes >> 20,
                            " MiB) can give it beside the reads: a larger --memory reads it");
        }
        fitGzipThreads(file.shape, files.settings);
    }
    files.first = openPlanned(files, 0, readerStop);
    return files;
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

// The digests of an input's files add up to the input's, as long as they are of one kind. A
// read file is digested in the kind the options give, which only a digest file before it, made
// with other options, can differ from.
void addDigest(ReadDigest& sum, const ReadDigest& digest, bool ofDigestFile, bool first,
               const std::string& path) {
    if (first) {
        sum = digest;
        return;
    }
    if (digest.kind != sum.kind) {
        throw fileError(quoted(path), ofDigestFile ? " holds digests of kind " : " is digested as ",
                        digestKindName(digest.kind),
                        ", the files before it of its input are of kind ",
                        digestKindName(sum.kind));
    }
    if (__builtin_add_overflow(sum.reads, digest.reads, &sum.reads) ||
        __builtin_add_overflow(sum.bases, digest.bases, &sum.bases)) {
        throw fileError("the counts of the input of ", quoted(path), " overflow 64 bits");
    }
    addToSum(sum, digest.high, digest.low);
    for (const ReadGroupSums& group : digest.readGroups) {
        addToReadGroup(sum.readGroups, group);
    }
}

// Every file of the input digested, or taken as the digest file it is, in order.
void digestFiles(OpenedFiles& files, const LoadControl& control, ReadInputs& inputs,
                 std::size_t place) {
    const DigestKind kind = digestKindOf(files.settings.input.fields);
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        showFileStart(control.progress, files.paths[i], files.paths.size() > 1);
        OpenedInput input = i == 0 ? std::move(files.first) : openPlanned(files, i, control.stop);
        DigestedFile file{input.kind, input.digest};
        const bool digestFile = isDigestFile(input);
        if (input.reads) {
            file.digest = digestReads(*input.reads, kind, control);
            input.reads.reset();
        }
        addDigest(inputs.digests[place], file.digest, digestFile, i == 0, files.paths[i]);
        inputs.files[place].push_back(file);
    }
    control.progress.readingEnded(inputs.digests[place].reads);
}

// A digest file after the read files of an input that is loaded, which only read files can join.
void refuseLaterDigestFile(const std::optional<std::string>& path) {
    if (path) {
        throw fileError(quoted(*path),
                        " is a digest file, after read files of its input that are loaded: "
                        "compare the two with ",
                        quoted("--digest"));
    }
}

// A file after the first of an input that is loaded. One whose first bytes, as it was
// recognised, held too little to tell it for a digest file is refused once it is opened.
std::unique_ptr<ReadBatches> openLaterReadFile(OpenedFiles& files, std::size_t i,
                                               const StopSignal& stop) {
    OpenedInput input = openPlanned(files, i, stop);
    if (isDigestFile(input)) {
        refuseLaterDigestFile(files.paths[i]);
    }
    return std::move(input.reads);
}

// Loads or digests the input's files into its place in `inputs`.
void readOpened(OpenedFiles& files, bool digested, const LoadControl& control, ReadInputs& inputs,
                std::size_t place) {
    if (digested) {
        digestFiles(files, control, inputs, place);
        return;
    }
    const InputFiles loaded{files.paths, [&](std::size_t i) {
                                return i == 0 ? std::move(files.first.reads)
                                              : openLaterReadFile(files, i, control.stop);
                            }};
    inputs.readSets[place] = loadReadSet(loaded, files.settings, control);
}

// The first batches of a read file, taken while the other input is still opening (how either is
// read waits for both to be open), so that a fault near the file's start ends the run at once;
// handed on again first, as they came.
class BatchesTakenAhead : public ReadBatches {
public:
    // What is known before the first batch is asked for before any is taken: a reader that has
    // come to its end may no longer tell.
    explicit BatchesTakenAhead(std::unique_ptr<ReadBatches> reads)
        : reads_(std::move(reads)), kind_(reads_->kind()), mostBases_(reads_->mostBases()) {}

    // Takes the next batch ahead; false once the file has ended or `mostBytes` are held.
    bool takeAhead(std::size_t mostBytes) {
        if (ended_ || heldBytes_ >= mostBytes) {
            return false;
        }
        RecordBatch batch;
        if (!reads_->next(batch)) {
            ended_ = true;
            return false;
        }
        Held held;
        held.inReadForm = reads_->inReadForm();
        held.qualities = !batch.qualities.empty();
        held.annotated = !batch.annotations.empty();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            held.records.bases += batch.reads[i];
            held.records.ends.push_back(held.records.bases.size());
            if (held.qualities) {
                held.records.qualities += batch.qualities[i];
            }
            if (held.annotated) {
                held.records.annotations.bytes += batch.annotations[i];
                held.records.annotations.ends.push_back(held.records.annotations.bytes.size());
            }
        }
        heldBytes_ += held.records.bases.size() + held.records.qualities.size() +
                      held.records.annotations.bytes.size();
        held_.push_back(std::move(held));
        return true;
    }

    InputKind kind() const override { return kind_; }
    bool next(RecordBatch& batch) override {
        batch.clear();
        // The views of the batch handed on before are no longer needed.
        if (handingOn_) {
            held_.pop_front();
        }
        handingOn_ = !held_.empty();
        if (handingOn_) {
            const Held& held = held_.front();
            batch.addViews(held.records.bases.data(),
                           held.qualities ? held.records.qualities.data() : nullptr,
                           held.records.ends, held.annotated ? &held.records.annotations : nullptr);
            return true;
        }
        return !ended_ && reads_->next(batch);
    }
    void finish() override { reads_->finish(); }
    std::uint64_t mostBases() const override { return mostBases_; }
    // Of the batch handed on last, which may have been taken ahead: a reader may go over to
    // handing on its reads as they stand.
    bool inReadForm() const override {
        return handingOn_ ? held_.front().inReadForm : reads_->inReadForm();
    }
    AlignmentCensus census() const override { return reads_->census(); }
    ReadPosition position() const override { return reads_->position(); }

private:
    struct Held {
        RecordBytes records;
        bool inReadForm = false;
        bool qualities = false;
        bool annotated = false;
    };

    std::unique_ptr<ReadBatches> reads_;
    const InputKind kind_;
    const std::uint64_t mostBases_;
    std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    bool handingOn_ = false; // the first of held_ is the batch handed on last
    bool ended_ = false;
};

// What the first batches taken ahead hold at most: a few batches, beside the memory set aside
// for the input's reading.
constexpr std::size_t mostBytesTakenAhead = std::size_t(4) << 20;

// Whether a file's first records may be taken ahead: those of a regular file, whose reading
// never waits long. A stream's next batch may wait for bytes that come late or never, and
// nothing that waits there would see the other input open: its load would not begin.
bool takenAheadWithoutWaiting(const std::string& path) {
    struct stat status {};
    return path != "-" && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Which input failed first. Its failure is the run's answer; the other input is stopped at
// once, wherever it waits, and what it ends with (often no more than the end its reading came to
// when it was stopped) is dropped.
class FirstFailure {
public:
    // Whether the input is the first to fail.
    bool claim(std::size_t place) {
        int none = -1;
        return failed_.compare_exchange_strong(none, static_cast<int>(place));
    }

private:
    std::atomic<int> failed_{-1};
};

// What opening an input tells of how both are read.
struct OpenedShape {
    bool digestFile = false; // the input begins with a digest file
    std::optional<std::string> laterDigestFile;
};

OpenedShape shapeOf(const OpenedFiles& files) {
    return OpenedShape{isDigestFile(files.first), files.laterDigestFile};
}

// The second input: opened on its thread while the first one opens, then loaded or digested
// there as the first one is, once both are open. What it opened stays on its thread, which its
// readers' threads answer to. Where it is the first to fail, it stops the first input.
class SecondInput {
public:
    SecondInput(const std::vector<std::string>& paths, const LoadSettings& settings,
                const InputRequest& request, ProgressLines* lines, HeldReadsCeiling& ceiling,
                FirstFailure& firstFailure, StopSignal& firstInputStop)
        : paths_(paths), settings_(settings), showMergeProgress_(request.showMergeProgress),
          ceiling_(ceiling), firstFailure_(firstFailure), firstInputStop_(firstInputStop),
          progress_(request.progress, true, lines, 1) {
        worker_.start([this](const StopSignal& stop) { run(stop); });
    }

    // Going away before the result means the first input failed first: its failure is the one
    // to report, so this one is stopped, even in a wait for input that may never come, and
    // whatever it failed with is dropped.

    // Waits until the input is open. False when opening failed (the result gives the failure);
    // else what its files are.
    bool opened(OpenedShape& shape) {
        try {
            opened_.pop(shape, StopSignal::never());
            return true;
        } catch (...) {
            openFailure_ = std::current_exception();
            return false;
        }
    }

    // Whether opening has ended, well or not, without waiting.
    bool openEnded() const { return openEnded_.load(std::memory_order_acquire); }

    // Loads or digests the input, and gives it its place in `inputs`.
    void read(bool digested) { decided_.push(std::move(digested), StopSignal::never()); }

    void result(ReadInputs& inputs) {
        progress_.release();
        rethrowFailure();
        inputs.readSets[1] = std::move(read_.readSets[1]);
        inputs.files[1] = std::move(read_.files[1]);
        inputs.digests[1] = read_.digests[1];
    }

    // Waits for the input to end, and rethrows what it failed with, if it did.
    void rethrowFailure() {
        worker_.join();
        if (openFailure_) {
            std::rethrow_exception(openFailure_);
        }
    }

private:
    void run(const StopSignal& stop) {
        // A failure stops the first input where it is the first.
        try {
            openAndRead(stop);
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            if (firstFailure_.claim(1)) {
                firstInputStop_.request();
            }
            throw;
        }
    }

    void openAndRead(const StopSignal& stop) {
        OpenedFiles files;
        try {
            files = openFiles(paths_, settings_, stop, stop);
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            opened_.fail(std::current_exception());
            openEnded_.store(true, std::memory_order_release);
            throw;
        }
        opened_.push(shapeOf(files), stop);
        openEnded_.store(true, std::memory_order_release);
        bool digested = false;
        bool decided = false;
        if (files.first.reads && takenAheadWithoutWaiting(files.paths.front())) {
            auto ahead = std::make_unique<BatchesTakenAhead>(std::move(files.first.reads));
            while (!(decided = decided_.tryPop(digested)) &&
                   ahead->takeAhead(mostBytesTakenAhead)) {
            }
            files.first.reads = std::move(ahead);
        }
        if (!decided && !decided_.pop(digested, stop)) {
            throw WorkStopped();
        }
        readOpened(files, digested, LoadControl{progress_, stop, showMergeProgress_, &ceiling_},
                   read_, 1);
    }

    const std::vector<std::string> paths_;
    const LoadSettings settings_;
    const bool showMergeProgress_;
    HeldReadsCeiling& ceiling_;
    FirstFailure& firstFailure_;
    StopSignal& firstInputStop_;
    ProgressSink progress_;
    // What the input opened is, or what opening it failed with; then whether it is to be
    // digested.
    HandOver<OpenedShape> opened_{1};
    HandOver<bool> decided_{1};
    std::exception_ptr openFailure_;
    std::atomic<bool> openEnded_{false};
    ReadInputs read_;
    BackgroundWork worker_; // last, so that it ends before what it uses goes
};

// Reads the first input, beside the second: where the first fails after the second did, or is
// stopped by it, the second's failure is the answer.
template <typename Read>
void readFirst(SecondInput& second, FirstFailure& firstFailure, const Read& read) {
    try {
        read();
    } catch (const WorkStopped&) {
        second.rethrowFailure();
        throw;
    } catch (...) {
        if (!firstFailure.claim(0)) {
            second.rethrowFailure();
        }
        throw;
    }
}

} // namespace

ReadInputs readInputs(const InputRequest& request, const LoadSettings& settings) {
    // Outlives both loads, which draw on it.
    std::optional<ProgressLines> lines;
    if (request.progress == ProgressView::live) {
        std::vector<std::string> names{request.first.front()};
        if (request.second) {
            names.push_back(request.second->front());
        }
        lines.emplace(names);
    }
    ProgressSink progress(request.progress, false, lines ? &*lines : nullptr, 0);
    // Outlives both loads, which share the process's memory through it.
    HeldReadsCeiling ceiling;
    const LoadControl control{progress, StopSignal::never(), request.showMergeProgress, &ceiling};
    if (!request.second) {
        ReadInputs inputs;
        inputs.digested = true;
        OpenedFiles first = openFiles(request.first, settings, control.stop, control.stop);
        readOpened(first, true, control, inputs, 0);
        return inputs;
    }
    FirstFailure firstFailure;
    // Requested by the second input where it fails first; outlives what it stops.
    StopSignal firstInputStop;
    SecondInput second(*request.second, settings, request, lines ? &*lines : nullptr, ceiling,
                       firstFailure, firstInputStop);
    const LoadControl firstControl{progress, firstInputStop, request.showMergeProgress, &ceiling};
    // Both inputs are opened before either is read. A failure to open the first is its own even
    // where the second failed too, as the first's failures come first: the first is stopped
    // only where it waits for a stream, and its regular files are read as far as they need to
    // be to open.
    OpenedFiles first;
    try {
        first = openFiles(request.first, settings, firstInputStop, StopSignal::never());
    } catch (const WorkStopped&) {
        second.rethrowFailure();
        throw;
    }
    // While the second input opens, the first's first records are taken ahead.
    if (first.first.reads && takenAheadWithoutWaiting(first.paths.front())) {
        auto ahead = std::make_unique<BatchesTakenAhead>(std::move(first.first.reads));
        readFirst(second, firstFailure, [&] {
            while (!second.openEnded() && ahead->takeAhead(mostBytesTakenAhead)) {
            }
        });
        first.first.reads = std::move(ahead);
    }
    OpenedShape secondShape;
    if (!second.opened(secondShape)) {
        second.rethrowFailure();
    }
    if (isDigestFile(first.first)) {
        refuseListing(request, request.first.front());
    }
    if (secondShape.digestFile) {
        refuseListing(request, request.second->front());
    }
    ReadInputs inputs;
    inputs.digested = request.digestWanted || isDigestFile(first.first) || secondShape.digestFile;
    if (!inputs.digested) {
        refuseLaterDigestFile(first.laterDigestFile);
        refuseLaterDigestFile(secondShape.laterDigestFile);
        if (request.loadsBegin) {
            request.loadsBegin();
        }
    }
    second.read(inputs.digested);
    // Read at once: whichever fails first is the answer.
    readFirst(second, firstFailure,
              [&] { readOpened(first, inputs.digested, firstControl, inputs, 0); });
    second.result(inputs);
    return inputs;
}
