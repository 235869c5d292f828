// The plan of a run: every decision on threads and memory, taken once, before any work starts,
// from what is asked, the CPUs the process may use and the limits it runs under. Each layer
// is handed its part through the settings it takes; none of them counts threads or carves the
// budget itself.
#ifndef RUN_PLAN_HPP
#define RUN_PLAN_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

#include "input/InputShape.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordFields.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/MemoryBudget.hpp"

// The stack of each of the tool's own threads, which go no deeper than a few calls, and the
// allocator's arenas, each of which beside the main heap reserves 64 MiB of address space
// (glibc's largest heap on 64 bits); two serve threads that allocate little on their hot paths.
constexpr std::size_t threadStackBytes = std::size_t(2) << 20;
constexpr int allocatorArenas = 2;

// The least budget a run that holds reads is given: below it the time grows far faster than the
// memory falls. On 2 x 2M reads of 150 bases, on 15 threads: 0.6 s at 64M, 0.8 s at 16M, 1 s at
// 8M, 2 s at 4M, 4 s at 1M, 17 s at 64K and more than 250 s at 16K (on one: 0.8, 0.9, 0.9, 1.1,
// 1.3, 5.3 and more than 250 s), and the peak hardly moves (72, 40, 26, 22, 18, 18 and 17 MB).
constexpr std::uint64_t leastUsefulBudget = std::uint64_t(8) << 20;

struct PlanInputs {
    std::optional<std::uint64_t> memory; // given; none: the default budget
    std::optional<int> threads;          // given; none: every CPU
    int cpus = 1;                        // that the process may run on
    MemoryLimits limits;                 // as they stand before any of the run's threads start
    std::uint64_t openFiles = std::uint64_t(1) << 20; // descriptors the process may have open
    bool digest = false;                              // nothing is sorted
    RecordFields fields;
    std::uint64_t inputFiles = 2; // of both inputs, each open from the start of the run
    std::uint64_t budgetFloor = leastUsefulBudget; // a budget given below it is raised to it
};

struct RunPlan {
    int threads = 1;         // that the run works with
    int decodingThreads = 0; // htslib's pool, shared by both inputs (none for one thread)
    // The address space that the run's threads and the allocator's arenas take beyond what the
    // process maps before they start, with a margin for the buffers beside the budget.
    std::uint64_t fixedCosts = 0;
    std::uint64_t budget = 0; // memory for the reads of both files
    // The budget given, where it was below the least and the run has the least instead.
    std::optional<std::uint64_t> raisedFrom;
    // What each of the two files, which load at once, is given: its half of the budget and its
    // share of the threads. The reference, the temp dir and the decoding pool are the caller's.
    LoadSettings file;
};

// The plan for the inputs. Where the fixed costs of the threads asked for leave a default
// budget too small to work in, the run has fewer threads, down to one; throws NotEnoughMemory,
// naming the tightest limit, where one thread does not fit either. A budget that was given is
// never refused here; one below the least is raised to it, unless the run holds no reads (a
// digest).
RunPlan planRun(const PlanInputs& inputs);

// What one file is given of a run on `threads` threads: its share of `memoryBytes` cut into
// pieces, with `openFiles` descriptors for the process. The reference, the temp dir and the
// decoding pool are the caller's.
LoadSettings planFile(std::uint64_t memoryBytes, RecordFields fields, int threads,
                      std::uint64_t openFiles);

// How a file of `shape` is read in a run whose files are given `run`: whether its text may be
// parsed in parts (plain text by the parts of its size, BGZF text once its block table is
// read), whether its compressed blocks are decoded on the pool, and the blocks it is read in.
FileReading planReading(const InputShape& shape, const InputSettings& run);

// Makes room for the window that the first frame of one of the file's inputs asks for (a zstd
// frame of `zstd --long`), taken from the memory that holds reads, and lets the decoder take it.
// False, changing nothing, where that would leave the reads less than half of that memory.
bool fitDecoderWindow(std::uint64_t window, LoadSettings& file);

// Makes room for a thread of each of the input's parsers to inflate and parse a large gzip
// member of `shape`, where the parsing memory holds fewer, taken from the memory that holds reads
// as far as that leaves them seven eighths of it.
void fitGzipThreads(const InputShape& shape, LoadSettings& file);

#endif
