// The memory budget holds whatever the length of the reads: the peak stays within the budget,
// a fixed headroom and a few copies of the longest read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include "ToolRunner.hpp"

namespace {

const std::string sorting = "sorting the reads\n";
const std::string oneRead = "\r\rprocessed 1 reads";

// What the tool may take beside its budget: its code, libraries, threads and input buffers, and
// per file three copies of its longest read (the parser's line, the read held, the batch that
// hands it on).
constexpr std::size_t headroom = 64 * MiB;
constexpr std::size_t copiesOfLongestRead = 6;

std::string reverseComplement(const std::string& read) {
    std::string flipped(read.rbegin(), read.rend());
    for (char& c : flipped) {
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    }
    return flipped;
}

struct LongReadPair {
    std::string first;
    std::string second;  // the same reads, in another order, every other one flipped
    std::string changed; // the second with one base of one read changed
    std::size_t longest = 0;
};

// `count` reads of `shortest` to `longest` bases, each file FASTA with the reads on one line.
// Written a read at a time: the child's peak counts what the test process held when it forked.
LongReadPair writeLongReads(const ScratchDir& dir, const std::string& name, std::size_t count,
                            std::size_t shortest, std::size_t longest) {
    std::vector<std::size_t> lengths;
    std::uint64_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        lengths.push_back(shortest + (state >> 33) % (longest - shortest + 1));
    }
    LongReadPair pair;
    pair.first = dir.path(name + "_1.fa");
    pair.second = dir.path(name + "_2.fa");
    pair.changed = dir.path(name + "_changed.fa");
    std::ofstream first(pair.first, std::ios::binary);
    std::ofstream second(pair.second, std::ios::binary);
    std::ofstream changed(pair.changed, std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
        first << ">r" << i << "\n" << randomBases(lengths[i], i + 1) << "\n";
        const std::size_t j = count - 1 - i;
        std::string read = randomBases(lengths[j], j + 1);
        if (i % 2 == 0) {
            read = reverseComplement(read);
        }
        second << ">s" << i << "\n" << read << "\n";
        if (i == count / 2) {
            read[read.size() / 2] = 'N';
        }
        changed << ">s" << i << "\n" << read << "\n";
        pair.longest = std::max(pair.longest, lengths[i]);
    }
    return pair;
}

std::string makeTempDir(const ScratchDir& dir) {
    const std::string temp = dir.path("temp");
    mkdir(temp.c_str(), 0700);
    return temp;
}

TEST(LongReadMemory, ThousandsOfLongReadsStayWithinTheBudget) {
    ScratchDir dir;
    const std::string temp = makeTempDir(dir);
    const LongReadPair pair = writeLongReads(dir, "nanopore", 2000, 10000, 50000);
    for (const std::size_t budget : {1 * MiB, 16 * MiB, 256 * MiB}) {
        const std::string size = std::to_string(budget / MiB) + "M";
        const ToolRun run = runTool({"-1", pair.first, "-2", pair.second, "-m", size, "-T", temp});
        EXPECT_EQ(run.status, 0) << size << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << size;
        if (memoryIsMeasurable) {
            EXPECT_LE(run.peakResidentBytes, budget + headroom + copiesOfLongestRead * pair.longest)
                << size;
        }
        // The merges under the budget still find a difference.
        const ToolRun differing =
            runTool({"-1", pair.first, "-2", pair.changed, "-m", size, "-T", temp});
        EXPECT_EQ(differing.status, 1) << size;
        EXPECT_NE(differing.err.find("files first differed at read "), std::string::npos)
            << size << ": " << differing.err.substr(0, 300);
    }
}

// A read far longer than the budget is held alone and written as a run of its own.
TEST(LongReadMemory, AReadLongerThanTheBudgetIsHeldAlone) {
    ScratchDir dir;
    const std::string temp = makeTempDir(dir);
    const LongReadPair pair = writeLongReads(dir, "one", 1, 16000000, 16000000);
    const std::string beside = dir.path("beside.fa");
    const std::string besideFlipped = dir.path("beside_flipped.fa");
    shell("cd '" + dir.path("") + "' && { cat one_1.fa; echo '>s'; echo ACGT; } > beside.fa && " +
          "{ echo '>s'; echo ACGT; cat one_2.fa; } > beside_flipped.fa");
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {
        {"one read", pair.first, pair.second},
        {"beside a short read", beside, besideFlipped},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool({"-1", c.first, "-2", c.second, "-m", "1M", "-T", temp});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << c.name;
        if (memoryIsMeasurable) {
            EXPECT_LE(run.peakResidentBytes,
                      1 * MiB + headroom + copiesOfLongestRead * pair.longest)
                << c.name;
        }
    }
}

} // namespace
