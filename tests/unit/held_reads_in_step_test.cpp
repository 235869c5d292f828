// Held reads compared one for one in place, in tasks: the first difference wherever it lies
// against the tasks' edges, for every way two reads can differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readset/HeldReads.hpp"
#include "readset/HeldReadsInStep.hpp"

namespace {

struct Record {
    std::string bases;
    std::string qualities; // empty: a read without qualities
};

HeldReads heldOf(const std::vector<Record>& records) {
    HeldReads held;
    for (const Record& record : records) {
        if (record.qualities.empty()) {
            held.appendCanonicalForm(record.bases);
        } else {
            held.appendCanonicalRecordForm(record.bases, record.qualities);
        }
    }
    return held;
}

// The same count, read by read, as the walk over batches would find it.
std::size_t sameReadsOneByOne(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                              std::size_t yFirst, std::size_t reads) {
    std::string a;
    std::string b;
    std::size_t k = 0;
    while (k < reads && x.read(xFirst + k, a) == y.read(yFirst + k, b)) {
        ++k;
    }
    return k;
}

TEST(HeldReadsInStep, FindsTheFirstDifferenceWhereverTheTasksEnd) {
    struct Pair {
        const char* name;
        Record first;
        Record second;
    };
    const std::string sixteen = "ACGTTGCAACGTTGCA";
    const std::vector<Pair> pairs = {
        {"in the lead",
         {sixteen + "AC", ""},
         {"ACGTTGCAACGTTGCT"
          "AC",
          ""}},
        {"lengths after equal leads", {sixteen + "ACG", ""}, {sixteen + "ACGA", ""}},
        {"a byte after the lead", {sixteen + "ACGTA", ""}, {sixteen + "ACGTC", ""}},
        {"after a byte that ends the lead", {"ACNA", ""}, {"ACNC", ""}},
        {"held whole in the lead", {"ACG", ""}, {"ACGT", ""}},
        {"the empty read", {"", ""}, {"A", ""}},
        {"lengths beyond the entry's bits",
         {std::string((1u << 22) - 1, 'A'), ""},
         {std::string(1u << 22, 'A'), ""}},
        {"qualities of the same bases",
         {sixteen + "AC", "IIIIIIIIIIIIIIIIII"},
         {sixteen + "AC", "IIIIIIIIIIIIIIIII#"}},
    };
    const Record filler{"ACGTACGTACGTACGTTT", ""};
    constexpr std::size_t readsPerTask = 4;
    constexpr std::size_t reads = 23;
    // Reads before the compared ones, a different number in each set, so that the positions
    // in the two sets are not the same.
    constexpr std::size_t xFirst = 2;
    constexpr std::size_t yFirst = 5;
    for (const Pair& pair : pairs) {
        for (const std::size_t at :
             {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5),
              std::size_t(8), std::size_t(11), std::size_t(12), reads - 1, reads}) {
            // The reads after the difference agree again, so that no later task ends early.
            std::vector<Record> x(xFirst + reads, filler);
            std::vector<Record> y(yFirst + reads, filler);
            if (at < reads) {
                x[xFirst + at] = pair.first;
                y[yFirst + at] = pair.second;
            }
            const HeldReads heldX = heldOf(x);
            const HeldReads heldY = heldOf(y);
            const std::size_t expected = sameReadsOneByOne(heldX, xFirst, heldY, yFirst, reads);
            ASSERT_EQ(expected, at) << pair.name;
            for (const std::size_t perTask : {readsPerTask, std::size_t(1), reads + 1}) {
                EXPECT_EQ(sameReadsInStep(heldX, xFirst, heldY, yFirst, reads, perTask), at)
                    << pair.name << ", difference at " << at << ", tasks of " << perTask;
            }
        }
    }
}

TEST(HeldReadsInStep, TheEarliestOfManyDifferencesCounts) {
    // Differences in every task but the first ones: the tasks that find theirs first must not
    // decide.
    std::vector<Record> x(64, Record{"ACGTACGTACGTACGTAAC", ""});
    std::vector<Record> y = x;
    for (std::size_t at = 63; at >= 9; at -= 3) {
        y[at].bases += "T";
    }
    EXPECT_EQ(sameReadsInStep(heldOf(x), 0, heldOf(y), 0, x.size(), 2), 9u);
}

TEST(HeldReadsInStep, CopiesEndingAtARead) {
    const HeldReads held = heldOf({{"A", ""}, {"C", ""}, {"C", ""}, {"C", ""}, {"G", ""}});
    struct Case {
        std::size_t first;
        std::size_t last;
        std::size_t copies;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, 1}, {0, 3, 3}, {2, 3, 2}, {3, 3, 1}, {0, 4, 1}, {0, 2, 2}, {1, 1, 1}}) {
        EXPECT_EQ(copiesEndingAt(held, c.first, c.last), c.copies)
            << "from " << c.first << " to " << c.last;
    }
    const HeldReads copies = heldOf(std::vector<Record>(1000, Record{"ACGTN", ""}));
    EXPECT_EQ(copiesEndingAt(copies, 0, 999), 1000u);
    EXPECT_EQ(copiesEndingAt(copies, 10, 500), 491u);
}

} // namespace
