#include "readset/ReadSetLoader.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "input/ReadFileOpening.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/MergeProgress.hpp"
#include "readset/MergedReads.hpp"
#include "readset/RangeMergedReads.hpp"
#include "readset/ReadAhead.hpp"
#include "readset/RunSizes.hpp"
#include "readset/RunSpilling.hpp"

namespace {} // namespace

InputSettings loadInputSettings(const LoadSettings& settings) {
    InputSettings input = settings.input;
    // Reads compared as sequenced are held as they come.
    if (input.fields.asSequenced) {
        input.readForm = nullptr;
        input.recordForm = nullptr;
        return input;
    }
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

namespace {

// An input's census is that of all its files.
void addCensus(AlignmentCensus& input, const AlignmentCensus& file) {
    input.alignments = input.alignments || file.alignments;
    input.unmapped += file.unmapped;
    input.qcFailed += file.qcFailed;
    input.notPrimary += file.notPrimary;
}

// One input's load: the reads of its files held in memory as far as its share goes, sent to
// sorted runs on disk beyond it, and put in order once every file has been read.
class ReadSetLoader {
public:
    ReadSetLoader(const InputFiles& files, const LoadSettings& settings, LoadControl control);
    ReadSetLoader(const ReadSetLoader&) = delete;
    ReadSetLoader& operator=(const ReadSetLoader&) = delete;

    LoadedReadSet load();

private:
    void loadFile(std::size_t file);
    void holdRead(std::size_t i);
    void hold(std::size_t i);
    void holdWhenShort(std::size_t i);
    void limitHeld(std::uint64_t limit);
    void spillHeld();
    void halveWhereFileOutgrowsShare();
    void giveBack();
    void putInOrder();
    bool heldJoinsFinalMerge() const;
    void throwIfStopped() const;

    const InputFiles& files_;
    // The file being read. Declared before the spill, so that it goes after it.
    std::unique_ptr<ReadBatches> batches_;
    const LoadSettings& settings_;
    const LoadControl control_;
    const RunSizes sizes_;
    const RecordFields fields_;
    HeldReadsCeiling ownCeiling_;
    HeldReadsCeiling& ceiling_;
    const HeldReadsCeiling::Share share_;
    LoadedReadSet readSet_;
    // Once a file has proved too large for its share, it is loaded in halves: one is filled
    // while the other is sorted and written out behind it, so that the parser hardly waits.
    std::uint64_t heldLimit_;
    bool halved_ = false;
    HeldReads spare_;
    BackgroundSpill background_;
    // The batch being held.
    RecordBatch batch_;
    bool canonicalAlready_ = false;
    // The reads before the file being read, and the bytes that the files so far may hold.
    std::uint64_t countBeforeFile_ = 0;
    std::uint64_t expectedBytes_ = 0;
    // The bytes held when the file being read began.
    std::uint64_t heldBeforeFile_ = 0;
};

ReadSetLoader::ReadSetLoader(const InputFiles& files, const LoadSettings& settings,
                             LoadControl control)
    : files_(files), settings_(settings), control_(control), sizes_(settings.sizes),
      fields_(settings.input.fields),
      ceiling_(control.ceiling != nullptr ? *control.ceiling : ownCeiling_), share_(ceiling_),
      heldLimit_(sizes_.heldLimit), background_(readSet_, settings_, sizes_, control_) {
    readSet_.held.limitCapacity(heldLimit_);
    readSet_.held.populateOnThreads(settings.pagePopulationThreads);
    spare_.populateOnThreads(settings.pagePopulationThreads);
}

LoadedReadSet ReadSetLoader::load() {
    for (std::size_t file = 0; file < files_.paths.size(); ++file) {
        loadFile(file);
    }
    control_.progress.readingEnded(readSet_.count);
    background_.wait();
    readSet_.readEnded = std::chrono::steady_clock::now();
    control_.progress.write("sorting the reads\n");
    putInOrder();
    readSet_.sorted = std::chrono::steady_clock::now();
    return std::move(readSet_);
}

void ReadSetLoader::loadFile(std::size_t file) {
    const bool named = files_.paths.size() > 1;
    showFileStart(control_.progress, files_.paths[file], named);
    batches_ = files_.open(file);
    readSet_.files.push_back(LoadedFile{batches_->kind()});
    countBeforeFile_ = readSet_.count;
    const std::uint64_t basesBefore = readSet_.bases;
    // The held reads grow to what all the files so far may hold at once, not by steps.
    expectedBytes_ += fields_.recordBytes(batches_->mostBases());
    readSet_.held.expectBytes(expectedBytes_);
    heldBeforeFile_ = readSet_.held.bytes();
    while (batches_->next(batch_)) {
        throwIfStopped();
        canonicalAlready_ = batches_->inReadForm();
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            holdRead(i);
        }
        if (!halved_) {
            halveWhereFileOutgrowsShare();
        }
        control_.progress.batchRead(readSet_.count - countBeforeFile_, *batches_);
    }
    // A stop request ends the input early, which is no fault of the file's.
    throwIfStopped();
    batches_->finish();
    addCensus(readSet_.census, batches_->census());
    batches_.reset();
    LoadedFile& loaded = readSet_.files.back();
    loaded.count = readSet_.count - countBeforeFile_;
    loaded.bases = readSet_.bases - basesBefore;
    if (named && loaded.count > 0) {
        control_.progress.writeReadingText("\n");
    }
}

void ReadSetLoader::holdRead(std::size_t i) {
    const std::string_view read = batch_.reads[i];
    showReadProgress(control_.progress, readSet_.count - countBeforeFile_);
    ++readSet_.count;
    readSet_.bases += read.size();
    // Another load has found memory short.
    const std::uint64_t ceilingBytes = ceiling_.bytes();
    if (ceilingBytes < heldLimit_) {
        limitHeld(ceilingBytes);
        giveBack();
    }
    // A read that would take the held reads beyond their limit goes to the next run, so that a
    // read longer than the limit is held alone.
    const std::size_t stored =
        fields_.recordBytes(read.size(), fields_.annotated() ? batch_.annotations[i].size() : 0);
    if (readSet_.held.count() > 0 &&
        readSet_.held.bytes() + HeldReads::bytesOf(stored) > heldLimit_) {
        spillHeld();
    }
    try {
        hold(i);
    } catch (const std::bad_alloc&) {
        holdWhenShort(i);
    }
}

void ReadSetLoader::hold(std::size_t i) {
    readSet_.held.appendRecord(batch_, i, fields_, canonicalAlready_);
}

// The held reads cannot grow: from here on no load holds more than half as much as these did
// (in each half, where loading goes in halves), which leaves room for all else beside them.
// Where even the read alone cannot be held, the room that another load gives back may do; the
// shortage is a failure only once no other load can give any back.
void ReadSetLoader::holdWhenShort(std::size_t i) {
    const std::uint64_t held = readSet_.held.count() > 0
                                   ? std::min<std::uint64_t>(heldLimit_, readSet_.held.bytes())
                                   : heldLimit_;
    limitHeld(held / 2);
    ceiling_.lower(heldLimit_);
    giveBack();
    for (;;) {
        const std::uint64_t seen = ceiling_.gifts();
        try {
            hold(i);
            return;
        } catch (const std::bad_alloc&) {
            if (!ceiling_.waitForRoom(seen, control_.stop)) {
                throw;
            }
        }
    }
}

void ReadSetLoader::limitHeld(std::uint64_t limit) {
    heldLimit_ = limit;
    readSet_.held.limitCapacity(limit);
    spare_.limitCapacity(limit);
}

// Sends the held reads to a run: behind the loading, once it goes in halves. The block to be
// filled next is given back where it has outgrown the limit, as after a very long read or a
// lowered limit.
void ReadSetLoader::spillHeld() {
    if (halved_) {
        background_.wait();
        std::swap(readSet_.held, spare_);
        background_.start(spare_);
    } else {
        spill(readSet_.held, readSet_, settings_, sizes_, control_);
        if (sizes_.heldLimit / 2 >= sizes_.leastHalfBytes) {
            readSet_.held.release();
            limitHeld(std::min(heldLimit_, sizes_.heldLimit / 2));
            halved_ = true;
        }
    }
    if (readSet_.held.capacityBytes() > 2 * std::max<std::uint64_t>(heldLimit_, 1 << 16)) {
        readSet_.held.release();
    }
}

// A file that will outgrow the share loads in halves from its first half on: once the whole
// share has filled, it is sorted and written out while the parser waits. What the file has held
// for the part of it read so far tells what the whole will hold; a guess well beyond the share
// is needed, and enough read to found it on, since a file that would have fit gains nothing from
// a run. Where the reads already fill half of the share, it is too late for their half.
void ReadSetLoader::halveWhereFileOutgrowsShare() {
    const std::uint64_t half = std::min(heldLimit_, sizes_.heldLimit / 2);
    const std::uint64_t held = readSet_.held.bytes();
    if (sizes_.heldLimit / 2 < sizes_.leastHalfBytes || held < heldBeforeFile_ || held < half / 4 ||
        held >= half) {
        return;
    }
    const ReadPosition position = batches_->position();
    if (position.bytes == 0 || position.bytes >= position.size) {
        return;
    }
    const double perByte =
        static_cast<double>(held - heldBeforeFile_) / static_cast<double>(position.bytes);
    const double foreseen =
        static_cast<double>(held) + perByte * static_cast<double>(position.size - position.bytes);
    if (foreseen > 1.25 * static_cast<double>(heldLimit_)) {
        limitHeld(half);
        halved_ = true;
    }
}

// Memory has run short, here or in another load: every read held goes to a run, on this
// thread, and the memory of both blocks goes back.
void ReadSetLoader::giveBack() {
    background_.wait();
    spare_.release();
    if (readSet_.held.count() > 0) {
        spill(readSet_.held, readSet_, settings_, sizes_, control_);
    }
    readSet_.held.release();
    ceiling_.gaveBack();
}

void ReadSetLoader::putInOrder() {
    if (readSet_.runs.empty()) {
        if (readSet_.held.count() > 0) {
            sortHeld(readSet_.held, fields_);
        }
        return;
    }
    spare_.release();
    if (readSet_.held.count() > 0 && !heldJoinsFinalMerge()) {
        spill(readSet_.held, readSet_, settings_, sizes_, control_);
    }
    if (readSet_.held.count() > 0) {
        sortHeld(readSet_.held, fields_);
    } else {
        readSet_.held.release();
    }
    mergeRunsDown(readSet_, settings_, sizes_, control_);
}

// The reads still held join the final merge where they fit beside its buffers, and where no
// merge of runs has to come first; else they go to disk too.
bool ReadSetLoader::heldJoinsFinalMerge() const {
    const std::vector<SortedRun>& runs = readSet_.runs;
    const std::size_t longest = std::max(readSet_.held.longestRead(), longestRead(runs));
    const std::uint64_t buffers = (runs.size() + 1) * runInMerge(sizes_, longest);
    return runs.size() + 1 <= fanIn(sizes_, settings_.memoryBytes, longest) &&
           readSet_.held.bytes() + buffers <= settings_.memoryBytes;
}

void ReadSetLoader::throwIfStopped() const {
    if (control_.stop.requested()) {
        throw WorkStopped();
    }
}

} // namespace

LoadedReadSet loadReadSet(const InputFiles& files, const LoadSettings& settings,
                          LoadControl control) {
    return ReadSetLoader(files, settings, control).load();
}

LoadedReadSet loadReadSet(std::unique_ptr<ReadBatches> batches, const LoadSettings& settings,
                          LoadControl control) {
    const InputFiles file{{std::string()}, [&batches](std::size_t) { return std::move(batches); }};
    return loadReadSet(file, settings, control);
}

namespace {

// Batches that each thread of a merge in ranges may have merged ahead of the walk, at most: more
// would only hold memory, since the walk takes them as fast as a few threads merge them.
constexpr std::uint64_t mostBatchesAhead = 8;

// The final merge on several threads, each merging ranges of the reads ahead of the walk, where
// the runs have an index and what the threads hold fits beside the held reads; else none, and
// the runs stay with the read set.
std::unique_ptr<SortedReadStream> mergeInRanges(LoadedReadSet& readSet,
                                                const LoadSettings& settings) {
    const RunSizes& sizes = settings.sizes;
    const std::size_t threads = settings.mergeRangeThreads;
    const std::size_t longest = std::max(readSet.held.longestRead(), longestRead(readSet.runs));
    if (threads < 2 || readSet.runs.empty() || longest > sizes.walkBatchBytes) {
        return nullptr;
    }
    // Each thread reads every run and the held reads, a block and a read each, and holds the
    // batches merged ahead; beside those, the one it fills, one let in beyond them, the one the
    // walk reads and one given back.
    const std::uint64_t readers =
        threads * (readSet.runs.size() + 1) * (sizes.blockBytes + 2 * std::uint64_t(longest));
    const std::uint64_t used = readSet.held.bytes() + readers + threads * 4 * sizes.walkBatchBytes;
    if (used >= settings.memoryBytes) {
        return nullptr;
    }
    const std::uint64_t ahead = std::min<std::uint64_t>(mostBatchesAhead * sizes.walkBatchBytes,
                                                        (settings.memoryBytes - used) / threads);
    if (ahead < 2 * sizes.walkBatchBytes) {
        return nullptr;
    }
    std::vector<const SortedRun*> indexes;
    for (const SortedRun& run : readSet.runs) {
        indexes.push_back(&run);
    }
    // Ranges of half of what a thread holds ahead let it merge one while the walk reads another.
    std::vector<std::string> bounds =
        rangeBounds(indexes, readSet.held, ahead / 2, settings.input.fields);
    if (bounds.empty()) {
        return nullptr;
    }
    std::vector<std::shared_ptr<const SortedRun>> runs;
    for (SortedRun& run : readSet.runs) {
        runs.push_back(std::make_shared<const SortedRun>(std::move(run)));
    }
    readSet.runs.clear();
    const RangeMergeSizes rangeSizes{threads, sizes.walkBatchBytes,
                                     static_cast<std::size_t>(ahead)};
    return std::make_unique<RangeMergedReads>(std::move(runs), readSet.held, std::move(bounds),
                                              rangeSizes, settings.input.fields, settings.tempDir);
}

} // namespace

std::unique_ptr<SortedReadStream>
openSortedReads(LoadedReadSet& readSet, const LoadSettings& settings, ProgressSink* mergeProgress) {
    if (std::unique_ptr<SortedReadStream> ranges = mergeInRanges(readSet, settings)) {
        return mergeProgress != nullptr
                   ? showingMergeProgress(std::move(ranges), mergeProgress, readSet.count)
                   : std::move(ranges);
    }
    const RunSizes& sizes = settings.sizes;
    const std::size_t walkBatchBytes = sizes.walkBatchBytes;
    // Reading ahead reads longer than a batch gains little beside the work each takes, and
    // would hold three more copies of the longest.
    const bool readAhead =
        (readSet.runs.empty() ? settings.walkAheadOfHeld : settings.walkAheadOfMerge) &&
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
                    : std::make_unique<MergedReads>(std::move(sources), settings.input.fields);
        if (mergeProgress != nullptr) {
            reads = showingMergeProgress(std::move(reads), mergeProgress, readSet.count);
        }
    }
    if (!readAhead) {
        return reads;
    }
    return std::make_unique<ReadAhead>(std::move(reads), walkBatchBytes);
}

std::vector<std::string> parseReadFile(const std::string& path, const LoadSettings& settings) {
    ProgressSink progress;
    const LoadedReadSet readSet =
        loadReadSet(path, settings, LoadControl{progress, StopSignal::never()});
    std::vector<std::string> sorted;
    sorted.reserve(readSet.held.count());
    std::string buffer;
    for (std::size_t i = 0; i < readSet.held.count(); ++i) {
        sorted.emplace_back(readSet.held.read(i, buffer));
    }
    return sorted;
}
