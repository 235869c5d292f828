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

void populatePages(void* from, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(from) + bytes;
    // Older kernels lack MADV_POPULATE_WRITE: the pages then fault in one by one as before.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

std::size_t grownCapacity(std::size_t capacity, std::size_t needed, std::size_t least) {
    return std::max({needed, capacity + capacity / 2, least});
}

// Puts entries whose leads tie into the order of their reads. The same lead holds the same
// leading bases, so only the bytes after those are compared.
template <typename Entry, typename RestOf>
void orderTies(Entry* begin, Entry* end, const RestOf& restOf, bool qualities) {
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
        std::sort(begin, end, [&restOf, qualities, common](const Entry& a, const Entry& b) {
            return canonical::compareRecords(restOf(a), restOf(b), qualities, common) < 0;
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
        std::swap(entries_, other.entries_);
        std::swap(count_, other.count_);
        std::swap(entryCapacity_, other.entryCapacity_);
        std::swap(entriesPopulated_, other.entriesPopulated_);
        std::swap(capacityLimit_, other.capacityLimit_);
        std::swap(longestRead_, other.longestRead_);
    }
    return *this;
}

void HeldReads::release() {
    std::free(arena_);
    std::free(entries_);
    arena_ = nullptr;
    entries_ = nullptr;
    arenaSize_ = arenaCapacity_ = arenaPopulated_ = 0;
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
        const std::size_t capacity = std::min({grownCapacity(arenaCapacity_, needed, 1 << 16),
                                               maxArenaBytes, std::max(needed, capacityLimit_)});
        arena_ = reallocate(arena_, capacity);
        arenaCapacity_ = capacity;
    }
    if (arenaSize_ + recordSize > arenaPopulated_) {
        const std::size_t populate =
            std::min(arenaCapacity_ - arenaPopulated_, std::max(recordSize, populateBytes));
        populatePages(arena_ + arenaPopulated_, populate);
        arenaPopulated_ += populate;
    }
    if (count_ == entryCapacity_) {
        const std::size_t capacity = std::min(grownCapacity(entryCapacity_, count_ + 1, 1 << 12),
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

void HeldReads::sort(bool qualities) {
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
            orderTies(entries + i, entries + end, restOf, qualities);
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
