// Two sorted sets of held reads cut into stretches that can be joined apart, each on a task of
// its own: every edge stands at the same read in both sets (its first copy, or where it would
// stand), so that no read's copies fall into two stretches, and the joins of the stretches, in
// their order, are the join of the whole.
#ifndef HELD_READS_STRETCHES_HPP
#define HELD_READS_STRETCHES_HPP

#include <cstddef>
#include <vector>

#include "input/RecordFields.hpp"
#include "readset/HeldReads.hpp"

// Where a stretch begins: at read `x` of the first set and read `y` of the second.
struct StretchEdge {
    std::size_t x = 0;
    std::size_t y = 0;
};

// The edges of the stretches of `x` from `xFirst` on and of `y` from `yFirst` on, both sorted as
// records of `fields` are, where `xFirst` and `yFirst` are the first copies of one read (or both
// at the end): the first edge is (xFirst, yFirst), the last (x.count(), y.count()), the same
// one where no reads follow, and no stretch holds more than `readsPerStretch` reads of either
// set but for the copies of one read.
// The edges are found on the task scheduler's threads.
std::vector<StretchEdge> stretchEdges(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                                      std::size_t yFirst, std::size_t readsPerStretch,
                                      RecordFields fields);

#endif
