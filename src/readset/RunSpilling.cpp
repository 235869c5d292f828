#include "readset/RunSpilling.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "readset/HeldReadsCursor.hpp"
#include "readset/MemoryBudget.hpp"
#include "readset/MergeProgress.hpp"
#include "readset/MergedReads.hpp"
#include "readset/ReadAhead.hpp"

namespace {

// The sort uses every core by itself; two at once would only contend for them.
std::mutex sortMutex;

SortedRun writeRun(SortedReadStream& reads, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control, MergeProgress* progress) {
    RunWriter writer(settings.tempDir, sizes.blockBytes, settings.input.fields,
                     sizes.blocksCompressing);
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

// Blocks of held reads encoded at once while the one before is written, where the run has
// threads for it: they take the room of the batches that records are gathered in.
constexpr std::size_t heldBlocksEncoding = 3;
// The blocks of a run of held reads, at most: small enough that a merge in ranges, which starts
// each range at the block before it in every run, decodes few reads it passes over.
constexpr std::size_t mostHeldRunBlockBytes = std::size_t(64) << 10;

// The sorted held reads as one run. They lie all over memory, a cache miss each: reads alone go
// to the run from where they are held, bases packed as they are, on tasks a block each; records
// are gathered on a thread of their own while the run is written, which takes the gather off the
// spill's path.
SortedRun writeHeld(const HeldReads& held, const LoadSettings& settings, const RunSizes& sizes,
                    const LoadControl& control) {
    const RecordFields fields = settings.input.fields;
    if (!fields.qualities && !fields.annotated()) {
        try {
            RunWriter writer(settings.tempDir, std::min(sizes.blockBytes, mostHeldRunBlockBytes),
                             fields);
            writer.appendHeld(held, sizes.spillReadsAhead ? heldBlocksEncoding : 1, control.stop);
            return writer.finish();
        } catch (const std::exception& error) {
            // Short of memory for the tasks, the run is written again from a cursor; the run
            // begun is gone with its writer.
            if (!isOutOfMemory(error)) {
                throw;
            }
        }
    } else if (sizes.spillReadsAhead) {
        try {
            ReadAhead ahead(std::make_unique<HeldReadsCursor>(held), sizes.blockBytes);
            return writeRun(ahead, settings, sizes, control, nullptr);
        } catch (const std::exception& error) {
            // Short of memory for the thread or its batches, the run is written again without
            // them; the run begun is gone with its writer.
            if (!isOutOfMemory(error)) {
                throw;
            }
        }
    }
    HeldReadsCursor cursor(held);
    return writeRun(cursor, settings, sizes, control, nullptr);
}

// Merges the given runs, in place of the first of them, into one run of the next level.
void mergeRuns(LoadedReadSet& readSet, std::size_t from, const LoadSettings& settings,
               const RunSizes& sizes, const LoadControl& control) {
    std::vector<std::unique_ptr<SortedReadStream>> sources;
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
    MergedReads merged(std::move(sources), settings.input.fields);
    MergeProgress progress(control.showMergeProgress ? &control.progress : nullptr, reads);
    readSet.runs.push_back(writeRun(merged, settings, sizes, control, &progress));
    readSet.runs.back().level = level + 1;
}

} // namespace

void sortHeld(HeldReads& held, RecordFields fields) {
    std::lock_guard<std::mutex> oneSortAtATime(sortMutex);
    held.sort(fields);
}

// A run to be merged; while there are not many, each is decoded on a thread of its own so that
// the merge itself only picks the least read. Where the run plans no such threads, the merge
// decodes them itself.
std::unique_ptr<SortedReadStream> openRun(SortedRun run, const LoadSettings& settings,
                                          const RunSizes& sizes, std::size_t runsMerged) {
    auto reader = std::make_unique<RunReader>(std::move(run), settings.tempDir);
    if (runsMerged < 2 || runsMerged > runsReadAhead || !settings.runsDecodedAhead) {
        return reader;
    }
    return std::make_unique<ReadAhead>(std::move(reader), sizes.blockBytes);
}

// Runs of one level are merged as soon as there are as many of them as one merge reads at
// once, so that each read is merged about log(runs) / log(fan-in) times, and no more runs are
// open than the fan-in times the number of levels.
void spill(HeldReads& held, LoadedReadSet& readSet, const LoadSettings& settings,
           const RunSizes& sizes, const LoadControl& control) {
    sortHeld(held, settings.input.fields);
    readSet.runs.push_back(writeHeld(held, settings, sizes, control));
    held.clear();
    const std::size_t runsAtOnce = fanIn(sizes, settings.memoryBytes, longestRead(readSet.runs));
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
    worker_.join();
    try {
        worker_.start([this, &held](const StopSignal&) {
            spill(held, readSet_, settings_, sizes_, control_);
        });
    } catch (const std::exception& error) {
        // Short of memory for a thread's stack, the spill is no less possible here: the load
        // waits for it instead of failing.
        if (!isOutOfMemory(error)) {
            throw;
        }
        spill(held, readSet_, settings_, sizes_, control_);
    }
}

void BackgroundSpill::wait() {
    worker_.join();
}

// Merges the smallest runs, the newest, until one merge can read all that are left.
void mergeRunsDown(LoadedReadSet& readSet, const LoadSettings& settings, const RunSizes& sizes,
                   const LoadControl& control) {
    const std::size_t runsAtOnce = fanIn(sizes, settings.memoryBytes, longestRead(readSet.runs));
    while (readSet.runs.size() > runsAtOnce) {
        const std::size_t merged = std::min(runsAtOnce, readSet.runs.size() - runsAtOnce + 1);
        mergeRuns(readSet, readSet.runs.size() - merged, settings, sizes, control);
    }
}
