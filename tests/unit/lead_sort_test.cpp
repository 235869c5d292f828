// The sort of held reads' entries by lead against std::sort: every entry kept with what it
// carries, the leads in order, on one thread and on all cores, for leads spread in the ways that
// load the buckets of a pass unevenly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "readset/LeadSort.hpp"
#include "readset/ReadLead.hpp"

namespace {

using Leads = std::function<std::uint64_t(std::mt19937_64&, std::size_t i, std::size_t n)>;

struct Spread {
    const char* name;
    Leads lead;
};

std::uint64_t leadOfRandomRead(std::mt19937_64& random) {
    // Reads of a few bases, and some with a letter other than A, C, G and T early on.
    std::string read(1 + random() % 20, 'A');
    for (char& base : read) {
        base = "ACGTACGTACGTN"[random() % 13];
    }
    return lead::readLead(read.data(), read.size()).key;
}

const std::vector<Spread>& spreads() {
    static const std::vector<Spread> all = {
        {"random", [](std::mt19937_64& r, std::size_t, std::size_t) { return r(); }},
        {"all the same", [](std::mt19937_64&, std::size_t, std::size_t) { return 0x5555u; }},
        {"few values", [](std::mt19937_64& r, std::size_t, std::size_t) { return r() % 5 << 60; }},
        {"sorted", [](std::mt19937_64&, std::size_t i, std::size_t) { return i * 0x9E3779B9u; }},
        {"reversed",
         [](std::mt19937_64&, std::size_t i, std::size_t n) { return (n - i) * 0x9E3779B97F4Au; }},
        // Only the low bits differ: the digits must start below the bits that all share.
        {"common top bits", [](std::mt19937_64& r, std::size_t,
                               std::size_t) { return 0xABCD000000000000u | r() % 7000; }},
        // Most in one bucket of the first pass, which is then split on all cores again.
        {"one bucket mostly",
         [](std::mt19937_64& r, std::size_t, std::size_t) {
             return r() % 10 == 0 ? r() : 0x7000000000000000u | (r() >> 20);
         }},
        // In long runs of one bucket each, so that a core's stripes meet far more entries of a
        // bucket than its stripe of that bucket holds.
        {"runs of buckets",
         [](std::mt19937_64& r, std::size_t i, std::size_t n) {
             return (std::uint64_t(i * 8 / (n + 1)) << 61) | (r() >> 3);
         }},
        {"leads of reads",
         [](std::mt19937_64& r, std::size_t, std::size_t) { return leadOfRandomRead(r); }},
    };
    return all;
}

std::vector<LeadEntry> entriesOf(const Spread& spread, std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<LeadEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i] = LeadEntry{spread.lead(random, i, n), i};
    }
    return entries;
}

// The entries sorted by lead, and for equal leads by what they carry, which the sort leaves in
// no particular order.
std::vector<LeadEntry> inFullOrder(std::vector<LeadEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const LeadEntry& a, const LeadEntry& b) {
        return a.lead != b.lead ? a.lead < b.lead : a.tail < b.tail;
    });
    return entries;
}

bool leadsInOrder(const std::vector<LeadEntry>& entries) {
    return std::is_sorted(entries.begin(), entries.end(),
                          [](const LeadEntry& a, const LeadEntry& b) { return a.lead < b.lead; });
}

bool same(const std::vector<LeadEntry>& a, const std::vector<LeadEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const LeadEntry& x, const LeadEntry& y) {
                          return x.lead == y.lead && x.tail == y.tail;
                      });
}

TEST(LeadSort, SortsEveryEntryWithWhatItCarries) {
    // Sizes about the insertion sort's reach and a pass's, sorted on one thread, then on all
    // cores from a few entries on (buckets and stripes of none or one entry) and by default.
    const std::vector<std::size_t> sizes = {0, 1, 2, 32, 33, 300, 5000, 300000};
    for (const Spread& spread : spreads()) {
        for (const std::size_t n : sizes) {
            const std::vector<LeadEntry> given = entriesOf(spread, n, n + 7);
            const std::vector<LeadEntry> expected = inFullOrder(given);
            for (const std::size_t parallelFrom :
                 {std::size_t(0), std::size_t(2), std::size_t(64), leadSortParallelFrom}) {
                std::vector<LeadEntry> sorted = given;
                if (parallelFrom == 0) {
                    sortByLeadsHere(sorted.data(), n);
                } else {
                    sortByLeads(sorted.data(), n, parallelFrom);
                }
                EXPECT_TRUE(leadsInOrder(sorted)) << spread.name << " " << n << " " << parallelFrom;
                EXPECT_TRUE(same(inFullOrder(sorted), expected))
                    << spread.name << " " << n << " " << parallelFrom;
            }
        }
    }
}

} // namespace
