// Held reads cut into stretches that are joined apart: every edge stands at the first copy of
// one read in both sets, so that the reads before it in either set come before all reads after
// it in both, and no stretch is longer than asked but for the copies of one read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readset/HeldReads.hpp"
#include "readset/HeldReadsStretches.hpp"

namespace {

// The i-th of a set of distinct reads, in the order of i.
std::string numbered(std::size_t i) {
    std::string read = "AC";
    for (int bit = 9; bit >= 0; --bit) {
        read += "ACGT"[(i >> (2 * bit)) & 3];
    }
    return read;
}

std::vector<std::string> numberedFrom(const std::vector<std::size_t>& numbers) {
    std::vector<std::string> reads;
    for (const std::size_t i : numbers) {
        reads.push_back(numbered(i));
    }
    return reads;
}

std::vector<std::size_t> range(std::size_t from, std::size_t to, std::size_t step = 1) {
    std::vector<std::size_t> numbers;
    for (std::size_t i = from; i < to; i += step) {
        numbers.push_back(i);
    }
    return numbers;
}

std::vector<std::size_t> joined(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

HeldReads heldOf(const std::vector<std::string>& sorted) {
    HeldReads held;
    for (const std::string& read : sorted) {
        held.appendCanonicalForm(read);
    }
    return held;
}

// The most copies of one read among reads [from, to).
std::size_t mostCopies(const std::vector<std::string>& reads, std::size_t from, std::size_t to) {
    std::size_t most = 0;
    for (std::size_t i = from; i < to;) {
        std::size_t j = i;
        while (j < to && reads[j] == reads[i]) {
            ++j;
        }
        most = std::max(most, j - i);
        i = j;
    }
    return most;
}

void expectStretches(const std::vector<std::string>& x, const std::vector<std::string>& y,
                     std::size_t xFirst, std::size_t yFirst, std::size_t readsPerStretch,
                     const std::string& name) {
    const HeldReads heldX = heldOf(x);
    const HeldReads heldY = heldOf(y);
    const std::vector<StretchEdge> edges =
        stretchEdges(heldX, xFirst, heldY, yFirst, readsPerStretch, RecordFields{});
    ASSERT_FALSE(edges.empty()) << name;
    EXPECT_EQ(edges.front().x, xFirst) << name;
    EXPECT_EQ(edges.front().y, yFirst) << name;
    EXPECT_EQ(edges.back().x, x.size()) << name;
    EXPECT_EQ(edges.back().y, y.size()) << name;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const StretchEdge from = edges[k];
        const StretchEdge to = edges[k + 1];
        const std::string at = name + ", stretch " + std::to_string(k);
        ASSERT_LE(from.x, to.x) << at;
        ASSERT_LE(from.y, to.y) << at;
        EXPECT_TRUE(from.x < to.x || from.y < to.y) << at << ": empty";
        // Every read before the edge comes before every read from it on, in either set.
        std::string before;
        if (from.x > xFirst) {
            before = x[from.x - 1];
        }
        if (from.y > yFirst) {
            before = std::max(before, y[from.y - 1]);
        }
        if (k > 0) {
            const std::string after = from.x == x.size()   ? y[from.y]
                                      : from.y == y.size() ? x[from.x]
                                                           : std::min(x[from.x], y[from.y]);
            EXPECT_LT(before, after) << at;
        }
        EXPECT_LE(to.x - from.x, readsPerStretch + mostCopies(x, from.x, to.x) - 1) << at;
        EXPECT_LE(to.y - from.y, readsPerStretch + mostCopies(y, from.y, to.y) - 1) << at;
    }
}

TEST(HeldReadsStretches, EdgesStandAtTheSameReadInBothSets) {
    struct Case {
        const char* name;
        std::vector<std::size_t> x;
        std::vector<std::size_t> y;
        std::size_t first; // the first read of both, by its number
    };
    const std::vector<std::size_t> copies(20, 17);
    const std::vector<Case> cases = {
        {"both empty", {}, {}, 0},
        {"one empty", {}, range(0, 10), 0},
        {"the same reads", range(0, 30), range(0, 30), 0},
        {"interleaved", range(0, 40, 2), range(1, 40, 2), 0},
        {"all of one before the other", range(0, 20), range(100, 131), 0},
        {"many reads between two of the other", {0, 50}, range(1, 40), 0},
        {"copies of one read over several stretches", joined(range(0, 30), copies),
         joined(range(0, 30), {17, 17}), 0},
        {"from a read on", range(0, 30), joined(range(0, 30, 3), {9, 9}), 9},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> x = numberedFrom(c.x);
        const std::vector<std::string> y = numberedFrom(c.y);
        auto firstOf = [&c](const std::vector<std::string>& reads) {
            return static_cast<std::size_t>(
                std::lower_bound(reads.begin(), reads.end(), numbered(c.first)) - reads.begin());
        };
        for (const std::size_t readsPerStretch : {1, 3, 7, 100}) {
            expectStretches(x, y, firstOf(x), firstOf(y), readsPerStretch,
                            std::string(c.name) + ", " + std::to_string(readsPerStretch) +
                                " a stretch");
        }
    }
}

} // namespace
