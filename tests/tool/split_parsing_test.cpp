// FASTQ files, plain and in BGZF, large enough to be parsed in parts on several threads: the
// answer, and the message for a malformed record, are those of one parser over the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ToolRunner.hpp"

namespace {

std::string reverseComplement(const std::string& read) {
    std::string flipped(read.rbegin(), read.rend());
    for (char& base : flipped) {
        base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : 'A';
    }
    return flipped;
}

// About 2 MB of FASTQ: parts of 256 KiB, given memory for several parsers.
std::vector<std::string> manyReads() {
    std::vector<std::string> reads;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        reads.push_back(randomBases(150, i));
    }
    return reads;
}

// The tool on the two files, parsed in parts and (with one thread) as one stream.
std::pair<ToolRun, ToolRun> inPartsAndWhole(const std::string& first, const std::string& second) {
    const std::vector<std::string> files = {"-1", first, "-2", second, "--memory", "64M"};
    std::vector<std::string> inParts = files;
    inParts.insert(inParts.end(), {"--threads", "4"});
    std::vector<std::string> whole = files;
    whole.insert(whole.end(), {"--threads", "1"});
    return {runTool(inParts), runTool(whole)};
}

TEST(SplitParsing, TheAnswerIsThatOfOneParser) {
    ScratchDir dir;
    const std::vector<std::string> reads = manyReads();
    std::vector<std::string> shuffled = reads;
    std::mt19937_64 random(3);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (std::size_t i = 0; i < shuffled.size(); i += 2) {
        shuffled[i] = reverseComplement(shuffled[i]);
    }
    std::vector<std::string> changed = shuffled;
    changed[5000][70] = changed[5000][70] == 'A' ? 'C' : 'A';
    const std::string first = dir.write("first.fq", fastq(reads));
    struct Case {
        const char* name;
        std::string second;
        int status;
    };
    const std::string changedFile = dir.write("changed.fq", fastq(changed));
    shell("bgzip -c " + changedFile + " > " + dir.path("changed.fq.gz"));
    const std::vector<Case> cases = {
        {"the same reads", dir.write("same.fq", fastq(shuffled)), 0},
        {"one read changed late in the file", changedFile, 1},
        {"one read changed late in a BGZF file", dir.path("changed.fq.gz"), 1},
    };
    for (const Case& c : cases) {
        const auto [inParts, whole] = inPartsAndWhole(first, c.second);
        EXPECT_EQ(inParts.status, c.status) << c.name << ": " << inParts.err;
        EXPECT_EQ(inParts.status, whole.status) << c.name;
        EXPECT_EQ(inParts.err, whole.err) << c.name;
    }
}

TEST(SplitParsing, AMalformedRecordInALaterPartIsReportedWithItsNumber) {
    ScratchDir dir;
    std::string text = fastq(manyReads());
    // Record 5001 loses its separator line.
    std::size_t at = text.find("@read5000 ");
    at = text.find("\n+\n", at);
    text.erase(at + 1, 2);
    const std::string good = dir.write("good.fq", fastq(manyReads()));
    const std::string damagedPlain = dir.write("damaged.fq", text);
    shell("bgzip -c " + damagedPlain + " > " + dir.path("damaged.fq.gz"));
    for (const std::string& damaged : {damagedPlain, dir.path("damaged.fq.gz")}) {
        const auto [inParts, whole] = inPartsAndWhole(good, damaged);
        EXPECT_EQ(inParts.status, 1);
        EXPECT_NE(inParts.err.find("malformed record 5001 in '" + damaged + "'"), std::string::npos)
            << inParts.err;
        EXPECT_EQ(inParts.err, whole.err);
    }
}

} // namespace
