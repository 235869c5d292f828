// Read pairs as users' own tools write them: FASTQ pairs, their unaligned BAMs (samtools
// import), their alignment (bowtie2, sorted by coordinate), its CRAM and merged lanes, made by
// make_fixtures.sh before these tests run, and copies of them with one fault planted each.
#include <gtest/gtest.h>

#include "ToolRunner.hpp"

namespace {

const std::string fixtures = RECORD_FIXTURES;

std::string fixture(const std::string& name) {
    return fixtures + "/" + name;
}

std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// The pairs as the one-file forms hold them: unaligned (mates from /1 /2 names, from CASAVA
// comments, with tags), aligned and sorted, as CRAM, with '=' for bases that match the
// reference, and as two lanes merged.
const std::vector<std::string> singleFiles = {"unaligned.bam", "casava.bam",   "tagged.bam",
                                              "aligned.bam",   "aligned.cram", "calmd.bam",
                                              "lanes.bam"};

TEST(RealFiles, EveryArchivedFormHoldsTheReadsOfThePairs) {
    for (const auto& file : singleFiles) {
        for (const std::vector<std::string>& fields :
             {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
            const ToolRun run = runTool(joined(
                {"-1", fixture("unaligned.bam"), "-2", fixture(file), "-r", fixture("ref.fa")},
                fields));
            EXPECT_EQ(run.status, 0) << file << " " << fields.size() << ": " << run.err;
        }
    }
}

// Without the options that compare them, names, mates, tags and read groups are not part of a
// read: a fault in them alone leaves the reads the same, while a lost mate is a lost read.
TEST(RealFiles, AFaultInTheRecordsFieldsAloneLeavesTheReadsAsTheyWere) {
    struct Case {
        const char* fault;
        std::string original;
        std::string faulty;
        int status;
    };
    const std::vector<Case> cases = {
        {"one mate dropped", "unaligned.bam", "dropped.bam", 1},
        {"one tag value changed", "tagged.bam", "tag_changed.bam", 0},
        {"one read moved to another read group", "lanes.bam", "rg_moved.bam", 0},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool({"-1", fixture(c.original), "-2", fixture(c.faulty), "-q"});
        EXPECT_EQ(run.status, c.status) << c.fault << ": " << run.err;
    }
}

} // namespace
