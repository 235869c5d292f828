#include "RunSpilling.hpp"

#include <algorithm>
#include <mutex>
#include <sys/resource.h>
#include <utility>

#include "MergedReads.hpp"
#include "ReadAhead.hpp"

namespace {

// Memory of a load that is not reads: the read-ahead blocks and the parser's batches.
constexpr std::uint64_t inputMemory = std::uint64_t(6) << 20;
constexpr std::uint64_t mergeProgressInterval = std::uint64_t(1) << 20;
// What a run takes in a merge, in blocks: the one being decoded, and the three batches of a
// read-ahead.
constexpr std::uint64_t memoryPerMergedRun = 5;
// Runs merged at once that are decoded each on a thread of their own, at most, and the least
// share of memory for that: each thread reserves a stack, which counts against an address-space
// limit, and only large runs gain from it.
constexpr std::size_t runsReadAhead = 16;
constexpr std::uint64_t memoryForRunThreads = std::uint64_t(256) << 20;

// The sort uses every core by itself; two at once would only contend for them.
std::mutex sortMutex;

// Shows on the progress line how many reads a merge has written, when asked to.
class MergeProgress {
public:
    MergeProgress(ProgressSink* sink, std::uint64_t total) : sink_(sink), total_(total) {}

    void step(std::uint64_t reads) {
        if (sink_ == nullptr) {
            return;
        }
        const std::uint64_t before = done_ / mergeProgressInterval;
        done_ += reads;
        if (done_ / mergeProgressInterval != before) {
            shown_ = true;
            sink_->write("\r\rmerging sorted runs: " + std::to_string(done_) + " of " +
                         std::to_string(total_) + " reads");
        }
    }

    // Blanks the progress line again, so that what follows starts on a clean line.
    void end() {
        if (shown_) {
            sink_->write("\r" + std::string(80, ' ') + "\r");
            shown_ = false;
        }
    }

private:
    ProgressSink* sink_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool shown_ = false;
};

// A merged stream that shows how far it has come.
class ShowingProgress : public SortedReads {
public:
    ShowingProgress(std::unique_ptr<SortedReads> reads, ProgressSink* sink, std::uint64_t total)
        : reads_(std::move(reads)), progress_(sink, total) {}

    bool next(std::string_view& read) override {
        const bool more = reads_->next(read);
        more ? progress_.step(1) : progress_.end();
        return more;
    }
    bool fill(ReadBatch& batch, std::size_t bytes) override {
        const bool more = reads_->fill(batch, bytes);
        more ? progress_.step(batch.size()) : progress_.end();
        return more;
    }

private:
    std::unique_ptr<SortedReads> reads_;
    MergeProgress progress_;
};

SortedRun writeRun(SortedReads& reads, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control, MergeProgress* progress) {
    RunWriter writer(settings.tempDir, sizes.blockBytes);
    ReadBatch batch;
    while (reads.fill(batch, sizes.blockBytes)) {
        // A merge of large runs takes a while: a load that is no longer wanted stops here.
        if (control.stop.requested()) {
            throw WorkStopped();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            writer.append(batch.read(i));
        }
        if (progress != nullptr) {
            progress->step(batch.size());
        }
    }
    if (progress != nullptr) {
        progress->end();
    }
    return writer.finish();
}

// Merges the given runs, in place of the first of them, into one run of the next level.
void mergeRuns(LoadedReadSet& readSet, std::size_t from, const LoadSettings& settings,
               const RunSizes& sizes, const LoadControl& control) {
    std::vector<std::unique_ptr<SortedReads>> sources;
    std::uint64_t reads = 0;
    unsigned level = 0;
    for (std::size_t i = from; i < readSet.runs.size(); ++i) {
        reads += readSet.runs[i].reads;
        level = std::max(level, readSet.runs[i].level);
        sources.push_back(
            openRun(std::move(readSet.runs[i]), settings, sizes, readSet.runs.size() - from));
    }
    readSet.runs.erase(readSet.runs.begin() + static_cast<std::ptrdiff_t>(from),
                       readSet.runs.end());
    MergedReads merged(std::move(sources));
    MergeProgress progress(control.showMergeProgress ? &control.progress : nullptr, reads);
    readSet.runs.push_back(writeRun(merged, settings, sizes, control, &progress));
    readSet.runs.back().level = level + 1;
}

} // namespace

RunSizes runSizes(const LoadSettings& settings) {
    RunSizes sizes{};
    sizes.blockBytes = runBlockBytes(settings.memoryBytes);
    // What the input takes is set aside from a budget large enough to matter beside it.
    const std::uint64_t reserved =
        std::min(inputMemory, settings.memoryBytes / 4) + 2 * sizes.blockBytes;
    sizes.heldLimit = settings.memoryBytes > reserved ? settings.memoryBytes - reserved : 0;
    // Runs merged at once, as many as their buffers fit into the file's share.
    const std::uint64_t byMemory = settings.memoryBytes / runInMerge(sizes, settings, 0);
    // The descriptors left beside the inputs, standard streams and listing are shared by the
    // two files; a merge needs one more for the run it writes.
    rlimit files{};
    std::uint64_t descriptors = std::uint64_t(1) << 20;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        descriptors = files.rlim_cur;
    }
    const std::uint64_t perFile =
        std::max<std::uint64_t>(3, (descriptors - std::min<std::uint64_t>(descriptors, 16)) / 2);
    sizes.openRuns = static_cast<std::size_t>(std::min<std::uint64_t>(perFile - 1, 1 << 16));
    sizes.fanIn = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, std::min<std::uint64_t>({byMemory, sizes.openRuns, 4096})));
    return sizes;
}

std::uint64_t runInMerge(const RunSizes& sizes, const LoadSettings& settings,
                         std::size_t longestRead) {
    if (longestRead <= sizes.blockBytes) {
        return memoryPerMergedRun * std::uint64_t(sizes.blockBytes);
    }
    // Reads longer than a block make each buffer one read: the block being decoded (packed) and
    // the read taken from it, and the three batches of a read-ahead where runs have one.
    const std::uint64_t buffers = settings.memoryBytes < memoryForRunThreads ? 2 : 5;
    return buffers * longestRead + sizes.blockBytes;
}

std::size_t fanIn(const RunSizes& sizes, const LoadSettings& settings, std::size_t longestRead) {
    const std::uint64_t byMemory = settings.memoryBytes / runInMerge(sizes, settings, longestRead);
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(byMemory, 2, std::max<std::size_t>(2, sizes.fanIn)));
}

std::size_t longestRead(const std::vector<SortedRun>& runs, std::size_t from) {
    std::size_t longest = 0;
    for (std::size_t i = from; i < runs.size(); ++i) {
        longest = std::max(longest, runs[i].longestRead);
    }
    return longest;
}

void sortHeld(HeldReads& held) {
    std::lock_guard<std::mutex> oneSortAtATime(sortMutex);
    held.sort();
}

// A run to be merged; while there are not many, each is decoded on a thread of its own so that
// the merge itself only picks the least read. With a single thread to work with, the merge
// decodes them itself.
std::unique_ptr<SortedReads> openRun(SortedRun run, const LoadSettings& settings,
                                     const RunSizes& sizes, std::size_t runsMerged) {
    auto reader = std::make_unique<RunReader>(std::move(run), settings.tempDir);
    if (runsMerged < 2 || runsMerged > runsReadAhead || settings.input.threads < 2 ||
        settings.memoryBytes < memoryForRunThreads) {
        return reader;
    }
    return std::make_unique<ReadAhead>(std::move(reader), sizes.blockBytes);
}

// Runs of one level are merged as soon as there are as many of them as one merge reads at
// once, so that each read is merged about log(runs) / log(fan-in) times, and no more runs are
// open than the fan-in times the number of levels.
void spill(HeldReads& held, LoadedReadSet& readSet, const LoadSettings& settings,
           const RunSizes& sizes, const LoadControl& control) {
    sortHeld(held);
    HeldReadsCursor cursor(held);
    readSet.runs.push_back(writeRun(cursor, settings, sizes, control, nullptr));
    held.clear();
    const std::size_t runsAtOnce = fanIn(sizes, settings, longestRead(readSet.runs));
    for (;;) {
        const std::size_t n = readSet.runs.size();
        if (n >= sizes.openRuns) {
            // Out of descriptors for the next run: the newest go together, whatever level.
            mergeRuns(readSet, n - std::min(n, runsAtOnce), settings, sizes, control);
            continue;
        }
        if (n < runsAtOnce) {
            return;
        }
        const std::size_t from = n - runsAtOnce;
        const unsigned level = readSet.runs.back().level;
        for (std::size_t i = from; i < n; ++i) {
            if (readSet.runs[i].level != level) {
                return;
            }
        }
        mergeRuns(readSet, from, settings, sizes, control);
    }
}

void BackgroundSpill::start(HeldReads& held) {
    worker_.start(
        [this, &held](const StopSignal&) { spill(held, readSet_, settings_, sizes_, control_); });
}

void BackgroundSpill::wait() {
    worker_.join();
}

// Merges the smallest runs, the newest, until one merge can read all that are left.
void mergeRunsDown(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control) {
    const std::size_t runsAtOnce = fanIn(sizes, settings, longestRead(readSet.runs));
    while (readSet.runs.size() > runsAtOnce) {
        const std::size_t merged = std::min(runsAtOnce, readSet.runs.size() - runsAtOnce + 1);
        mergeRuns(readSet, readSet.runs.size() - merged, settings, sizes, control);
    }
}

std::unique_ptr<SortedReads> showingMergeProgress(std::unique_ptr<SortedReads> reads,
                                                  ProgressSink* sink, std::uint64_t total) {
    return std::make_unique<ShowingProgress>(std::move(reads), sink, total);
}
