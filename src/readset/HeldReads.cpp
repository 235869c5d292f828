#include "readset/HeldReads.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

// Fresh pages faulted in a few MiB at a time cost far less than a fault each; what is never
// written is not faulted in.
constexpr std::size_t populateBytes = std::size_t(4) << 20;
// The pages of the next populateBytes are asked for once the reads come this close to the end of
// those in place, so that they are there by the time the reads reach them.
constexpr std::size_t populateMargin = populateBytes / 2;
// How far the reads go on before looking again whether the pages asked for are in place.
constexpr std::size_t populateCheckBytes = std::size_t(64) << 10;

std::size_t grownCapacity(std::size_t capacity, std::size_t needed, std::size_t least) {
    return std::max({needed, capacity + capacity / 2, least});
}

// The bytes of a held read after those of its lead, packed or as they are: where packed, its
// first `packedBases` letters are four to a byte, and the letters after them byte for byte, or
// coded where `codes` is given.
struct Rest {
    std::string_view bytes;
    std::size_t letters;
    bool packed;
    std::size_t packedBases;
    const QualityCodes* codes;

    bool operator==(const Rest& other) const {
        return packed == other.packed && (codes == nullptr) == (other.codes == nullptr) &&
               letters == other.letters && packedBases == other.packedBases && bytes == other.bytes;
    }
    bool operator!=(const Rest& other) const { return !(*this == other); }
};

// The rest of a read as letters: unpacked into `buffer` where packed.
std::string_view lettersOf(const Rest& rest, std::string& buffer) {
    if (!rest.packed) {
        return rest.bytes;
    }
    if (buffer.size() < rest.letters) {
        buffer.resize(rest.letters);
    }
    const std::size_t packedBytes = packed::bytesFor(rest.packedBases);
    packed::unpack(reinterpret_cast<const unsigned char*>(rest.bytes.data()), rest.packedBases,
                   buffer.data());
    const char* after = rest.bytes.data() + packedBytes;
    if (rest.codes != nullptr) {
        rest.codes->decode(reinterpret_cast<const unsigned char*>(after),
                           rest.letters - rest.packedBases, buffer.data() + rest.packedBases);
    } else {
        std::memcpy(buffer.data() + rest.packedBases, after, rest.letters - rest.packedBases);
    }
    return std::string_view(buffer.data(), rest.letters);
}

// Puts entries whose leads tie into the order of their reads. The same lead holds the same
// leading bases, so only the bytes after those are compared: two packed reads or records where
// they are, any other pair as letters. Bases of two lengths decide, and packed bases order as
// their letters; so do coded qualities, so that two packed ones of as many bases and of one
// length, held alike, order as their held bytes (their bases, then qualities, then annotation).
template <typename Entry, typename RestOf>
void orderTies(Entry* begin, Entry* end, const RestOf& restOf, RecordFields fields,
               std::string (&buffers)[2]) {
    if (end - begin < 2) {
        return;
    }
    const Rest first = restOf(*begin);
    bool allCopies = true;
    for (const Entry* entry = begin + 1; entry != end && allCopies; ++entry) {
        allCopies = restOf(*entry) == first;
    }
    if (!allCopies) {
        const std::size_t common = lead::basesOf(begin->lead);
        std::sort(begin, end, [&](const Entry& a, const Entry& b) {
            const Rest x = restOf(a);
            const Rest y = restOf(b);
            if (x.packed && y.packed) {
                if (x.packedBases != y.packedBases) {
                    return packed::compare(reinterpret_cast<const unsigned char*>(x.bytes.data()),
                                           x.packedBases,
                                           reinterpret_cast<const unsigned char*>(y.bytes.data()),
                                           y.packedBases) < 0;
                }
                if (x.letters == y.letters && x.codes == y.codes) {
                    return x.bytes < y.bytes;
                }
            }
            return canonical::compareRecords(lettersOf(x, buffers[0]), lettersOf(y, buffers[1]),
                                             fields, common) < 0;
        });
    }
}

// How far ahead of the group being ordered the reads of tied entries are asked for.
constexpr std::size_t entriesAskedAhead = 64;

// Where each stretch of about `stretch` entries begins, moved on to the start of a group of
// entries whose leads tie, and the end: no group crosses from one stretch into the next. A group
// longer than a stretch is looked through once.
template <typename Entry>
std::vector<std::size_t> stretchesAtGroupStarts(const Entry* entries, std::size_t n) {
    constexpr std::size_t stretch = 4096;
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = stretch; at < n; at += stretch) {
        std::size_t i = std::max(at, starts.back() + 1);
        while (i < n && entries[i - 1].lead == entries[i].lead) {
            ++i;
        }
        if (i == n) {
            break;
        }
        starts.push_back(i);
    }
    starts.push_back(n);
    return starts;
}

} // namespace

HeldReads::~HeldReads() {
    settlePopulation();
}

void HeldReads::release() {
    settlePopulation();
    arena_.release();
    entries_.release();
    marks_.value = Marks();
}

bool HeldReads::sameLetters(std::size_t i, const HeldReads& other, std::size_t j) const {
    // Each thread comparing reads keeps its own buffers.
    thread_local std::string mine;
    thread_local std::string theirs;
    return read(i, mine) == other.read(j, theirs);
}

void HeldReads::chooseQualityCodes(const std::string_view* first, std::size_t n) {
    std::array<bool, 256> present{};
    for (std::size_t i = 0; i < n; ++i) {
        for (const char quality : first[i]) {
            present[static_cast<unsigned char>(quality)] = true;
        }
    }
    // Records without qualities tell nothing of the values to come.
    qualityCodes_ = QualityCodes(present);
    qualityCodesChosen_ = std::find(present.begin(), present.end(), true) != present.end();
}

void HeldReads::throwReadTooLong() {
    throw std::length_error("a read of 4 GiB or more");
}

void HeldReads::grow(std::size_t recordSize) {
    const std::size_t needed = arena_.used() + recordSize;
    if (needed > arena_.capacity()) {
        if (needed > maxArenaBytes) {
            throw std::length_error("more than 512 GiB of reads held at once");
        }
        const std::size_t least = std::max<std::size_t>(1 << 16, expectedBytes_);
        const std::size_t capacity = std::min({grownCapacity(arena_.capacity(), needed, least),
                                               maxArenaBytes, std::max(needed, capacityLimit_)});
        settlePopulation();
        arena_.reallocate(capacity);
    }
    populateAhead(needed);
    const std::size_t count = entries_.used();
    if (count == entries_.capacity()) {
        // Where the block was made for all the reads expected, the bytes of the reads so far
        // tell how many entries it holds when full.
        const std::size_t foretold =
            expectedBytes_ > 0 && arena_.used() > 0
                ? static_cast<std::size_t>(static_cast<double>(count) * 1.0625 *
                                           static_cast<double>(arena_.capacity()) /
                                           static_cast<double>(arena_.used()))
                : 0;
        entries_.reallocate(std::min(
            grownCapacity(entries_.capacity(), count + 1, std::max<std::size_t>(1 << 12, foretold)),
            std::max(count + 1, capacityLimit_ / sizeof(Entry))));
    }
    if (count == entries_.populated()) {
        const std::size_t populate =
            std::min(entries_.capacity() - entries_.populated(), populateBytes / sizeof(Entry));
        populatePages(entries_.data() + entries_.populated(), populate * sizeof(Entry));
        entries_.addPopulated(populate);
    }
}

void HeldReads::populateAhead(std::size_t needed) {
    if (needed > arena_.populated()) {
        // The reads have overtaken the pages asked for (a long read, a block that has just
        // grown, or no thread to fault them in): what they need now is faulted in here.
        settlePopulation();
        const std::size_t least = needed - arena_.populated();
        const std::size_t bytes =
            std::min(arena_.capacity() - arena_.populated(),
                     populationThreads_ > 0 ? least : std::max(least, populateBytes));
        populatePages(arena_.data() + arena_.populated(), bytes);
        arena_.addPopulated(bytes);
    }
    bool asked = false;
    for (int i = 0; i < populationThreads_ && !asked && arena_.populated() < arena_.capacity();
         ++i) {
        std::unique_ptr<PagePopulation>& population = populations_[static_cast<std::size_t>(i)];
        if (!population) {
            population = std::make_unique<PagePopulation>();
        }
        const std::size_t bytes = std::min(arena_.capacity() - arena_.populated(), populateBytes);
        asked = population->request(arena_.data() + arena_.populated(), bytes);
        if (asked) {
            arena_.addPopulated(bytes);
        }
    }
    const std::size_t populated = arena_.populated();
    if (populated == arena_.capacity() || populationThreads_ == 0) {
        marks_->arenaGrowAt = populated;
    } else if (!asked) {
        // The pages asked for before are still on the way.
        marks_->arenaGrowAt = std::min(needed + populateCheckBytes, populated);
    } else {
        marks_->arenaGrowAt = std::max(needed, populated - std::min(populated, populateMargin));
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
    const char* arena = arena_.data();
    const QualityCodes* codes = &qualityCodes_;
    auto restOf = [arena, codes](const Entry& entry) {
        const Stored read = storedIn(arena, entry);
        const std::size_t leading = lead::basesOf(entry.lead);
        return Rest{std::string_view(read.rest, read.restBytes(leading, codes->bits())),
                    read.size - leading, read.packed, read.bases - leading,
                    read.coded ? codes : nullptr};
    };
    Entry* entries = entries_.data();
    const std::size_t n = entries_.used();
    // Orders the groups of ties in [from, to), whose ends are where groups begin.
    auto orderGroups = [&](std::size_t from, std::size_t to) {
        std::string buffers[2]; // for the letters of packed reads compared with others
        // The reads of tied entries are all over the block: asked for well ahead of their
        // group's turn, the cache misses of many groups overlap, where those of one group alone
        // (two or three reads, most often) would meet the comparisons one after another. A
        // record's bytes span a few cache lines.
        std::size_t asked = from;
        const auto askUpTo = [&](std::size_t until) {
            for (until = std::min(until, to); asked < until; ++asked) {
                const bool tied =
                    (asked > from && entries[asked - 1].lead == entries[asked].lead) ||
                    (asked + 1 < to && entries[asked + 1].lead == entries[asked].lead);
                if (tied) {
                    // Bytes that start late in a cache line end in the next.
                    const std::string_view bytes = restOf(entries[asked]).bytes;
                    const std::size_t asking = std::min<std::size_t>(bytes.size(), 256);
                    for (std::size_t line = 0; line < asking; line += 64) {
                        __builtin_prefetch(bytes.data() + line);
                    }
                    if (asking > 0) {
                        __builtin_prefetch(bytes.data() + asking - 1);
                    }
                }
            }
        };
        for (std::size_t i = from; i < to;) {
            std::size_t end = i + 1;
            while (end < to && entries[i].lead == entries[end].lead) {
                ++end;
            }
            askUpTo(end + entriesAskedAhead);
            orderTies(entries + i, entries + end, restOf, fields, buffers);
            i = end;
        }
    };
    try {
        sortByLeads(entries, n);
        // The groups are shared out at group starts found before any is ordered: a task that
        // looked past its stretch for where a group ends would read entries that the task
        // ordering that group moves.
        const std::vector<std::size_t> starts = stretchesAtGroupStarts(entries, n);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size() - 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  orderGroups(starts[k], starts[k + 1]);
                              }
                          });
    } catch (const std::bad_alloc&) {
        // The scheduler's tasks need memory, which has run short where held reads that cannot
        // grow are sorted to go to a run. The entries are in some order still, and this thread
        // sorts them without any.
        sortByLeadsHere(entries, n);
        orderGroups(0, n);
    }
}
