// The run plan: the threads and memory that each decision gets from what is asked and the limits
// the process runs under.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "driver/RunPlan.hpp"
#include "input/ParallelGzipText.hpp"

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

const std::string addressSpaceName = "the address-space limit (ulimit -v) of 300 MiB";

// No limit but an address-space limit that leaves `headroom` beside what is mapped.
MemoryLimits addressSpaceLeaving(std::uint64_t headroom) {
    return MemoryLimits{MemoryLimit{unlimited, "the memory available"},
                        MemoryLimit{headroom, addressSpaceName}, MemoryLimit{unlimited, ""}};
}

PlanInputs onCpus(int cpus, std::optional<int> threads = std::nullopt) {
    PlanInputs inputs;
    inputs.memory = 1024 * MiB;
    inputs.threads = threads;
    inputs.cpus = cpus;
    inputs.limits = addressSpaceLeaving(unlimited);
    return inputs;
}

TEST(RunPlan, EachDecisionFollowsTheThreadsOfTheRun) {
    struct Case {
        int threads;
        int parsers;
        int decodingQueue;
        int bamQueue;
        int cramQueue;
        int pagePopulation;
        bool spillAhead;
        std::size_t blocksCompressing;
        bool runsDecodedAhead;
        bool walkAheadOfHeld;
        bool walkAheadOfMerge;
    };
    const Case cases[] = {
        {1, 0, 2, 2, 2, 0, false, 1, false, false, false},
        {2, 1, 4, 4, 4, 1, true, 1, true, false, true},
        {3, 1, 6, 6, 4, 1, true, 1, true, true, true},
        {4, 2, 8, 8, 4, 2, true, 1, true, true, true},
        {6, 3, 12, 12, 4, 2, true, 2, true, true, true},
        {12, 6, 24, 24, 4, 2, true, 4, true, true, true},
        {64, 32, 128, 32, 4, 2, true, 4, true, true, true},
    };
    for (const Case& c : cases) {
        const RunPlan plan = planRun(onCpus(c.threads));
        const LoadSettings& file = plan.file;
        EXPECT_EQ(plan.threads, c.threads);
        EXPECT_EQ(plan.decodingThreads, c.threads > 1 ? c.threads : 0);
        EXPECT_EQ(file.input.parsers, c.parsers) << c.threads << " threads";
        EXPECT_EQ(file.input.decodingQueue, c.decodingQueue) << c.threads << " threads";
        EXPECT_EQ(file.input.bamQueue, c.bamQueue) << c.threads << " threads";
        EXPECT_EQ(file.input.cramQueue, c.cramQueue) << c.threads << " threads";
        EXPECT_EQ(file.pagePopulationThreads, c.pagePopulation) << c.threads << " threads";
        EXPECT_EQ(file.sizes.spillReadsAhead, c.spillAhead) << c.threads << " threads";
        EXPECT_EQ(file.sizes.blocksCompressing, c.blocksCompressing) << c.threads << " threads";
        EXPECT_EQ(file.runsDecodedAhead, c.runsDecodedAhead) << c.threads << " threads";
        EXPECT_EQ(file.walkAheadOfHeld, c.walkAheadOfHeld) << c.threads << " threads";
        EXPECT_EQ(file.walkAheadOfMerge, c.walkAheadOfMerge) << c.threads << " threads";
    }
}

// A file's share is cut into the blocks of its runs, the parsers' memory and the held reads,
// and merges as wide as the share and the descriptors allow.
TEST(RunPlan, EachFilesShareIsCutIntoItsPieces) {
    struct Case {
        std::uint64_t share;
        int threads;
        bool qualities;
        std::uint64_t openFiles;
        std::size_t blockBytes;
        std::uint64_t parsingMemory;
        std::uint64_t heldLimit;
        std::size_t fanIn;
        std::size_t openRuns;
        std::uint64_t longReadBuffers;
        bool runsDecodedAhead;
    };
    const std::uint64_t KiB = 1024;
    const Case cases[] = {
        {0, 1, false, 1024, 4096, 0, 0, 2, 503, 2, false},
        {64 * MiB, 1, false, 1024, 256 * KiB, 4 * MiB, 64 * MiB - 12 * MiB - 512 * KiB, 51, 503, 2,
         false},
        {128 * MiB, 8, false, 1024, 512 * KiB, 8 * MiB, 128 * MiB - 18 * MiB - 512 * KiB, 51, 503,
         2, false},
        {512 * MiB, 8, true, 1024, MiB, 32 * MiB, 512 * MiB - 49 * MiB, 102, 503, 5, true},
        {8192 * MiB, 4, false, 40, MiB, 64 * MiB, 8192 * MiB - 77 * MiB, 11, 11, 5, true},
        {unlimited, 1, false, 1 << 20, MiB, 64 * MiB, unlimited - 74 * MiB, 4096, 1 << 16, 5,
         false},
    };
    for (const Case& c : cases) {
        RecordFields fields;
        fields.qualities = c.qualities;
        const LoadSettings file = planFile(c.share, fields, c.threads, c.openFiles);
        const RunSizes& sizes = file.sizes;
        EXPECT_EQ(file.memoryBytes, c.share);
        EXPECT_EQ(sizes.blockBytes, c.blockBytes) << c.share;
        EXPECT_EQ(file.input.parsingMemory, c.parsingMemory) << c.share;
        EXPECT_EQ(file.input.bgzfTableBytes, c.parsingMemory / 2) << c.share;
        EXPECT_EQ(sizes.heldLimit, c.heldLimit) << c.share;
        EXPECT_EQ(sizes.fanIn, c.fanIn) << c.share;
        EXPECT_EQ(sizes.openRuns, c.openRuns) << c.share;
        EXPECT_EQ(sizes.mergedRunBytes, 5 * c.blockBytes) << c.share;
        EXPECT_EQ(sizes.longReadBuffers, c.longReadBuffers) << c.share;
        EXPECT_EQ(sizes.walkBatchBytes, 4 * c.blockBytes) << c.share;
        EXPECT_EQ(file.runsDecodedAhead, c.runsDecodedAhead) << c.share;
        // With their qualities, a part's reads take nearly all of its bytes, and each batch
        // twice as many.
        EXPECT_EQ(file.input.parts.partsPerParser, c.qualities ? 4u : 3u) << c.share;
    }
}

// Names, read groups and tags are held and written beside the bases as qualities are: a file
// of annotated records sets aside for its parsers and its run writer what one of records with
// qualities does, and the held reads get the rest.
TEST(RunPlan, AnnotatedRecordsAreSetAsideForAsQualitiesAre) {
    RecordFields qualities;
    qualities.qualities = true;
    RecordFields names;
    names.names = true;
    RecordFields tags;
    tags.tags[0] = {'B', 'C'};
    tags.tagCount = 1;
    RecordFields readGroups;
    readGroups.readGroups = true;
    for (const std::uint64_t share : {64 * MiB, 512 * MiB, 8192 * MiB}) {
        const LoadSettings withQualities = planFile(share, qualities, 8, 1024);
        EXPECT_LT(withQualities.sizes.heldLimit,
                  planFile(share, RecordFields(), 8, 1024).sizes.heldLimit);
        for (const RecordFields& fields : {names, tags, readGroups}) {
            const LoadSettings file = planFile(share, fields, 8, 1024);
            EXPECT_EQ(file.sizes.heldLimit, withQualities.sizes.heldLimit) << share;
            EXPECT_EQ(file.input.parts.partsPerParser, 4u) << share;
        }
    }
}

TEST(RunPlan, TheThreadsAreTheCpusUnlessFewerAreAsked) {
    struct Case {
        int cpus;
        std::optional<int> asked;
        int threads;
    };
    const Case cases[] = {
        {1, std::nullopt, 1}, {8, std::nullopt, 8}, {8, 3, 3}, {8, 8, 8}, {4, 16, 4}, {8, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(planRun(onCpus(c.cpus, c.asked)).threads, c.threads)
            << c.cpus << " cpus, " << c.asked.value_or(0) << " asked";
    }
}

// Each thread the run starts takes a stack, and the first worker of the task scheduler brings
// an arena: the fixed costs grow with every thread.
TEST(RunPlan, TheFixedCostsGrowWithTheThreads) {
    std::uint64_t before = 0;
    for (int threads = 1; threads <= 32; ++threads) {
        const RunPlan plan = planRun(onCpus(threads));
        EXPECT_GT(plan.fixedCosts, before + threadStackBytes) << threads << " threads";
        before = plan.fixedCosts;
    }
}

// A budget given below the floor is raised to it, one at the floor or above is kept, and a
// digest, which holds no reads, keeps whatever it is given.
TEST(RunPlan, EachFileHasHalfOfTheBudgetAndADigestOnlyItsParsers) {
    struct Case {
        std::optional<std::uint64_t> memory;
        bool digest;
        bool qualities;
        std::uint64_t budget;
        std::uint64_t perFile;
        std::optional<std::uint64_t> raisedFrom;
        std::uint64_t floor = leastUsefulBudget;
    };
    const std::uint64_t defaultBudget = 1000 * MiB; // of 2000 MiB beside the fixed costs
    const Case cases[] = {
        {1024 * MiB, false, false, 1024 * MiB, 512 * MiB, std::nullopt},
        {1, false, false, 8 * MiB, 4 * MiB, 1},
        {8 * MiB - 1, false, true, 8 * MiB, 4 * MiB, 8 * MiB - 1},
        {8 * MiB, false, false, 8 * MiB, 4 * MiB, std::nullopt},
        {1, false, false, 1, 0, std::nullopt, 1},
        {1024, false, false, 64 * 1024, 32 * 1024, 1024, 64 * 1024},
        {std::nullopt, false, true, defaultBudget, defaultBudget / 2, std::nullopt},
        {std::nullopt, true, false, defaultBudget, 288 * MiB, std::nullopt},
        {std::nullopt, true, true, defaultBudget, 384 * MiB, std::nullopt},
        {64 * MiB, true, false, 64 * MiB, 288 * MiB, std::nullopt},
        {1, true, false, 1, 288 * MiB, std::nullopt},
    };
    for (const Case& c : cases) {
        PlanInputs inputs = onCpus(4);
        inputs.memory = c.memory;
        inputs.digest = c.digest;
        inputs.fields.qualities = c.qualities;
        inputs.budgetFloor = c.floor;
        inputs.limits = addressSpaceLeaving(planRun(inputs).fixedCosts + 2000 * MiB);
        const RunPlan plan = planRun(inputs);
        const std::uint64_t given = c.memory.value_or(0);
        EXPECT_EQ(plan.threads, 4);
        EXPECT_EQ(plan.budget, c.budget) << given;
        EXPECT_EQ(plan.file.memoryBytes, c.perFile) << given;
        EXPECT_EQ(plan.file.input.fields.qualities, c.qualities);
        EXPECT_EQ(plan.raisedFrom, c.raisedFrom) << given;
    }
}

// The threads are fitted to a tight limit: the most whose fixed costs leave a budget of at
// least 4 MiB, down to one; only where one thread does not fit is the run refused, naming the
// limit, and a budget that was given is never refused.
TEST(RunPlan, ATightLimitLowersTheThreadsBeforeTheRunIsRefused) {
    const std::uint64_t one = planRun(onCpus(1)).fixedCosts;
    const std::uint64_t three = planRun(onCpus(3)).fixedCosts;
    const std::uint64_t eight = planRun(onCpus(8)).fixedCosts;
    struct Case {
        std::uint64_t headroom;
        std::optional<std::uint64_t> memory;
        int threads; // 0: refused
        std::uint64_t budget;
    };
    const Case cases[] = {
        {eight + 8 * MiB, std::nullopt, 8, 4 * MiB},
        {eight + 8 * MiB - 1, std::nullopt, 7, 0},
        {three + 8 * MiB, std::nullopt, 3, 4 * MiB},
        {eight + 100 * MiB, std::nullopt, 8, 50 * MiB},
        {one + 8 * MiB, std::nullopt, 1, 4 * MiB},
        {one + 8 * MiB - 2, std::nullopt, 0, 0},
        {one / 2, std::nullopt, 0, 0},
        {one / 2, 64 * MiB, 1, 64 * MiB},
        {eight + 8 * MiB, 64 * MiB, 8, 64 * MiB},
    };
    for (const Case& c : cases) {
        PlanInputs inputs = onCpus(8);
        inputs.memory = c.memory;
        inputs.limits = addressSpaceLeaving(c.headroom);
        if (c.threads == 0) {
            try {
                planRun(inputs);
                ADD_FAILURE() << c.headroom << " bytes of headroom were not refused";
            } catch (const NotEnoughMemory& refused) {
                EXPECT_EQ(std::string(refused.what()), "not enough memory: " + addressSpaceName);
            }
            continue;
        }
        const RunPlan plan = planRun(inputs);
        EXPECT_EQ(plan.threads, c.threads) << c.headroom << " bytes of headroom";
        if (c.budget != 0) {
            EXPECT_EQ(plan.budget, c.budget) << c.headroom << " bytes of headroom";
        }
        EXPECT_GE(plan.budget, 4 * MiB);
    }
}

// The memory that the machine or a group shares is no address space: the fixed costs do not
// come off it, and a tight one is what the run is refused by.
TEST(RunPlan, TheSharedLimitIsTakenAsItStands) {
    PlanInputs inputs = onCpus(8);
    inputs.memory.reset();
    inputs.limits.shared = MemoryLimit{100 * MiB, "the memory available (100 MiB)"};
    const RunPlan plan = planRun(inputs);
    EXPECT_EQ(plan.threads, 8);
    EXPECT_EQ(plan.budget, 50 * MiB);
    inputs.limits.shared.available = 7 * MiB;
    try {
        planRun(inputs);
        ADD_FAILURE() << "7 MiB were not refused";
    } catch (const NotEnoughMemory& refused) {
        EXPECT_EQ(std::string(refused.what()), "not enough memory: the memory available (100 MiB)");
    }
}

// How each file is read follows from what it is: only text of a known size is cut into parts
// (plain text by its size and the parsers' memory, BGZF once its block table is read), only a
// regular file's blocks are decoded ahead, and a small file is read in blocks no larger than
// its text needs.
TEST(RunPlan, EachFileIsReadAsItsShapeAllows) {
    constexpr std::uint64_t KiB = 1024;
    const std::optional<std::uint64_t> pipe;
    const InputCompression none = InputCompression::none;
    const InputCompression bgzf = InputCompression::bgzf;
    const InputCompression other = InputCompression::other;
    struct Case {
        const char* what;
        int threads;
        std::uint64_t memory;
        InputShape shape;
        int parsers;
        std::uint64_t partBytes; // where there are parsers
        bool bgzfBlockTable;
        bool blockDecoding;
        std::size_t readBlockBytes;
    };
    const Case cases[] = {
        {"plain file",
         8,
         1024 * MiB,
         {InputFormat::text, none, 100 * MiB},
         4,
         2 * MiB,
         false,
         true,
         MiB},
        {"plain file, little memory",
         8,
         64 * MiB,
         {InputFormat::text, none, 100 * MiB},
         0,
         0,
         false,
         true,
         MiB},
        {"plain file, 3 threads",
         3,
         1024 * MiB,
         {InputFormat::text, none, 100 * MiB},
         0,
         0,
         false,
         true,
         MiB},
        {"plain file of four parts",
         8,
         1024 * MiB,
         {InputFormat::text, none, 768 * KiB + 1},
         4,
         256 * KiB,
         false,
         true,
         768 * KiB + 1},
        {"plain file of three parts",
         8,
         1024 * MiB,
         {InputFormat::text, none, 768 * KiB},
         0,
         0,
         false,
         true,
         768 * KiB},
        {"tiny file", 8, 1024 * MiB, {InputFormat::text, none, 1000}, 0, 0, false, true, 64 * KiB},
        {"digest file", 8, 1024 * MiB, {InputFormat::text, none, 300}, 0, 0, false, true, 64 * KiB},
        {"plain pipe", 8, 1024 * MiB, {InputFormat::text, none, pipe}, 0, 0, false, false, MiB},
        {"SAM file", 8, 1024 * MiB, {InputFormat::sam, none, 100 * MiB}, 0, 0, false, true, MiB},
        {"gzip file", 8, 1024 * MiB, {InputFormat::text, other, 100 * MiB}, 0, 0, false, true, MiB},
        {"small gzip file",
         8,
         1024 * MiB,
         {InputFormat::text, other, 10 * KiB},
         0,
         0,
         false,
         true,
         160 * KiB},
        {"gzip pipe", 8, 1024 * MiB, {InputFormat::text, other, pipe}, 0, 0, false, false, MiB},
        {"BGZF file", 8, 1024 * MiB, {InputFormat::text, bgzf, 100 * MiB}, 0, 0, true, true, MiB},
        {"BGZF file, 4 threads",
         4,
         1024 * MiB,
         {InputFormat::text, bgzf, 100 * MiB},
         0,
         0,
         true,
         true,
         MiB},
        {"BGZF file, 3 threads",
         3,
         1024 * MiB,
         {InputFormat::text, bgzf, 100 * MiB},
         0,
         0,
         false,
         true,
         MiB},
        {"BGZF pipe", 8, 1024 * MiB, {InputFormat::text, bgzf, pipe}, 0, 0, false, false, MiB},
        {"BAM file", 8, 1024 * MiB, {InputFormat::bam, bgzf, 100 * MiB}, 0, 0, false, true, MiB},
        {"CRAM file", 8, 1024 * MiB, {InputFormat::cram, other, 100 * MiB}, 0, 0, false, true, MiB},
    };
    for (const Case& c : cases) {
        PlanInputs inputs = onCpus(c.threads);
        inputs.memory = c.memory;
        const FileReading reading = planReading(c.shape, planRun(inputs).file.input);
        EXPECT_EQ(reading.parts.parsers, c.parsers) << c.what;
        if (c.parsers >= 2) {
            EXPECT_EQ(reading.parts.partBytes, c.partBytes) << c.what;
        }
        EXPECT_EQ(reading.bgzfBlockTable, c.bgzfBlockTable) << c.what;
        EXPECT_EQ(reading.blockDecoding, c.blockDecoding) << c.what;
        EXPECT_EQ(reading.readBlockBytes, c.readBlockBytes) << c.what;
    }
}

// The descriptors beyond what is kept for two inputs, the standard streams and the listing are
// shared by the two loads, less the files of inputs of several, each open throughout the run.
TEST(RunPlan, TheFilesOfInputsOfSeveralTakeTheirDescriptors) {
    struct Case {
        std::uint64_t inputFiles;
        std::size_t openRuns; // of each load
    };
    const Case cases[] = {{2, 41}, {3, 40}, {4, 40}, {22, 31}, {200, 2}};
    for (const Case& c : cases) {
        PlanInputs inputs = onCpus(4);
        inputs.openFiles = 100;
        inputs.inputFiles = c.inputFiles;
        EXPECT_EQ(planRun(inputs).file.sizes.openRuns, c.openRuns) << c.inputFiles;
    }
}

} // namespace

namespace {

// A large regular gzip file is inflated in chunks on the file's share of the threads; a pipe, a
// small file, another compression and a run of two cores (one thread a file) stay one stream.
// Its chunks in flight take the file's parsing memory, so that a budget holds them.
TEST(RunPlan, inflatesOnlyLargeRegularGzipFilesInChunks) {
    const InputCompression other = InputCompression::other;
    const std::optional<std::uint64_t> pipe;
    const std::uint64_t large = 16 * 1024 * MiB;
    struct Case {
        const char* what;
        int threads;
        std::uint64_t memory;
        InputShape shape;
        int memberThreads;
    };
    const std::vector<Case> cases = {
        {"gzip file, 8 threads", 8, large, {InputFormat::text, other, 100 * MiB}, 4},
        {"gzip file, 15 threads", 15, large, {InputFormat::text, other, 100 * MiB}, 7},
        {"gzip file, 15 threads, 1 GiB", 15, 1024 * MiB, {InputFormat::text, other, 100 * MiB}, 6},
        {"gzip file, 15 threads, 256 MiB", 15, 256 * MiB, {InputFormat::text, other, 100 * MiB}, 0},
        {"gzip file, 2 threads", 2, large, {InputFormat::text, other, 100 * MiB}, 0},
        {"gzip file, 3 threads", 3, large, {InputFormat::text, other, 100 * MiB}, 0},
        {"small gzip file", 8, large, {InputFormat::text, other, leastParallelGzipBytes - 1}, 0},
        {"gzip pipe", 8, large, {InputFormat::text, other, pipe}, 0},
        {"plain file", 8, large, {InputFormat::text, InputCompression::none, 100 * MiB}, 0},
        {"BGZF file", 8, large, {InputFormat::text, InputCompression::bgzf, 100 * MiB}, 0},
    };
    for (const Case& c : cases) {
        PlanInputs inputs = onCpus(c.threads);
        inputs.memory = c.memory;
        LoadSettings file = planRun(inputs).file;
        const std::uint64_t held = file.sizes.heldLimit;
        fitGzipThreads(c.shape, file);
        const FileReading reading = planReading(c.shape, file.input);
        EXPECT_EQ(reading.gzipMemberThreads, c.memberThreads) << c.what;
        // What the threads take beyond the parsing memory comes out of the held reads'.
        EXPECT_EQ(held - file.sizes.heldLimit,
                  file.input.gzipMemory - planRun(inputs).file.input.gzipMemory)
            << c.what;
        EXPECT_GE(file.sizes.heldLimit, held / 8 * 7) << c.what;
    }
    // A digest holds no reads, whatever its budget: every thread of a file's share inflates.
    for (const std::uint64_t memory : {large, 64 * MiB}) {
        PlanInputs inputs = onCpus(15);
        inputs.memory = memory;
        inputs.digest = true;
        const InputShape shape{InputFormat::text, other, 100 * MiB};
        EXPECT_EQ(planReading(shape, planRun(inputs).file.input).gzipMemberThreads, 7) << memory;
    }
}

} // namespace
