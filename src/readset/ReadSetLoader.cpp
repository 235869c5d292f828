#include "ReadSetLoader.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <sys/resource.h>
#include <thread>
#include <utility>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "MergedReads.hpp"
#include "ReadAhead.hpp"

namespace {

constexpr std::uint64_t progressInterval = 1000000;
// Memory of a load that is not reads: the read-ahead blocks and the parser's batches.
constexpr std::uint64_t inputMemory = std::uint64_t(6) << 20;
constexpr std::uint64_t mergeProgressInterval = std::uint64_t(1) << 20;
// What a run takes in a merge, in blocks: the one being decoded, and the three batches of a
// read-ahead.
constexpr std::uint64_t memoryPerMergedRun = 5;
// Runs merged at once that are decoded each on a thread of their own, at most.
constexpr std::size_t runsReadAhead = 64;
// The batches of the final walk, in blocks: each batch of held reads is gathered on all cores,
// and fewer, larger ones spend less on starting and ending the gathering.
constexpr std::size_t walkBatchBlocks = 4;
// Halves smaller than this are not worth a thread of their own.
constexpr std::uint64_t minimumHalf = std::uint64_t(4) << 20;

// The sort uses every core by itself; one sort at a time also keeps the working memory of only
// one of them alive when both files are loading.
std::mutex sortMutex;

struct RunSizes {
    std::size_t blockBytes;
    std::uint64_t heldLimit; // held reads beyond this go to a run
    std::size_t fanIn;       // runs merged at once
    std::size_t openRuns;    // runs of one file open at once, at most
};

RunSizes runSizes(const LoadSettings& settings) {
    RunSizes sizes{};
    sizes.blockBytes = runBlockBytes(settings.memoryBytes);
    // What the input takes is set aside from a budget large enough to matter beside it.
    const std::uint64_t reserved =
        std::min(inputMemory, settings.memoryBytes / 4) + 2 * sizes.blockBytes;
    sizes.heldLimit = settings.memoryBytes > reserved ? settings.memoryBytes - reserved : 0;
    // Each source of a merge holds a block and the read it decodes; both files may merge at
    // once, each with its own descriptors.
    const std::uint64_t byMemory =
        settings.memoryBytes / (memoryPerMergedRun * std::uint64_t(sizes.blockBytes));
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
                   MergeProgress* progress) {
    RunWriter writer(settings.tempDir, sizes.blockBytes);
    ReadBatch batch;
    while (reads.fill(batch, sizes.blockBytes)) {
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

void sortHeld(HeldReads& held) {
    std::lock_guard<std::mutex> oneSortAtATime(sortMutex);
    held.sort();
}

// A run to be merged; while there are not many, each is decoded on a thread of its own so that
// the merge itself only picks the least read.
std::unique_ptr<SortedReads> openRun(SortedRun run, const LoadSettings& settings,
                                     const RunSizes& sizes, std::size_t runsMerged) {
    auto reader = std::make_unique<RunReader>(std::move(run), settings.tempDir);
    if (runsMerged < 2 || runsMerged > runsReadAhead) {
        return reader;
    }
    return std::make_unique<ReadAhead>(std::move(reader), sizes.blockBytes);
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
    readSet.runs.push_back(writeRun(merged, settings, sizes, &progress));
    readSet.runs.back().level = level + 1;
}

// Runs of one level are merged as soon as there are as many of them as one merge reads at
// once, so that each read is merged about log(runs) / log(fan-in) times, and no more runs are
// open than the fan-in times the number of levels.
void spill(HeldReads& held, LoadedReadSet& readSet, const LoadSettings& settings,
           const RunSizes& sizes, const LoadControl& control) {
    sortHeld(held);
    HeldReadsCursor cursor(held);
    readSet.runs.push_back(writeRun(cursor, settings, sizes, nullptr));
    held.clear();
    for (;;) {
        const std::size_t n = readSet.runs.size();
        if (n >= sizes.openRuns) {
            // Out of descriptors for the next run: the newest go together, whatever level.
            mergeRuns(readSet, n - std::min(n, sizes.fanIn), settings, sizes, control);
            continue;
        }
        if (n < sizes.fanIn) {
            return;
        }
        const std::size_t from = n - sizes.fanIn;
        const unsigned level = readSet.runs.back().level;
        for (std::size_t i = from; i < n; ++i) {
            if (readSet.runs[i].level != level) {
                return;
            }
        }
        mergeRuns(readSet, from, settings, sizes, control);
    }
}

// Spills on a thread of its own while loading goes on. Only it touches the read set's runs
// until wait() has returned.
class BackgroundSpill {
public:
    BackgroundSpill(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                    const LoadControl& control)
        : readSet_(readSet), settings_(settings), sizes_(sizes), control_(control) {}
    ~BackgroundSpill() {
        if (worker_.joinable()) {
            worker_.join();
        }
    }
    BackgroundSpill(const BackgroundSpill&) = delete;
    BackgroundSpill& operator=(const BackgroundSpill&) = delete;

    // Spills the reads, which stay untouched by the caller until wait() has returned.
    void start(HeldReads& held) {
        wait();
        worker_ = std::thread([this, &held] {
            try {
                spill(held, readSet_, settings_, sizes_, control_);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }

    void wait() {
        if (worker_.joinable()) {
            worker_.join();
        }
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

private:
    LoadedReadSet& readSet_;
    const LoadSettings& settings_;
    const RunSizes& sizes_;
    const LoadControl& control_;
    std::thread worker_;
    std::exception_ptr failure_;
};

// Merges the smallest runs, the newest, until one merge can read all that are left.
void mergeRunsDown(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control) {
    while (readSet.runs.size() > sizes.fanIn) {
        const std::size_t merged = std::min(sizes.fanIn, readSet.runs.size() - sizes.fanIn + 1);
        mergeRuns(readSet, readSet.runs.size() - merged, settings, sizes, control);
    }
}

} // namespace

void startWorkerThreads() {
    // Every thread is held until all have arrived, so none can leave a task for another to
    // start; the deadline covers a scheduler that hands out fewer threads than it counts. On a
    // busy machine threads take a while to arrive, and one that starts only later, when the
    // default budget has already shared out the address space, may find none left for it.
    const int threads = tbb::this_task_arena::max_concurrency();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> arrived{0};
    tbb::parallel_for(
        0, threads,
        [&](int) {
            arrived.fetch_add(1);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        },
        tbb::static_partitioner());
}

void ProgressSink::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBack_) {
        pending_ += text;
    } else {
        std::cerr << text;
    }
}

void ProgressSink::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << pending_;
    pending_.clear();
    pending_.shrink_to_fit();
    heldBack_ = false;
}

LoadedReadSet loadReadSet(const std::string& path, const LoadSettings& settings,
                          LoadControl control) {
    const RunSizes sizes = runSizes(settings);
    LoadedReadSet readSet;
    // Once a file has proved too large for its share, it is loaded in halves: one is filled
    // while the other is sorted and written out behind it, so that the parser hardly waits.
    std::uint64_t heldLimit = sizes.heldLimit;
    bool halved = false;
    HeldReads spare;
    BackgroundSpill background(readSet, settings, sizes, control);
    std::unique_ptr<ReadBatches> batches = openReadFile(path, settings.input);
    std::vector<std::string_view> reads;
    while (batches->next(reads)) {
        if (control.abandoned.load(std::memory_order_relaxed)) {
            throw LoadAbandoned();
        }
        for (const std::string_view read : reads) {
            if (readSet.count % progressInterval == 0) {
                control.progress.write("\r\rprocessed " + std::to_string(readSet.count + 1) +
                                       " reads");
            }
            ++readSet.count;
            readSet.held.appendCanonical(read);
            if (readSet.held.bytes() <= heldLimit) {
                continue;
            }
            if (halved) {
                background.wait();
                std::swap(readSet.held, spare);
                background.start(spare);
                continue;
            }
            spill(readSet.held, readSet, settings, sizes, control);
            if (sizes.heldLimit / 2 >= minimumHalf) {
                readSet.held.release();
                heldLimit = sizes.heldLimit / 2;
                halved = true;
            }
        }
    }
    batches->finish();
    batches.reset();
    background.wait();
    control.progress.write("sorting the reads\n");
    if (readSet.runs.empty()) {
        if (readSet.held.count() > 0) {
            sortHeld(readSet.held);
        }
        return readSet;
    }
    // Past the first run the held reads go to disk too, so that merging needs no more memory
    // than its buffers.
    if (readSet.held.count() > 0) {
        spill(readSet.held, readSet, settings, sizes, control);
    }
    readSet.held.release();
    spare.release();
    mergeRunsDown(readSet, settings, sizes, control);
    return readSet;
}

std::unique_ptr<SortedReads> openSortedReads(LoadedReadSet& readSet, const LoadSettings& settings,
                                             ProgressSink* mergeProgress) {
    const RunSizes sizes = runSizes(settings);
    std::unique_ptr<SortedReads> reads;
    if (readSet.runs.empty()) {
        reads = std::make_unique<HeldReadsCursor>(readSet.held);
    } else {
        std::vector<std::unique_ptr<SortedReads>> sources;
        for (SortedRun& run : readSet.runs) {
            sources.push_back(openRun(std::move(run), settings, sizes, readSet.runs.size()));
        }
        readSet.runs.clear();
        reads = sources.size() == 1 ? std::move(sources.front())
                                    : std::make_unique<MergedReads>(std::move(sources));
        if (mergeProgress != nullptr) {
            reads =
                std::make_unique<ShowingProgress>(std::move(reads), mergeProgress, readSet.count);
        }
    }
    return std::make_unique<ReadAhead>(std::move(reads), walkBatchBlocks * sizes.blockBytes);
}

std::vector<std::string> parseReadFile(const std::string& path) {
    ProgressSink progress;
    const std::atomic<bool> neverAbandoned{false};
    return parseReadFile(path, LoadControl{progress, neverAbandoned});
}

std::vector<std::string> parseReadFile(const std::string& path, LoadControl control) {
    const LoadedReadSet readSet = loadReadSet(path, LoadSettings(), control);
    std::vector<std::string> sorted;
    sorted.reserve(readSet.held.count());
    for (std::size_t i = 0; i < readSet.held.count(); ++i) {
        sorted.emplace_back(readSet.held.read(i));
    }
    return sorted;
}
