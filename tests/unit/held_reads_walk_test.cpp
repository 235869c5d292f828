// The walk over held reads, whose agreeing stretch is compared in place, against the walk over
// the same reads given as a plain stream, a batch at a time: the same status, report, first
// difference and listing, wherever the first difference falls against the tasks that compare
// held reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <unistd.h>

#include "VectorReadSets.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/ReadSetComparison.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReads.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/HeldReadsInStep.hpp"
#include "readset/ReadAhead.hpp"

namespace {

// What one walk leaves behind, gathered so that two walks can be compared field by field. The
// table is the content of the listing's file, and stays empty for a walk without a listing.
struct Walked {
    int status = 0;
    std::string report;
    std::string table;
    std::optional<FirstDifference> first;
};

bool operator==(const FirstDifference& a, const FirstDifference& b) {
    return a.position == b.position && a.first == b.first && a.second == b.second &&
           a.firstQualities == b.firstQualities && a.secondQualities == b.secondQualities;
}

// Read as binary, so the bytes are compared as written. An empty file puts no characters into the
// stream and sets its failbit, but str() still gives the empty string.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs one comparison and collects its outcome. A walk uses up its streams, so each call needs two
// fresh ones; the counts are passed beside them.
Walked walk(SortedReadStream& a, std::uint64_t countA, SortedReadStream& b, std::uint64_t countB,
            bool listed, bool qualities) {
    const RecordFields fields{qualities};
    // An array, not a pointer to a literal: mkstemp writes the name it chose over the X's, and the
    // code below uses that name.
    char pattern[] = "/tmp/cc-held-walk-XXXXXX";
    const int fd = mkstemp(pattern);
    // Just the name is needed from here on: the listing is given the path, not the descriptor.
    if (fd >= 0) {
        ::close(fd);
    }
    Walked walked;
    std::ostringstream report;
    {
        // The listing lives in a scope of its own so that it is destroyed before its file is read
        // below; what it writes up to then is in the table.
        std::unique_ptr<DifferenceListing> listing;
        if (listed) {
            listing = std::make_unique<DifferenceListing>(pattern, fields);
        }
        walked.status =
            compareReadSets({countA, a}, {countB, b},
                            ComparisonOutput{report, false, listing.get(), &walked.first, fields});
    }
    walked.report = report.str();
    // Without a listing the file is still as mkstemp made it, so the table is empty.
    walked.table = fileContent(pattern);
    ::unlink(pattern);
    return walked;
}

// Sorted records (bases, then qualities) or reads, held in that order.
HeldReads heldOf(const std::vector<std::string>& sorted, bool qualities) {
    // No sort() follows, so the caller must pass the reads in order already: read i of the held
    // set is then element i of the vector.
    HeldReads held;
    for (const std::string& read : sorted) {
        if (qualities) {
            held.appendCanonicalRecordForm(canonical::recordBases(read),
                                           canonical::recordQualities(read));
        } else {
            held.appendCanonicalForm(read);
        }
    }
    return held;
}

enum class HeldStream { cursor, readAhead };

std::unique_ptr<SortedReadStream> streamOf(const HeldReads& held, HeldStream how) {
    // The stream starts at the first read of the set, so one held set can serve several walks,
    // each through a stream of its own.
    auto cursor = std::make_unique<HeldReadsCursor>(held);
    if (how == HeldStream::cursor) {
        return cursor;
    }
    return std::make_unique<ReadAhead>(std::move(cursor), std::size_t(1) << 16);
}

// Takes the walk over plain vectors as the expected answer and checks the held walks against it,
// with and without a listing and through both kinds of stream. Both sets must be sorted.
void expectTheBatchWalksAnswer(const std::vector<std::string>& first,
                               const std::vector<std::string>& second, bool qualities,
                               const std::string& name) {
    const HeldReads heldFirst = heldOf(first, qualities);
    const HeldReads heldSecond = heldOf(second, qualities);
    for (const bool listed : {false, true}) {
        // Made anew for each value of listed, since the walk before has read them.
        VectorReads plainFirst(first);
        VectorReads plainSecond(second);
        const Walked expected =
            walk(plainFirst, first.size(), plainSecond, second.size(), listed, qualities);
        for (const HeldStream how : {HeldStream::cursor, HeldStream::readAhead}) {
            const std::string what = name + (listed ? ", listed" : "") +
                                     (how == HeldStream::readAhead ? ", read ahead" : "");
            const std::unique_ptr<SortedReadStream> a = streamOf(heldFirst, how);
            const std::unique_ptr<SortedReadStream> b = streamOf(heldSecond, how);
            const Walked walked = walk(*a, first.size(), *b, second.size(), listed, qualities);
            EXPECT_EQ(walked.status, expected.status) << what;
            EXPECT_EQ(walked.report, expected.report) << what;
            EXPECT_EQ(walked.table, expected.table) << what;
            EXPECT_EQ(walked.first.has_value(), expected.first.has_value()) << what;
            // Dereferencing an empty optional is undefined; where only one side has a difference,
            // the check above has already reported it.
            if (walked.first && expected.first) {
                EXPECT_TRUE(*walked.first == *expected.first) << what;
            }
        }
    }
}

std::string randomBases(std::mt19937_64& random, std::size_t n) {
    std::string bases(n, 'A');
    for (char& base : bases) {
        // About one letter in five is N, so few reads (0.8 to the 16th, about 3%) begin with the
        // 16 bases a lead can hold.
        base = "ACGTN"[random() % 5];
    }
    return bases;
}

// Distinct reads of 20 to 40 bytes, sorted, with ten copies of one of them near the start; with
// qualities, records.
std::vector<std::string> readSet(std::size_t n, bool qualities) {
    // Seeded with the size, so the same arguments give the same reads in every run.
    std::mt19937_64 random(n);
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < n; ++i) {
        std::string read = randomBases(random, 20 + random() % 21);
        if (qualities) {
            // One quality value for the whole read, as many bytes as it has bases: a record is 40
            // to 80 bytes long, its halves equal.
            read += std::string(read.size(), "#5?I"[random() % 4]);
        }
        reads.push_back(read);
    }
    std::sort(reads.begin(), reads.end(), [qualities](const std::string& a, const std::string& b) {
        return canonical::recordLess(a, b, RecordFields{qualities});
    });
    // Places 101 to 109 take the value of place 100, which makes ten copies. The order holds,
    // because that value is not greater than those it replaces. Needs at least 110 reads.
    std::fill(reads.begin() + 101, reads.begin() + 110, reads[100]);
    return reads;
}

// The first place where the sets differ; where one set begins with the whole of the other, the
// shorter one's size. The range is cut to that size because mismatch does not check the end of b.
std::size_t firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    return static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()).first -
        a.begin());
}

TEST(HeldReadsWalk, AnswersAsTheBatchWalkWhereverTheFirstDifferenceFalls) {
    constexpr std::size_t task = heldReadsPerTask;
    for (const bool qualities : {false, true}) {
        // Two and a half tasks and seven reads, so the sets cross two task edges and end in a task
        // that is not full.
        const std::vector<std::string> reads = readSet(task * 5 / 2 + 7, qualities);
        const std::size_t n = reads.size();
        ASSERT_GT(n, 2 * task + 2);
        auto sorted = [qualities](std::vector<std::string> set) {
            std::sort(set.begin(), set.end(),
                      [qualities](const std::string& a, const std::string& b) {
                          return canonical::recordLess(a, b, RecordFields{qualities});
                      });
            return set;
        };
        // One read longer by a byte (its lead is the same), a byte changed, a quality changed.
        auto longer = [qualities](const std::string& read) {
            // A record grows by a base and a quality, so its halves stay equal: ACGT#### becomes
            // ACGTA####I.
            return qualities ? std::string(canonical::recordBases(read)) + "A" +
                                   std::string(canonical::recordQualities(read)) + "I"
                             : read + "A";
        };
        auto changed = [](std::string read) {
            read[read.size() - 1] = read[read.size() - 1] == 'I' ? '#' : 'I';
            return read;
        };
        const std::string suffix = qualities ? ", qualities" : "";
        expectTheBatchWalksAnswer(reads, reads, qualities, "equal" + suffix);
        for (const std::size_t at :
             {std::size_t(0), task - 1, task, task + 1, n / 2, 2 * task, n - 1}) {
            std::vector<std::string> other = reads;
            other[at] = longer(reads[at]);
            // The altered read may no longer belong at its place, and the walk needs sorted sets.
            // The longer read sorts after the original, so place at then holds it or the read that
            // followed. The check below would fail if the original had another copy just after it.
            other = sorted(other);
            ASSERT_EQ(firstDifference(reads, other), at);
            expectTheBatchWalksAnswer(reads, other, qualities,
                                      "a longer read at " + std::to_string(at) + suffix);
            other = reads;
            other[at] = changed(reads[at]);
            other = sorted(other);
            ASSERT_EQ(firstDifference(reads, other), at);
            expectTheBatchWalksAnswer(reads, other, qualities,
                                      "a changed byte at " + std::to_string(at) + suffix);
        }
        // Copies of one read across a task's edge, one fewer in the second set and another
        // read in its place: the listing counts the copies on both sides of the difference.
        std::vector<std::string> copies = reads;
        // Six copies, three on each side of the edge between the first two tasks. They take the
        // smallest of the six values, so the order holds.
        for (std::size_t i = task - 3; i <= task + 2; ++i) {
            copies[i] = reads[task - 3];
        }
        copies = sorted(copies);
        std::vector<std::string> fewer = copies;
        // The search starts at the edge, inside the run of copies, and end is the place after the
        // run, task + 3. Lengthening the read at task + 2 leaves five copies against six, so the
        // sets first differ there, beyond the edge.
        const auto last = std::find(fewer.begin() + task, fewer.end(), copies[task - 3]);
        const std::size_t end = static_cast<std::size_t>(
            std::find_if(last, fewer.end(),
                         [&](const std::string& read) { return read != copies[task - 3]; }) -
            fewer.begin());
        fewer[end - 1] = longer(fewer[end - 1]);
        fewer = sorted(fewer);
        ASSERT_GT(firstDifference(copies, fewer), task);
        expectTheBatchWalksAnswer(copies, fewer, qualities, "copies across the edge" + suffix);
        // More reads in one set: the walk goes on to the end with a listing.
        std::vector<std::string> more = reads;
        // The last three reads come twice in the larger set, so once sorted the sets part at n -
        // 2, before the smaller one ends: x y z against x x y y z z. The range comes from reads,
        // since a vector must not insert from itself.
        more.insert(more.end(), reads.end() - 3, reads.end());
        expectTheBatchWalksAnswer(reads, sorted(more), qualities, "more reads" + suffix);
        // With no reads in the first set there is no agreeing stretch at all.
        expectTheBatchWalksAnswer({}, reads, qualities, "one empty" + suffix);
    }
}

} // namespace
