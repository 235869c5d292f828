// Two sorted sets of held reads compared one for one where they are held, on all cores: how far
// they agree. Gathering the reads into batches first would cost a cache miss and a copy a read
// on one thread's share of the work, for bytes that are then compared only once.
#ifndef HELD_READS_IN_STEP_HPP
#define HELD_READS_IN_STEP_HPP

#include <cstddef>

#include "readset/HeldReads.hpp"

// Reads compared in order by one task: enough that a task outweighs its scheduling, few enough
// that the tasks beyond a difference found early stop soon.
constexpr std::size_t heldReadsPerTask = 8192;

// How many of the next `reads` reads, those of `x` from `xFirst` on and those of `y` from
// `yFirst` on, are the same one for one before the first pair that differs. The reads are
// compared in tasks of `readsPerTask`, on the task scheduler's threads.
std::size_t sameReadsInStep(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                            std::size_t yFirst, std::size_t reads,
                            std::size_t readsPerTask = heldReadsPerTask);

// The same as sameReadsInStep, compared in order on the calling thread.
std::size_t sameReadsInOrder(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                             std::size_t yFirst, std::size_t reads);

// How many copies of the read at `last` end at it, looking no further back than `first`.
std::size_t copiesEndingAt(const HeldReads& held, std::size_t first, std::size_t last);

#endif
