#include "driver/RunPlan.hpp"

#include <algorithm>

#include "input/ParallelGzipText.hpp"
#include "input/ReadFileStream.hpp"
#include "input/SplitFastqReader.hpp"
#include "readset/HeldReads.hpp"
#include "readset/RunSizes.hpp"

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t page = 4096;
constexpr std::uint64_t arenaReserve = 64 * MiB;
// What buffers beside the budget take at most: the input's read-ahead blocks, the decompressors'
// windows and htslib's blocks.
constexpr std::uint64_t bufferMargin = 64 * MiB;
// A default budget below this would write a run for every few reads.
constexpr std::uint64_t leastBudget = 4 * MiB;
// The task scheduler's own mappings, and the stack of each worker it starts beside the main
// thread, which it sizes itself; a worker that allocates may bring the second arena.
constexpr std::uint64_t schedulerMappings = 10 * MiB;
constexpr std::uint64_t workerStack = 4 * MiB;
// The threads of each file that every run has: its load, its input (decoded on one thread, the
// compressed bytes read on another) and its spill.
constexpr std::uint64_t threadsOfEveryFile = 4;
// The most blocks of qualities compressed at once by a file's run writer: zstd takes them at
// about 200 MB/s a core, while a file's load holds about twice that each second.
constexpr std::size_t mostBlocksCompressing = 4;
// Threads that merge ranges of a file's runs at once, at most: beyond six, the walk that takes
// both files' merged reads is the limit, and each holds its ranges merged ahead in memory.
constexpr std::size_t mostMergeRangeThreads = 6;
// Decoded BAM blocks and CRAM containers in flight for one file, at most.
constexpr int mostBamBlocksAhead = 32;
constexpr int mostCramContainersAhead = 4;
// The parts of a FASTQ file parsed in parts: a sixteenth of the text within these bounds, and
// from this many parts on.
constexpr std::uint64_t leastPartBytes = 256 * 1024;
constexpr std::uint64_t mostPartBytes = 2 * MiB;
constexpr std::uint64_t leastParts = 4;
// A part's parser holds the reads of a whole part and one batch more, so that it can finish its
// part and begin its next while the parts before are handed on; with its reader's batch, the
// batch being handed on and its read block, it takes up to about three parts' bytes. With their
// qualities, a part's reads take nearly all of its bytes, and each batch twice as many.
constexpr std::uint64_t partsPerParser = 3;
constexpr std::uint64_t partsPerParserWithQualities = 4;
// Memory of a load that is not reads: the read-ahead blocks (of text, and of compressed bytes)
// and the parser's batches.
constexpr std::uint64_t inputMemory = 8 * MiB;
// Beyond this, more parsers of one file gain nothing: the loader takes their reads one at a time.
constexpr std::uint64_t mostParsingMemory = 64 * MiB;
// The blocks that runs are written in and read back by: a 256th of the file's share, within
// these bounds.
constexpr std::uint64_t leastRunBlock = 4096;
constexpr std::uint64_t mostRunBlock = MiB;
// What a run takes in a merge, in blocks: the one being decoded, and the three batches of a
// read-ahead.
constexpr std::uint64_t blocksPerMergedRun = 5;
// The least memory of a file's share at which the runs of a merge may each be decoded on a
// thread of their own, with a read-ahead's batches beside them; below it each run is decoded
// where it is merged. The thread checks lower it, so that their small runs reach those threads.
#ifdef CANONICAL_COMPARE_RUN_THREADS_MEMORY
constexpr std::uint64_t memoryForRunThreads = CANONICAL_COMPARE_RUN_THREADS_MEMORY;
#else
constexpr std::uint64_t memoryForRunThreads = 256 * MiB;
#endif
// The batches of the final walk, in blocks: each batch of held reads is gathered on all cores,
// and fewer, larger ones spend less on starting and ending the gathering.
constexpr std::uint64_t walkBatchBlocks = 4;
// Halves smaller than this are not worth a thread of their own.
constexpr std::uint64_t leastHalf = 4 * MiB;
// Descriptors kept for the inputs, the standard streams and the listing, and the most runs of
// a file open or merged at once.
constexpr std::uint64_t descriptorsKept = 16;
constexpr std::uint64_t mostOpenRuns = 1 << 16;
constexpr std::uint64_t mostFanIn = 4096;
// A digest holds no reads: its share only sizes the parsers of a plain file (a sixteenth of it,
// three parts of 2 MiB a parser, four with qualities), three parsers a file, so that a digest
// takes tens of megabytes whatever the machine.
constexpr std::uint64_t digestParsers = 3;

// What a thread of a gzip member holds: its chunk's symbols, two bytes each of a text some 3.5
// times its compressed bytes (FASTQ at gzip -6), and the reads it has parsed, up to a chunk's
// text, waiting to be handed on, with the parser's buffers: measured, about 13 chunks' compressed
// bytes (2 x 20M under --memory 1G, seven threads a file against three: 43 MiB more at peak with
// 62 MiB fewer held reads).
constexpr std::uint64_t gzipThreadMemory = 13 * gzipChunkBytes;
constexpr int leastGzipMemberThreads = 4;

// What each file is given of a run on `threads` threads, its memory aside.
void shareThreads(int threads, LoadSettings& file) {
    const bool several = threads > 1;
    // The two inputs load at once, each on half of the threads; parsing in parts, for which a
    // BGZF file needs its block table, is worth it from two parsers on.
    file.input.parsers = threads / 2;
    file.input.decodingQueue = 2 * threads;
    // A BAM block in flight holds 64 KiB in and 64 KiB out, so that this many stay within the
    // memory set aside for the input; a CRAM container decodes to thousands of records at once,
    // and a few ahead keep the threads busy.
    file.input.bamQueue = std::min(2 * threads, mostBamBlocksAhead);
    file.input.cramQueue = std::min(2 * threads, mostCramContainersAhead);
    // One thread faults fresh pages in about as fast as a load fills them, so with four threads
    // or more there are two for each block of held reads, and the load hardly ever waits.
    file.pagePopulationThreads = threads >= 4 ? mostPagePopulationThreads : several ? 1 : 0;
    file.sizes.spillReadsAhead = several;
    // A core in three compresses, so that the parsers keep theirs.
    file.sizes.blocksCompressing =
        std::clamp<std::size_t>(static_cast<std::size_t>(threads) / 3, 1, mostBlocksCompressing);
    file.runsDecodedAhead = several;
    // Held reads alone are gathered (on all cores) only when the walk asks for them, unless
    // there are more than two cores: on two, both files' gathering threads and the walk contend
    // for them, and each hand-over is a wait.
    file.walkAheadOfHeld = threads >= 3;
    file.walkAheadOfMerge = several;
    // The final merge of runs in ranges, on a third of the threads for each file, where that is
    // two or more (2 x 20M under --memory 1G, 15 cores: the walk 0.9 s on a fourth, 0.65 s on a
    // third, 0.55 s on a half, beside 1.1 s merged on one thread); with fewer, the merge on one
    // thread fed by a thread for each run is faster.
    file.mergeRangeThreads =
        std::min<std::size_t>(mostMergeRangeThreads, static_cast<std::size_t>(threads) / 3);
}

// The pieces of a file's share: what the input, the parsers and the run writer take is set
// aside from a budget large enough to matter beside it, and the rest holds reads.
void cutShare(std::uint64_t memoryBytes, std::uint64_t openFiles, LoadSettings& file) {
    RunSizes& sizes = file.sizes;
    sizes.blockBytes =
        static_cast<std::size_t>(std::clamp(memoryBytes / 256, leastRunBlock, mostRunBlock));
    const std::uint64_t block = sizes.blockBytes;
    file.input.parsingMemory = std::min(mostParsingMemory, memoryBytes / 16);
    // Names and tags, like qualities, are copied beside the bases of a part's reads.
    const RecordFields fields = file.input.fields;
    const bool besideBases = fields.qualities || fields.annotated();
    file.input.parts = PartSizes{leastPartBytes, mostPartBytes, leastParts,
                                 besideBases ? partsPerParserWithQualities : partsPerParser};
    // The table of a BGZF file's blocks leaves at least half of it to the parsers.
    file.input.bgzfTableBytes = file.input.parsingMemory / 2;
    file.input.gzipMemory = file.input.parsingMemory;
    // A block being compressed holds its reads, its qualities and annotations raw and as
    // stored, and the compressor's tables: about two blocks. Gathering held reads ahead holds two
    // batches of a block and their reads' ends: under three.
    const std::uint64_t writing = 2 * block +
                                  (besideBases ? 2 * block * sizes.blocksCompressing : 0) +
                                  (sizes.spillReadsAhead ? 3 * block : 0);
    const std::uint64_t reserved =
        std::min(inputMemory, memoryBytes / 4) + file.input.parsingMemory + writing;
    sizes.heldLimit = memoryBytes > reserved ? memoryBytes - reserved : 0;
    sizes.mergedRunBytes = blocksPerMergedRun * block;
    const bool runThreadsFit = memoryBytes >= memoryForRunThreads;
    sizes.longReadBuffers = runThreadsFit ? 5 : 2;
    file.runsDecodedAhead = file.runsDecodedAhead && runThreadsFit;
    sizes.walkBatchBytes = static_cast<std::size_t>(walkBatchBlocks * block);
    sizes.leastHalfBytes = leastHalf;
    // The descriptors left beside the inputs, standard streams and listing are shared by the
    // two files; a merge needs one more for the run it writes.
    const std::uint64_t perFile =
        std::max<std::uint64_t>(3, (openFiles - std::min(openFiles, descriptorsKept)) / 2);
    sizes.openRuns = static_cast<std::size_t>(std::min(perFile - 1, mostOpenRuns));
    // Runs merged at once, as many as their buffers fit into the file's share.
    const std::uint64_t byMemory = memoryBytes / sizes.mergedRunBytes;
    sizes.fanIn = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, std::min<std::uint64_t>({byMemory, sizes.openRuns, mostFanIn})));
}

// The threads that the run starts beside the task scheduler's, and what they and the arenas
// take of the address space.
std::uint64_t fixedCosts(const RunPlan& plan) {
    const LoadSettings& file = plan.file;
    const auto pool = static_cast<std::uint64_t>(plan.decodingThreads);
    // Where the run has more than one thread: the runs of a merge decoded ahead (or, while
    // loading goes on, the held reads of a spill gathered ahead), the walk's, the parsers of a
    // file read in parts, and the threads that fault in the pages of its two blocks of held
    // reads.
    const std::uint64_t perFile =
        threadsOfEveryFile + (plan.threads > 1
                                  ? runsReadAhead + 1 + 2 * file.pagePopulationThreads +
                                        static_cast<std::uint64_t>(file.input.parsers)
                                  : 0);
    const std::uint64_t workers = static_cast<std::uint64_t>(plan.threads - 1);
    const std::uint64_t scheduler =
        schedulerMappings + workers * (workerStack + page) + (workers > 0 ? arenaReserve : 0);
    return (allocatorArenas - 1) * arenaReserve + (2 * perFile + pool) * (threadStackBytes + page) +
           bufferMargin + scheduler;
}

RunPlan planOn(int threads, const PlanInputs& inputs) {
    RunPlan plan;
    plan.threads = threads;
    plan.decodingThreads = threads > 1 ? threads : 0;
    plan.file.input.fields = inputs.fields;
    shareThreads(threads, plan.file);
    plan.fixedCosts = fixedCosts(plan);
    return plan;
}

// Half of what the tightest limit leaves beside the plan's fixed costs.
std::uint64_t defaultBudget(const RunPlan& plan, const PlanInputs& inputs) {
    return tightestMemoryLimit(inputs.limits, plan.fixedCosts).available / 2;
}

} // namespace

LoadSettings planFile(std::uint64_t memoryBytes, RecordFields fields, int threads,
                      std::uint64_t openFiles) {
    LoadSettings file;
    file.input.fields = fields;
    shareThreads(threads, file);
    file.memoryBytes = memoryBytes;
    cutShare(memoryBytes, openFiles, file);
    return file;
}

RunPlan planRun(const PlanInputs& inputs) {
    // More threads than the CPUs there are would only take turns on them.
    const int asked = std::max(1, std::min(inputs.threads.value_or(inputs.cpus), inputs.cpus));
    RunPlan plan = planOn(asked, inputs);
    while (plan.threads > 1 && defaultBudget(plan, inputs) < leastBudget) {
        plan = planOn(plan.threads - 1, inputs);
    }
    if (inputs.memory) {
        plan.budget = *inputs.memory;
        if (plan.budget < inputs.budgetFloor && !inputs.digest) {
            plan.raisedFrom = plan.budget;
            plan.budget = inputs.budgetFloor;
        }
    } else if (defaultBudget(plan, inputs) >= leastBudget) {
        plan.budget = defaultBudget(plan, inputs);
    } else {
        throw NotEnoughMemory(tightestMemoryLimit(inputs.limits, plan.fixedCosts));
    }
    // The two inputs load at once, each within half of the budget; the files of one load in
    // turn, each within all of it.
    std::uint64_t share = plan.budget / 2;
    if (inputs.digest) {
        const bool besideBases = inputs.fields.qualities || inputs.fields.annotated();
        const std::uint64_t parserBytes = std::uint64_t(besideBases ? 8 : 6) * MiB;
        share = 16 * digestParsers * parserBytes;
    }
    // Descriptors are kept for two inputs; the files of inputs of several are open throughout.
    const std::uint64_t beyondTwo =
        inputs.inputFiles - std::min<std::uint64_t>(inputs.inputFiles, 2);
    plan.file = planFile(share, inputs.fields, plan.threads,
                         inputs.openFiles - std::min(inputs.openFiles, beyondTwo));
    if (inputs.digest) {
        // Where a gzip member's inflating is the limit, every thread of a file's share inflates.
        InputSettings& input = plan.file.input;
        input.gzipMemory = std::max(input.gzipMemory,
                                    static_cast<std::uint64_t>(input.parsers) * gzipThreadMemory);
    }
    return plan;
}

bool fitDecoderWindow(std::uint64_t window, LoadSettings& file) {
    // The input's own memory holds a small window, as zstd's levels up to 19 ask for.
    if (window <= inputMemory) {
        return true;
    }
    std::uint64_t& held = file.sizes.heldLimit;
    if (window > held / 2) {
        return false;
    }
    held -= window;
    file.input.decoderWindowBytes = std::max(file.input.decoderWindowBytes, window);
    return true;
}

void fitGzipThreads(const InputShape& shape, LoadSettings& file) {
    if (!shape.bytes || *shape.bytes < leastParallelGzipBytes ||
        shape.compression != InputCompression::other || shape.format != InputFormat::text) {
        return;
    }
    InputSettings& input = file.input;
    const std::uint64_t wanted = static_cast<std::uint64_t>(input.parsers) * gzipThreadMemory;
    if (wanted <= input.gzipMemory) {
        return;
    }
    // Under a budget the parsing memory holds a few of them, and each parses what it inflates:
    // a member inflated on three threads of seven was slower than it was when one more thread
    // parsed the text.
    std::uint64_t& held = file.sizes.heldLimit;
    const std::uint64_t more = std::min(wanted - input.gzipMemory, held / 8);
    held -= more;
    input.gzipMemory += more;
}

FileReading planReading(const InputShape& shape, const InputSettings& run) {
    FileReading reading;
    // Only text of a known size can be cut into parts, and SAM's lines are no four-line records.
    const bool mayBeSplit = shape.bytes && shape.format == InputFormat::text;
    reading.bgzfBlockTable =
        mayBeSplit && shape.compression == InputCompression::bgzf && run.parsers >= 2;
    if (mayBeSplit && shape.compression == InputCompression::none) {
        reading.parts = filePartsPlan(*shape.bytes, run);
    }
    // The decoding threads read the file themselves, in a wait that no stop request ends: a
    // pipe's BGZF is inflated as gzip members where it is read, and a stop ends the wait.
    reading.blockDecoding = shape.bytes.has_value();
    // A file's share of the threads inflates its gzip member in chunks where it is large enough;
    // on two cores it has one, and inflates as one stream as before.
    const bool largeGzip = shape.bytes && *shape.bytes >= leastParallelGzipBytes &&
                           shape.compression == InputCompression::other;
    // Its threads take the parsing memory that the parts of a plain file would: they are counted
    // in the budget as those are (a digest's are beside it).
    const auto byMemory =
        static_cast<int>(std::min<std::uint64_t>(run.gzipMemory / gzipThreadMemory, 1024));
    const int gzipThreads = std::min(run.parsers, byMemory);
    // Each of its threads parses what it inflates: on three, a member took longer than inflated
    // and parsed as one stream (2 x 20M under --memory 512M: 10.1 s against 8.3 s).
    reading.gzipMemberThreads =
        largeGzip && gzipThreads >= leastGzipMemberThreads ? gzipThreads : 0;
    reading.readBlockBytes = readBlockBytes(shape.bytes.value_or(UINT64_MAX),
                                            shape.compression != InputCompression::none);
    return reading;
}
