// The entries of held reads sorted by their leads: a radix sort on the leads' bits, in place. A
// comparison sort of 16-byte entries keyed by one 64-bit number spends most of its time in
// comparisons and in its top levels, which split the entries on one thread; the radix sort's
// first pass shares the entries out into thousands of buckets on all cores at once, each then
// sorted on one core in its cache, through room of its own, at most 2 MiB for each core at a
// time. Else in place, since a second array of all the entries would raise the peak by 16 bytes
// a read.
#ifndef LEAD_SORT_HPP
#define LEAD_SORT_HPP

#include <cstddef>
#include <cstdint>

// An entry as held reads index their reads: the lead the entries are sorted by, and what the
// entry tells of the read beside it, which the sort carries along.
struct LeadEntry {
    std::uint64_t lead;
    std::uint64_t tail;
};

// Fewer entries than this are sorted on the calling thread, at every level.
constexpr std::size_t leadSortParallelFrom = std::size_t(1) << 17;

// Sorts the n entries by lead, on the task scheduler's threads where there are `parallelFrom`
// or more. Entries of equal leads end up next to each other, in no particular order. Throws
// std::bad_alloc where the scheduler's tasks or a bucket's room find no memory, the entries in
// some order still.
void sortByLeads(LeadEntry* entries, std::size_t n,
                 std::size_t parallelFrom = leadSortParallelFrom);

// The same on the calling thread alone, with no memory taken.
void sortByLeadsHere(LeadEntry* entries, std::size_t n);

#endif
