#include "readset/LeadSort.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

namespace {

// Entries this few are put in order by insertion, which beats another pass over buckets.
constexpr std::size_t insertionSortUpTo = 32;

// A pass puts the entries into buckets by a window of their leads' bits: the window's values,
// in order, fall into buckets by how many entries hold each. A lead's bits are not spread
// evenly: each of its 16 symbols takes four bits, of which A, C, G and T use four values, so
// that a window of 12 bits holds 64 values for most reads, not 4096. Buckets made from the
// counts are as many as the values met allow, whatever the leads.
//
// On one thread: a window of 12 bits (three symbols), into at most 256 buckets.
constexpr unsigned hereWindowBits = 12;
constexpr std::size_t mostBucketsHere = 256;
// On all cores: a window of 16 bits (four symbols), into at most 2048 buckets, each then sorted
// on one core in its cache.
constexpr unsigned mostParallelWindowBits = 16;
constexpr std::size_t mostParallelBuckets = 2048;

// A window of no more values than there are entries, whose counts would cost more than the
// pass, and of at least four bits, one symbol.
unsigned windowBits(std::size_t n, unsigned most) {
    unsigned bits = 4;
    while (bits < most && (n >> bits) > 0) {
        ++bits;
    }
    return bits;
}

// The window of `bits` bits that ends at the highest bit where the leads `differing` (the bits
// in which some lead differs from another) differ: the bits above it are the same in every lead.
struct Window {
    unsigned shift;
    std::uint64_t mask;

    Window(std::uint64_t differing, unsigned bits) {
        const unsigned highest = 63 - static_cast<unsigned>(__builtin_clzll(differing));
        shift = highest + 1 >= bits ? highest + 1 - bits : 0;
        mask = (std::uint64_t(1) << std::min(bits, highest + 1)) - 1;
    }
    std::size_t values() const { return static_cast<std::size_t>(mask) + 1; }
    std::size_t operator()(const LeadEntry& entry) const {
        return static_cast<std::size_t>((entry.lead >> shift) & mask);
    }
};

// The bucket of each entry: that of its window's value.
template <typename Code> struct Bucketing {
    Window window;
    const Code* bucketOfValue;
    std::size_t operator()(const LeadEntry& entry) const { return bucketOfValue[window(entry)]; }
};

// Gives the window's values, in order, their buckets of about `least` entries or more: a value
// of that many or more stays alone, the others join their neighbours. Adjacent buckets then
// hold more than `least` together, so that there are no more than 2n / least + 1 of them; the
// last takes all values left where `mostBuckets` are made. Returns how many buckets, and what
// each holds in `sizes`. A bucket of several values holds at most `least` entries.
template <typename Count, typename Code>
std::size_t groupValues(const Count* counts, std::size_t values, std::size_t least,
                        std::size_t mostBuckets, Code* bucketOfValue, std::size_t* sizes) {
    std::size_t bucket = 0;
    sizes[0] = 0;
    for (std::size_t v = 0; v < values; ++v) {
        const std::size_t count = counts[v];
        if (count > 0 && sizes[bucket] > 0 && sizes[bucket] + count > least &&
            bucket + 1 < mostBuckets) {
            sizes[++bucket] = 0;
        }
        sizes[bucket] += count;
        bucketOfValue[v] = static_cast<Code>(bucket);
    }
    return bucket + 1;
}

std::uint64_t differingBits(const LeadEntry* entries, std::size_t n) {
    std::uint64_t differing = 0;
    for (std::size_t i = 1; i < n; ++i) {
        differing |= entries[i].lead ^ entries[0].lead;
    }
    return differing;
}

void insertionSort(LeadEntry* entries, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const LeadEntry moving = entries[i];
        std::size_t j = i;
        for (; j > 0 && entries[j - 1].lead > moving.lead; --j) {
            entries[j] = entries[j - 1];
        }
        entries[j] = moving;
    }
}

// Puts the entries in buckets on this thread; returns how many, and the end of each in `ends`.
// With room for the n entries at `spare`, each goes there straight to its bucket and all come
// back in one copy, which takes a fraction of the time that moving them from one place to the
// next in place takes, each move waiting for the one before. Apart from the sort, which would
// keep its counts on the stack at every level.
__attribute__((noinline)) std::size_t partitionHere(LeadEntry* entries, std::size_t n,
                                                    std::uint64_t differing, std::size_t* ends,
                                                    LeadEntry* spare) {
    const Window window(differing, windowBits(n, hereWindowBits));
    std::array<std::size_t, std::size_t(1) << hereWindowBits> counts;
    std::fill_n(counts.begin(), window.values(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        ++counts[window(entries[i])];
    }
    std::array<std::uint8_t, std::size_t(1) << hereWindowBits> bucketOfValue;
    std::array<std::size_t, mostBucketsHere> heads;
    const std::size_t buckets =
        groupValues(counts.data(), window.values(), 2 * n / (mostBucketsHere - 1) + 1,
                    mostBucketsHere, bucketOfValue.data(), heads.data());
    const Bucketing<std::uint8_t> bucketOf{window, bucketOfValue.data()};
    std::size_t start = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t size = heads[b];
        heads[b] = start;
        start += size;
        ends[b] = start;
    }
    if (spare != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            spare[heads[bucketOf(entries[i])]++] = entries[i];
        }
        std::copy(spare, spare + n, entries);
        return buckets;
    }
    // Each entry taken out of place goes to the head of its bucket, and the one there moves on
    // in its stead, until one belongs where the first was taken.
    for (std::size_t b = 0; b < buckets; ++b) {
        while (heads[b] < ends[b]) {
            LeadEntry moving = entries[heads[b]];
            std::size_t to = bucketOf(moving);
            while (to != b) {
                std::swap(moving, entries[heads[to]++]);
                to = bucketOf(moving);
            }
            entries[heads[b]++] = moving;
        }
    }
    return buckets;
}

// Sorts the entries on this thread, in place, or with room for them at `spare`.
void sortHere(LeadEntry* entries, std::size_t n, LeadEntry* spare) {
    if (n <= insertionSortUpTo) {
        insertionSort(entries, n);
        return;
    }
    const std::uint64_t differing = differingBits(entries, n);
    if (differing == 0) {
        return;
    }
    std::array<std::size_t, mostBucketsHere> ends;
    const std::size_t buckets = partitionHere(entries, n, differing, ends.data(), spare);
    std::size_t from = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        sortHere(entries + from, ends[b] - from, spare);
        from = ends[b];
    }
}

// The buckets of one pass on all cores. Each bucket's place is cut into as many stripes as
// there are cores, one for each; a core moves the entries of its own stripes to where they
// belong among its stripes, as the pass on one thread does, so that no two cores touch one
// entry. Where a core's stripe of a bucket is full, the entries of that bucket that it meets
// beyond stay where they are, misplaced, behind the stripe's entries in place: a few per cent
// of all for entries in no particular order, put in place on one thread after.
class ParallelPass {
public:
    ParallelPass(LeadEntry* entries, std::size_t n, std::uint64_t differing)
        : entries_(entries), n_(n), window_(differing, windowBits(n, mostParallelWindowBits)),
          stripes_(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()))),
          bucketOfValue_(window_.values()), bucketOf_{window_, bucketOfValue_.data()} {}

    // The entries in buckets; returns where each bucket starts, and the end.
    const std::vector<std::size_t>& run() {
        countBuckets();
        placed_.resize(stripes_ * buckets_);
        ends_.resize(stripes_ * buckets_);
        for (std::size_t s = 0; s < stripes_; ++s) {
            for (std::size_t b = 0; b < buckets_; ++b) {
                const std::size_t size = starts_[b + 1] - starts_[b];
                placed_[s * buckets_ + b] = starts_[b] + size * s / stripes_;
                ends_[s * buckets_ + b] = starts_[b] + size * (s + 1) / stripes_;
            }
        }
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, stripes_, 1),
            [this](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t s = range.begin(); s != range.end(); ++s) {
                    moveWithinStripes(placed_.data() + s * buckets_, ends_.data() + s * buckets_);
                }
            },
            tbb::simple_partitioner());
        placeMisplaced();
        return starts_;
    }

private:
    // The counts of the window's values, in one row for each of a few parts of the entries
    // (each of fewer than 2^32), then their sums, in one.
    void countBuckets() {
        const std::size_t values = window_.values();
        const std::size_t parts = std::max(std::min(stripes_, (n_ >> 16) + 1), (n_ >> 31) + 1);
        std::vector<std::uint32_t> counts(parts * values);
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, parts, 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t part = range.begin(); part != range.end(); ++part) {
                    std::uint32_t* row = counts.data() + part * values;
                    const std::size_t end = n_ * (part + 1) / parts;
                    for (std::size_t i = n_ * part / parts; i < end; ++i) {
                        ++row[window_(entries_[i])];
                    }
                }
            },
            tbb::simple_partitioner());
        std::vector<std::size_t> sums(values);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values, 1024),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t part = 0; part < parts; ++part) {
                                  const std::uint32_t* row = counts.data() + part * values;
                                  for (std::size_t v = range.begin(); v != range.end(); ++v) {
                                      sums[v] += row[v];
                                  }
                              }
                          });
        std::vector<std::size_t> sizes(mostParallelBuckets);
        buckets_ = groupValues(sums.data(), values, 2 * n_ / (mostParallelBuckets - 1) + 1,
                               mostParallelBuckets, bucketOfValue_.data(), sizes.data());
        starts_.assign(buckets_ + 1, 0);
        for (std::size_t b = 0; b < buckets_; ++b) {
            starts_[b + 1] = starts_[b] + sizes[b];
        }
    }

    // One core's stripes: [first of stripe, placed[b]) hold entries of bucket b, [placed[b],
    // ends[b]) once looked through entries of other buckets, which found their stripes full.
    void moveWithinStripes(std::size_t* placed, const std::size_t* ends) const {
        LeadEntry* entries = entries_;
        for (std::size_t b = 0; b < buckets_; ++b) {
            for (std::size_t at = placed[b]; at < ends[b]; ++at) {
                LeadEntry moving = entries[at];
                std::size_t to = bucketOf_(moving);
                while (to != b) {
                    while (placed[to] < ends[to] && bucketOf_(entries[placed[to]]) == to) {
                        ++placed[to];
                    }
                    if (placed[to] == ends[to]) {
                        break;
                    }
                    std::swap(moving, entries[placed[to]++]);
                    to = bucketOf_(moving);
                }
                // The entry leaves `at` empty behind it: the misplaced one at placed[b] moves
                // there, where the entry belongs; else the entry stays there, misplaced.
                if (to == b) {
                    entries[at] = entries[placed[b]];
                    entries[placed[b]++] = moving;
                } else {
                    entries[at] = moving;
                }
            }
        }
    }

    // The places of misplaced entries in one bucket, stripe by stripe.
    struct Misplaced {
        std::size_t stripe;
        std::size_t at;
    };
    bool ended(const Misplaced& place) const { return place.stripe == stripes_; }
    // From `place` on to the first misplaced place of bucket b, or past the last stripe.
    void settle(Misplaced& place, std::size_t b) const {
        while (place.stripe < stripes_ && place.at == ends_[place.stripe * buckets_ + b]) {
            if (++place.stripe < stripes_) {
                place.at = placed_[place.stripe * buckets_ + b];
            }
        }
    }
    void moveOn(Misplaced& place, std::size_t b) const {
        ++place.at;
        settle(place, b);
    }

    // Each bucket's misplaced entries are as many as the entries of that bucket misplaced in
    // others, so that moving each to a misplaced place of its own bucket, as the pass on one
    // thread does, ends with every entry in its bucket.
    void placeMisplaced() {
        std::vector<Misplaced> next(buckets_);
        for (std::size_t b = 0; b < buckets_; ++b) {
            next[b] = Misplaced{0, placed_[b]};
            settle(next[b], b);
        }
        for (std::size_t b = 0; b < buckets_; ++b) {
            while (!ended(next[b])) {
                LeadEntry moving = entries_[next[b].at];
                std::size_t to = bucketOf_(moving);
                while (to != b) {
                    std::swap(moving, entries_[next[to].at]);
                    moveOn(next[to], to);
                    to = bucketOf_(moving);
                }
                entries_[next[b].at] = moving;
                moveOn(next[b], b);
            }
        }
    }

    LeadEntry* const entries_;
    const std::size_t n_;
    const Window window_;
    const std::size_t stripes_;
    std::vector<std::uint16_t> bucketOfValue_;
    const Bucketing<std::uint16_t> bucketOf_;
    std::size_t buckets_ = 0;
    std::vector<std::size_t> starts_;
    // For stripe s and bucket b, at s * buckets_ + b: the end of the entries in place, and of
    // the stripe.
    std::vector<std::size_t> placed_;
    std::vector<std::size_t> ends_;
};

void sortOnCores(LeadEntry* entries, std::size_t n, std::size_t parallelFrom) {
    if (n < parallelFrom || n < 2) {
        // A bucket's room of its own: a few hundred KiB for each core at a time, for millions of
        // reads.
        const std::unique_ptr<LeadEntry[]> spare(n > insertionSortUpTo ? new LeadEntry[n]
                                                                       : nullptr);
        sortHere(entries, n, spare.get());
        return;
    }
    const LeadEntry first = entries[0];
    const std::uint64_t differing = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, std::size_t(1) << 16), std::uint64_t(0),
        [entries, first](const tbb::blocked_range<std::size_t>& range, std::uint64_t bits) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                bits |= entries[i].lead ^ first.lead;
            }
            return bits;
        },
        [](std::uint64_t a, std::uint64_t b) { return a | b; });
    if (differing == 0) {
        return;
    }
    ParallelPass pass(entries, n, differing);
    const std::vector<std::size_t> starts = pass.run();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size() - 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t b = range.begin(); b != range.end(); ++b) {
                              sortOnCores(entries + starts[b], starts[b + 1] - starts[b],
                                          parallelFrom);
                          }
                      });
}

} // namespace

void sortByLeads(LeadEntry* entries, std::size_t n, std::size_t parallelFrom) {
    sortOnCores(entries, n, std::max<std::size_t>(parallelFrom, 2));
}

void sortByLeadsHere(LeadEntry* entries, std::size_t n) {
    sortHere(entries, n, nullptr);
}
