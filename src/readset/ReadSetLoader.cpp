#include "readset/ReadSetLoader.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "input/ReadFileOpening.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/MergeProgress.hpp"
#include "readset/MergedReads.hpp"
#include "readset/ReadAhead.hpp"
#include "readset/RunSizes.hpp"
#include "readset/RunSpilling.hpp"

namespace {

// The batches of the final walk, in blocks: each batch of held reads is gathered on all cores,
// and fewer, larger ones spend less on starting and ending the gathering.
constexpr std::size_t walkBatchBlocks = 4;
// Halves smaller than this are not worth a thread of their own.
constexpr std::uint64_t minimumHalf = std::uint64_t(4) << 20;

} // namespace

InputSettings loadInputSettings(const LoadSettings& settings) {
    InputSettings input = settings.input;
    input.parsingMemory = parsingMemory(settings);
    // Parsers that copy the reads anyway write their canonical forms, on their threads.
    input.readForm = canonical::writeCanonicalRead;
    input.recordForm = canonical::writeCanonicalRecord;
    return input;
}

LoadedReadSet loadReadSet(const std::string& path, const LoadSettings& settings,
                          LoadControl control) {
    return loadReadSet(openReadFile(path, loadInputSettings(settings), control.stop), settings,
                       control);
}

LoadedReadSet loadReadSet(std::unique_ptr<ReadBatches> batches, const LoadSettings& settings,
                          LoadControl control) {
    const RunSizes sizes = runSizes(settings);
    HeldReadsCeiling ownCeiling;
    HeldReadsCeiling& ceiling = control.ceiling != nullptr ? *control.ceiling : ownCeiling;
    const HeldReadsCeiling::Share share(ceiling);
    LoadedReadSet readSet;
    // Once a file has proved too large for its share, it is loaded in halves: one is filled
    // while the other is sorted and written out behind it, so that the parser hardly waits.
    std::uint64_t heldLimit = sizes.heldLimit;
    bool halved = false;
    HeldReads spare;
    readSet.held.limitCapacity(heldLimit);
    // Where the run may have more than one thread, the pages of the held reads are faulted in
    // ahead of them on threads of their own.
    const int populationThreads = populationThreadsPerBlock(settings.input.threads);
    readSet.held.populateOnThreads(populationThreads);
    spare.populateOnThreads(populationThreads);
    BackgroundSpill background(readSet, settings, sizes, control);
    readSet.kind = batches->kind();
    readSet.held.expectBytes(
        static_cast<std::size_t>(batches->mostBases() * (settings.input.qualities ? 2 : 1)));
    auto limitHeld = [&](std::uint64_t limit) {
        heldLimit = limit;
        readSet.held.limitCapacity(limit);
        spare.limitCapacity(limit);
    };
    // Sends the held reads to a run: behind the loading, once it goes in halves. The block to
    // be filled next is given back where it has outgrown the limit, as after a very long read or
    // a lowered limit.
    auto spillHeld = [&] {
        if (halved) {
            background.wait();
            std::swap(readSet.held, spare);
            background.start(spare);
        } else {
            spill(readSet.held, readSet, settings, sizes, control);
            if (sizes.heldLimit / 2 >= minimumHalf) {
                readSet.held.release();
                limitHeld(std::min(heldLimit, sizes.heldLimit / 2));
                halved = true;
            }
        }
        if (readSet.held.capacityBytes() > 2 * std::max<std::uint64_t>(heldLimit, 1 << 16)) {
            readSet.held.release();
        }
    };
    const bool withQualities = settings.input.qualities;
    std::vector<std::string_view> reads;
    std::vector<std::string_view> qualities;
    bool canonicalAlready = false; // the batch's reads
    auto hold = [&](std::size_t i, std::string_view read) {
        if (withQualities) {
            if (canonicalAlready) {
                readSet.held.appendCanonicalRecordForm(read, qualities[i]);
            } else {
                readSet.held.appendCanonicalRecord(read, qualities[i]);
            }
        } else if (canonicalAlready) {
            readSet.held.appendCanonicalForm(read);
        } else {
            readSet.held.appendCanonical(read);
        }
    };
    // Memory has run short, here or in another load: every read held goes to a run, on this
    // thread, and the memory of both blocks goes back.
    auto giveBack = [&] {
        background.wait();
        spare.release();
        if (readSet.held.count() > 0) {
            spill(readSet.held, readSet, settings, sizes, control);
        }
        readSet.held.release();
        ceiling.gaveBack();
    };
    // The held reads cannot grow: from here on no load holds more than half as much as these
    // did (in each half, where loading goes in halves), which leaves room for all else beside
    // them. Where even the read alone cannot be held, the room that another load gives back
    // may do; the shortage is a failure only once no other load can give any back.
    auto holdWhenShort = [&](std::size_t i, std::string_view read) {
        const std::uint64_t held = readSet.held.count() > 0
                                       ? std::min<std::uint64_t>(heldLimit, readSet.held.bytes())
                                       : heldLimit;
        limitHeld(held / 2);
        ceiling.lower(heldLimit);
        giveBack();
        for (;;) {
            const std::uint64_t seen = ceiling.gifts();
            try {
                hold(i, read);
                return;
            } catch (const std::bad_alloc&) {
                if (!ceiling.waitForRoom(seen, control.stop)) {
                    throw;
                }
            }
        }
    };
    while (batches->next(reads, qualities)) {
        if (control.stop.requested()) {
            throw WorkStopped();
        }
        canonicalAlready = batches->inReadForm();
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const std::string_view read = reads[i];
            showReadProgress(control.progress, readSet.count);
            ++readSet.count;
            readSet.bases += read.size();
            // Another load has found memory short.
            const std::uint64_t ceilingBytes = ceiling.bytes();
            if (ceilingBytes < heldLimit) {
                limitHeld(ceilingBytes);
                giveBack();
            }
            // A read that would take the held reads beyond their limit goes to the next run, so
            // that a read longer than the limit is held alone.
            const std::size_t stored = withQualities ? 2 * read.size() : read.size();
            if (readSet.held.count() > 0 &&
                readSet.held.bytes() + HeldReads::bytesOf(stored) > heldLimit) {
                spillHeld();
            }
            try {
                hold(i, read);
            } catch (const std::bad_alloc&) {
                holdWhenShort(i, read);
            }
        }
    }
    // A stop request ends the input early, which is no fault of the file's.
    if (control.stop.requested()) {
        throw WorkStopped();
    }
    batches->finish();
    batches.reset();
    background.wait();
    readSet.readEnded = std::chrono::steady_clock::now();
    control.progress.write("sorting the reads\n");
    if (readSet.runs.empty()) {
        if (readSet.held.count() > 0) {
            sortHeld(readSet.held, withQualities);
        }
        readSet.sorted = std::chrono::steady_clock::now();
        return readSet;
    }
    // The reads still held join the final merge where they fit beside its buffers, and where
    // no merge of runs has to come first; else they go to disk too.
    spare.release();
    const std::size_t longest = std::max(readSet.held.longestRead(), longestRead(readSet.runs));
    const std::uint64_t buffers = (readSet.runs.size() + 1) * runInMerge(sizes, settings, longest);
    if (readSet.held.count() > 0 && (readSet.runs.size() + 1 > fanIn(sizes, settings, longest) ||
                                     readSet.held.bytes() + buffers > settings.memoryBytes)) {
        spill(readSet.held, readSet, settings, sizes, control);
    }
    if (readSet.held.count() > 0) {
        sortHeld(readSet.held, withQualities);
    } else {
        readSet.held.release();
    }
    mergeRunsDown(readSet, settings, sizes, control);
    readSet.sorted = std::chrono::steady_clock::now();
    return readSet;
}

std::unique_ptr<SortedReadStream>
openSortedReads(LoadedReadSet& readSet, const LoadSettings& settings, ProgressSink* mergeProgress) {
    const RunSizes sizes = runSizes(settings);
    const std::size_t walkBatchBytes = walkBatchBlocks * sizes.blockBytes;
    // Reading ahead reads longer than a batch gains little beside the work each takes, and
    // would hold three more copies of the longest.
    // With a single thread to work with, nothing is read ahead. Held reads alone are gathered
    // (on all cores) only when the walk asks for them, unless there are more than two cores:
    // on two, both files' gathering threads and the walk contend for them, and each hand-over
    // is a wait.
    const int leastThreads = readSet.runs.empty() ? 3 : 2;
    const bool readAhead =
        settings.input.threads >= leastThreads &&
        std::max(readSet.held.longestRead(), longestRead(readSet.runs)) <= walkBatchBytes;
    std::unique_ptr<SortedReadStream> reads;
    if (readSet.runs.empty()) {
        reads = std::make_unique<HeldReadsCursor>(readSet.held);
    } else {
        const std::size_t merged = readSet.runs.size() + (readSet.held.count() > 0 ? 1 : 0);
        std::vector<std::unique_ptr<SortedReadStream>> sources;
        for (SortedRun& run : readSet.runs) {
            sources.push_back(openRun(std::move(run), settings, sizes, merged));
        }
        if (readSet.held.count() > 0) {
            std::unique_ptr<SortedReadStream> held =
                std::make_unique<HeldReadsCursor>(readSet.held);
            sources.push_back(readAhead
                                  ? std::make_unique<ReadAhead>(std::move(held), sizes.blockBytes)
                                  : std::move(held));
        }
        readSet.runs.clear();
        reads = sources.size() == 1
                    ? std::move(sources.front())
                    : std::make_unique<MergedReads>(std::move(sources), settings.input.qualities);
        if (mergeProgress != nullptr) {
            reads = showingMergeProgress(std::move(reads), mergeProgress, readSet.count);
        }
    }
    if (!readAhead) {
        return reads;
    }
    return std::make_unique<ReadAhead>(std::move(reads), walkBatchBytes);
}

std::vector<std::string> parseReadFile(const std::string& path) {
    ProgressSink progress;
    const LoadedReadSet readSet =
        loadReadSet(path, LoadSettings(), LoadControl{progress, StopSignal::never()});
    std::vector<std::string> sorted;
    sorted.reserve(readSet.held.count());
    std::string buffer;
    for (std::size_t i = 0; i < readSet.held.count(); ++i) {
        sorted.emplace_back(readSet.held.read(i, buffer));
    }
    return sorted;
}
