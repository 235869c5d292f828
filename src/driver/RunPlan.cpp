#include "driver/RunPlan.hpp"

#include <algorithm>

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
// A digest holds no reads: its share only sizes the parsers of a plain file (a sixteenth of it,
// three parts of 2 MiB a parser, four with qualities), three parsers a file, so that a digest
// takes tens of megabytes whatever the machine.
constexpr std::uint64_t digestParsers = 3;

int taskThreadsOf(int threads) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker cannot see the scheduler hand a task to a worker (its library is not
    // built with the checker) and takes each task's first touch of what the spawning thread
    // wrote for a race; checking each of those costs more than the comparison itself. So each
    // task runs on the thread that starts it, and the checker sees all the tool's own threads
    // and htslib's, which hand work over through mutexes and atomics it can follow.
    (void)threads;
    return 1;
#else
    return threads;
#endif
}

// What each file is given of a run on `threads` threads, its memory aside.
void shareThreads(int threads, LoadSettings& file) {
    const bool several = threads > 1;
    // The two inputs load at once, each on half of the threads; parsing in parts, for which a
    // BGZF file needs its block table, is worth it from two parsers on.
    file.input.parsers = threads / 2;
    file.input.bgzfBlockTable = threads >= 4;
    file.input.decodingQueue = 2 * threads;
    // One thread faults fresh pages in about as fast as a load fills them, so with four threads
    // or more there are two for each block of held reads, and the load hardly ever waits.
    file.pagePopulationThreads = threads >= 4 ? 2 : several ? 1 : 0;
    file.spillReadsAhead = several;
    // A core in three compresses, so that the parsers keep theirs.
    file.blocksCompressing =
        std::clamp<std::size_t>(static_cast<std::size_t>(threads) / 3, 1, mostBlocksCompressing);
    file.runsDecodedAhead = several;
    // Held reads alone are gathered (on all cores) only when the walk asks for them, unless
    // there are more than two cores: on two, both files' gathering threads and the walk contend
    // for them, and each hand-over is a wait.
    file.walkAheadOfHeld = threads >= 3;
    file.walkAheadOfMerge = several;
}

// The threads that the run starts beside the task scheduler's, and what they and the arenas
// take of the address space.
std::uint64_t fixedCosts(const RunPlan& plan) {
    const LoadSettings& file = plan.file;
    const std::uint64_t pool = plan.decodingThreads > 1 ? plan.decodingThreads : 0;
    // Where the run has more than one thread: the runs of a merge decoded ahead (or, while
    // loading goes on, the held reads of a spill gathered ahead), the walk's, the parsers of a
    // file read in parts, and the threads that fault in the pages of its two blocks of held
    // reads.
    const std::uint64_t perFile =
        threadsOfEveryFile + (file.runsDecodedAhead
                                  ? runsReadAhead + 1 + 2 * file.pagePopulationThreads +
                                        static_cast<std::uint64_t>(file.input.parsers)
                                  : 0);
    const std::uint64_t workers = static_cast<std::uint64_t>(plan.taskThreads - 1);
    const std::uint64_t scheduler =
        schedulerMappings + workers * (workerStack + page) + (workers > 0 ? arenaReserve : 0);
    return (allocatorArenas - 1) * arenaReserve + (2 * perFile + pool) * (threadStackBytes + page) +
           bufferMargin + scheduler;
}

RunPlan planOn(int threads, const PlanInputs& inputs) {
    RunPlan plan;
    plan.threads = threads;
    plan.taskThreads = taskThreadsOf(threads);
    plan.decodingThreads = threads;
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

RunPlan planRun(const PlanInputs& inputs) {
    // More threads than the CPUs there are would only take turns on them.
    const int asked = std::max(1, std::min(inputs.threads.value_or(inputs.cpus), inputs.cpus));
    RunPlan plan = planOn(asked, inputs);
    while (plan.threads > 1 && defaultBudget(plan, inputs) < leastBudget) {
        plan = planOn(plan.threads - 1, inputs);
    }
    if (inputs.memory) {
        plan.budget = *inputs.memory;
    } else if (defaultBudget(plan, inputs) >= leastBudget) {
        plan.budget = defaultBudget(plan, inputs);
    } else {
        throw NotEnoughMemory(tightestMemoryLimit(inputs.limits, plan.fixedCosts));
    }
    // The two files load at once, each within half of the budget.
    plan.file.memoryBytes = plan.budget / 2;
    if (inputs.digest) {
        const std::uint64_t parserBytes = std::uint64_t(inputs.fields.qualities ? 8 : 6) * MiB;
        plan.file.memoryBytes = 16 * digestParsers * parserBytes;
    }
    return plan;
}
