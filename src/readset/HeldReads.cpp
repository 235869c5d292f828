#include "readset/HeldReads.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

namespace {

template <typename T> T* reallocate(T* block, std::size_t count) {
    void* grown = std::realloc(block, count * sizeof(T));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(grown);
}

// Fresh pages faulted in a few MiB at a time cost far less than a fault each; what is never
// written is not faulted in.
constexpr std::size_t populateBytes = std::size_t(4) << 20;
// The pages of the next populateBytes are asked for once the reads come this close to the end of
// those in place, so that they are there by the time the reads reach them.
constexpr std::size_t populateMargin = populateBytes / 2;
// How far the reads go on before looking again whether the pages asked for are in place.
constexpr std::size_t populateCheckBytes = std::size_t(64) << 10;

// Giving back the pages of a block of several GiB takes the kernel about a second on one core,
// a large share of a short run if it came at the end on one thread (or at the exit); spread over
// the cores, it takes a fraction of that.
constexpr std::size_t dropInParallelBytes = std::size_t(64) << 20;
constexpr std::size_t dropChunkBytes = std::size_t(16) << 20;

void dropPages(void* block, std::size_t bytes) {
    if (bytes < dropInParallelBytes) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages of the block itself, whatever the allocator keeps beside it.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= begin) {
        return;
    }
    const std::size_t chunks = (end - begin + dropChunkBytes - 1) / dropChunkBytes;
    try {
        tbb::parallel_for(std::size_t(0), chunks, [begin, end](std::size_t chunk) {
            const std::uintptr_t from = begin + chunk * dropChunkBytes;
            const std::uintptr_t to = std::min<std::uintptr_t>(end, from + dropChunkBytes);
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        });
    } catch (...) {
        // The scheduler found no memory for its tasks: freeing the block gives its pages back
        // all the same, on this thread.
    }
}

std::size_t grownCapacity(std::size_t capacity, std::size_t needed, std::size_t least) {
    return std::max({needed, capacity + capacity / 2, least});
}

// Puts entries whose leads tie into the order of their reads. The same lead holds the same
// leading bases, so only the bytes after those are compared.
template <typename Entry, typename RestOf>
void orderTies(Entry* begin, Entry* end, const RestOf& restOf, RecordFields fields) {
    if (end - begin < 2) {
        return;
    }
    const std::string_view first = restOf(*begin);
    bool allCopies = true;
    for (const Entry* entry = begin + 1; entry != end && allCopies; ++entry) {
        allCopies = restOf(*entry) == first;
    }
    if (!allCopies) {
        const std::size_t common = lead::basesOf(begin->lead);
        std::sort(begin, end, [&restOf, fields, common](const Entry& a, const Entry& b) {
            return canonical::compareRecords(restOf(a), restOf(b), fields, common) < 0;
        });
    }
}

} // namespace

HeldReads::~HeldReads() {
    release();
}

HeldReads::HeldReads(HeldReads&& other) noexcept {
    *this = std::move(other);
}

HeldReads& HeldReads::operator=(HeldReads&& other) noexcept {
    if (this != &other) {
        release();
        std::swap(arena_, other.arena_);
        std::swap(arenaSize_, other.arenaSize_);
        std::swap(arenaCapacity_, other.arenaCapacity_);
        std::swap(arenaPopulated_, other.arenaPopulated_);
        std::swap(arenaGrowAt_, other.arenaGrowAt_);
        std::swap(populationThreads_, other.populationThreads_);
        std::swap(populations_, other.populations_);
        std::swap(entries_, other.entries_);
        std::swap(count_, other.count_);
        std::swap(entryCapacity_, other.entryCapacity_);
        std::swap(entriesPopulated_, other.entriesPopulated_);
        std::swap(capacityLimit_, other.capacityLimit_);
        std::swap(expectedBytes_, other.expectedBytes_);
        std::swap(longestRead_, other.longestRead_);
    }
    return *this;
}

void HeldReads::release() {
    settlePopulation();
    dropPages(arena_, arenaPopulated_);
    dropPages(entries_, entriesPopulated_ * sizeof(Entry));
    std::free(arena_);
    std::free(entries_);
    arena_ = nullptr;
    entries_ = nullptr;
    arenaSize_ = arenaCapacity_ = arenaPopulated_ = arenaGrowAt_ = 0;
    count_ = entryCapacity_ = entriesPopulated_ = 0;
    longestRead_ = 0;
}

void HeldReads::throwReadTooLong() {
    throw std::length_error("a read of 4 GiB or more");
}

void HeldReads::grow(std::size_t recordSize) {
    if (arenaSize_ + recordSize > arenaCapacity_) {
        if (arenaSize_ + recordSize > maxArenaBytes) {
            throw std::length_error("more than 1 TiB of reads held at once");
        }
        const std::size_t needed = arenaSize_ + recordSize;
        const std::size_t least = std::max<std::size_t>(1 << 16, expectedBytes_);
        const std::size_t capacity = std::min({grownCapacity(arenaCapacity_, needed, least),
                                               maxArenaBytes, std::max(needed, capacityLimit_)});
        settlePopulation();
        arena_ = reallocate(arena_, capacity);
        arenaCapacity_ = capacity;
    }
    populateAhead(arenaSize_ + recordSize);
    if (count_ == entryCapacity_) {
        // Where the block was made for all the reads expected, the bytes of the reads so far
        // tell how many entries it holds when full.
        const std::size_t foretold =
            expectedBytes_ > 0 && arenaSize_ > 0
                ? static_cast<std::size_t>(static_cast<double>(count_) * 1.0625 *
                                           static_cast<double>(arenaCapacity_) /
                                           static_cast<double>(arenaSize_))
                : 0;
        const std::size_t capacity = std::min(
            grownCapacity(entryCapacity_, count_ + 1, std::max<std::size_t>(1 << 12, foretold)),
            std::max(count_ + 1, capacityLimit_ / sizeof(Entry)));
        entries_ = reallocate(entries_, capacity);
        entryCapacity_ = capacity;
    }
    if (count_ == entriesPopulated_) {
        const std::size_t populate =
            std::min(entryCapacity_ - entriesPopulated_, populateBytes / sizeof(Entry));
        populatePages(entries_ + entriesPopulated_, populate * sizeof(Entry));
        entriesPopulated_ += populate;
    }
}

void HeldReads::populateAhead(std::size_t needed) {
    if (needed > arenaPopulated_) {
        // The reads have overtaken the pages asked for (a long read, a block that has just
        // grown, or no thread to fault them in): what they need now is faulted in here.
        settlePopulation();
        const std::size_t least = needed - arenaPopulated_;
        const std::size_t bytes =
            std::min(arenaCapacity_ - arenaPopulated_,
                     populationThreads_ > 0 ? least : std::max(least, populateBytes));
        populatePages(arena_ + arenaPopulated_, bytes);
        arenaPopulated_ += bytes;
    }
    bool asked = false;
    for (int i = 0; i < populationThreads_ && !asked && arenaPopulated_ < arenaCapacity_; ++i) {
        std::unique_ptr<PagePopulation>& population = populations_[static_cast<std::size_t>(i)];
        if (!population) {
            population = std::make_unique<PagePopulation>();
        }
        const std::size_t bytes = std::min(arenaCapacity_ - arenaPopulated_, populateBytes);
        asked = population->request(arena_ + arenaPopulated_, bytes);
        if (asked) {
            arenaPopulated_ += bytes;
        }
    }
    if (arenaPopulated_ == arenaCapacity_ || populationThreads_ == 0) {
        arenaGrowAt_ = arenaPopulated_;
    } else if (!asked) {
        // The pages asked for before are still on the way.
        arenaGrowAt_ = std::min(needed + populateCheckBytes, arenaPopulated_);
    } else {
        arenaGrowAt_ =
            std::max(needed, arenaPopulated_ - std::min(arenaPopulated_, populateMargin));
    }
}

void HeldReads::settlePopulation() {
    for (const std::unique_ptr<PagePopulation>& population : populations_) {
        if (population) {
            population->settle();
        }
    }
}

void HeldReads::sort(RecordFields fields) {
    // First by the leads alone, which never leaves the entries. Entries whose leads tie are
    // next to each other then, and only those groups need their reads: a group of copies of
    // one read, the common case in deep or amplicon data, is told by one pass over its reads
    // instead of the many comparisons a sort would make among them.
    const auto leadOrder = [](const Entry& a, const Entry& b) { return a.lead < b.lead; };
    const char* arena = arena_;
    auto restOf = [arena](const Entry& entry) {
        const Stored read = storedIn(arena, entry);
        return std::string_view(read.rest, read.size - lead::basesOf(entry.lead));
    };
    Entry* entries = entries_;
    const std::size_t n = count_;
    // Orders the groups that begin in [from, to), however far they reach.
    auto orderGroups = [&](std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i > 0 && i < n && entries[i - 1].lead == entries[i].lead) {
            ++i;
        }
        while (i < to) {
            std::size_t end = i + 1;
            while (end < n && entries[i].lead == entries[end].lead) {
                ++end;
            }
            orderTies(entries + i, entries + end, restOf, fields);
            i = end;
        }
    };
    try {
        tbb::parallel_sort(entries, entries + n, leadOrder);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              orderGroups(range.begin(), range.end());
                          });
    } catch (const std::bad_alloc&) {
        // The scheduler's tasks need memory, which has run short where held reads that cannot
        // grow are sorted to go to a run. The entries are in some order still, and this thread
        // sorts them without any.
        std::sort(entries, entries + n, leadOrder);
        orderGroups(0, n);
    }
}
