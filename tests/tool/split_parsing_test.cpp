// FASTQ files, plain and in BGZF, large enough to be parsed in parts on several threads: the
// answer, and the message for a malformed record, are those of one parser over the whole file,
// with qualities compared or not.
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

// The quality line of the record that begins with `header` gets another byte at `at`.
std::string withQualityChanged(std::string text, const std::string& header, std::size_t at) {
    std::size_t line = text.find(header);
    line = text.find("\n+\n", line) + 3;
    text[line + at] = text[line + at] == 'I' ? '5' : 'I';
    return text;
}

// The tool on the two files, parsed in parts and (with one thread) as one stream.
std::pair<ToolRun, ToolRun> inPartsAndWhole(const std::string& first, const std::string& second,
                                            bool qualities = false) {
    std::vector<std::string> files = {"-1", first, "-2", second, "--memory", "64M"};
    if (qualities) {
        files.push_back("-q");
    }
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
    // One quality byte of a record late in the second file differs.
    const std::string otherQuality = withQualityChanged(fastq(shuffled), "@read5001 ", 20);
    struct Case {
        const char* name;
        std::string second;
        bool qualities;
        int status;
    };
    const std::string changedFile = dir.write("changed.fq", fastq(changed));
    shell("bgzip -c " + changedFile + " > " + dir.path("changed.fq.gz"));
    const std::string qualityFile = dir.write("quality.fq", otherQuality);
    shell("bgzip -c " + qualityFile + " > " + dir.path("quality.fq.gz"));
    const std::vector<Case> cases = {
        {"the same reads", dir.write("same.fq", fastq(shuffled)), false, 0},
        {"one read changed late in the file", changedFile, false, 1},
        {"one read changed late in a BGZF file", dir.path("changed.fq.gz"), false, 1},
        {"the same records", dir.path("same.fq"), true, 0},
        {"one quality changed late in the file", qualityFile, true, 1},
        {"one quality changed late in a BGZF file", dir.path("quality.fq.gz"), true, 1},
        {"the same reads with one quality changed", qualityFile, false, 0},
    };
    for (const Case& c : cases) {
        const auto [inParts, whole] = inPartsAndWhole(first, c.second, c.qualities);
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
        // The first input's progress stops wherever the second's failure finds it.
        EXPECT_EQ(failureReport(inParts.err), failureReport(whole.err));
    }
}

TEST(SplitParsing, AQualityLineOfTheWrongLengthInALaterPartIsReportedWithItsNumber) {
    ScratchDir dir;
    std::string text = fastq(manyReads());
    // Record 4201's quality line is a byte short.
    std::size_t at = text.find("@read4200 ");
    at = text.find("\n+\n", at) + 3;
    text.erase(at, 1);
    const std::string damaged = dir.write("damaged.fq", text);
    const std::string good = dir.write("good.fq", fastq(manyReads()));
    for (const bool qualities : {false, true}) {
        const auto [inParts, whole] = inPartsAndWhole(good, damaged, qualities);
        EXPECT_EQ(inParts.status, 1) << qualities;
        EXPECT_NE(inParts.err.find("malformed record 4201 in '" + damaged +
                                   "': line 16804: quality line is 149 bytes, the read 150"),
                  std::string::npos)
            << inParts.err;
        EXPECT_EQ(failureReport(inParts.err), failureReport(whole.err)) << qualities;
    }
}

} // namespace
