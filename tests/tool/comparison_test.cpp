// The answer and its report: agreement, different counts, the first differing position.
#include <gtest/gtest.h>

#include "ToolRunner.hpp"

namespace {

// Writes pairs of small read files, runs the tool on them and checks the status and the report on
// standard error. Expected output is built in the order the tool writes it: progress and the
// sorting line for file 1, the same for file 2, then the report. The cases are repeated under
// memory budgets that force sorting on disk, because the budget must not alter the answer.
const std::string sorting = "sorting the reads\n";

// An empty file shows no progress. Other counts give the same text, which holds only for files of
// at most a million reads, as in the cases here.
std::string progress(int count) {
    return count == 0 ? "" : "\r\rprocessed 1 reads";
}

// The comparison cases run with the reads in memory, then with every file split into runs.
const std::vector<std::vector<std::string>> budgets = {{}, {"-m", "1B"}, {"--memory", "40B"}};

// Labels a failure with the budget in use, e.g. ", with -m 1B". A budget is either empty or an
// option and its value, since the first two elements are read.
std::string withBudget(const std::vector<std::string>& budget) {
    return budget.empty() ? std::string() : ", with " + budget[0] + " " + budget[1];
}

// The report is only the part after the progress and sorting lines, and is empty when the files
// agree.
struct Case {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    int status;
    std::string report;
};

TEST(Comparison, AnswersAndReports) {
    // Positions count from 0 in the sorted canonical reads, not in file order. ANGT, for example,
    // is reported as ACNT, its reverse complement, which sorts first. When the numbers of reads
    // differ, the counts are reported and no position is given.
    const std::vector<Case> cases = {
        {"both empty", {}, {}, 0, ""},
        {"reordered and flipped", {"AACG", "TTTT", "GATTACA"}, {"TGTAATC", "AAAA", "CGTT"}, 0, ""},
        {"palindrome", {"ACGT"}, {"ACGT"}, 0, ""},
        {"repeats count", {"AAAA", "AAAA"}, {"AAAA", "TTTT"}, 0, ""},
        {"sizes differ",
         {"AAAA", "CCCC", "GGGG"},
         {"AAAA", "CCCC", "GGGG", "TTTT"},
         1,
         "files have a different number of reads\nfile 1 has 3 reads\nfile 2 has 4 reads\n"},
        {"second empty",
         {"ACGT"},
         {},
         1,
         "files have a different number of reads\nfile 1 has 1 reads\nfile 2 has 0 reads\n"},
        {"repeat missing",
         {"AAAA", "AAAA"},
         {"AAAA", "CCCC"},
         1,
         "files first differed at read 1\nfile 1 had: AAAA\nfile 2 had: CCCC\n"},
        {"last position",
         {"AAAA", "CCCC", "GATA"},
         {"AAAA", "CCCC", "GATC"},
         1,
         "files first differed at read 2\nfile 1 had: GATA\nfile 2 had: GATC\n"},
        {"prefix is not equal",
         {"AC"},
         {"ACG"},
         1,
         "files first differed at read 0\nfile 1 had: AC\nfile 2 had: ACG\n"},
        {"report shows the canonical form",
         {"TTTT"},
         {"CCCC"},
         1,
         "files first differed at read 0\nfile 1 had: AAAA\nfile 2 had: CCCC\n"},
        // Lower case and other letters are complemented without loss, so reads that differ
        // are never mistaken for one another.
        {"lower case kept apart",
         {"acgt"},
         {"aaaa"},
         1,
         "files first differed at read 0\nfile 1 had: acgt\nfile 2 had: aaaa\n"},
        {"lower case flipped", {"aacg", "RYKM"}, {"cgtt", "KMRY"}, 0, ""},
        {"N is not a wildcard",
         {"ANGT"},
         {"ACGT"},
         1,
         "files first differed at read 0\nfile 1 had: ACNT\nfile 2 had: ACGT\n"},
    };
    // A budget of one byte sends every read to a run of its own and merges them two at a time,
    // in as many passes as the reads need; the answers and reports must not change.
    for (const auto& budget : budgets) {
        for (const auto& c : cases) {
            ScratchDir dir;
            const std::string a = dir.write("a.fa", fasta(c.first));
            // One side is FASTA and the other FASTQ, so each case also shows that the format and
            // the qualities play no part in the default comparison.
            const std::string b = dir.write("b.fq", fastq(c.second));
            std::vector<std::string> args = {"-1", a, "-2", b};
            args.insert(args.end(), budget.begin(), budget.end());
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, c.status) << c.name << withBudget(budget);
            // The sorting line is expected even for an empty file, where progress() gives nothing.
            EXPECT_EQ(run.err, progress(int(c.first.size())) + sorting +
                                   progress(int(c.second.size())) + sorting + c.report)
                << c.name << withBudget(budget);
            EXPECT_EQ(run.out, "") << c.name << withBudget(budget);
        }
    }
}

// Many reads in many runs, merged in several passes and walked side by side: the report must be
// the one the reads held in memory give, wherever the difference falls among the runs.
TEST(Comparison, RunsOnDiskGiveTheReportOfReadsInMemory) {
    std::vector<std::string> reads;
    // A fixed seed for a xorshift generator, so every run of the test works on the same reads.
    std::uint64_t state = 88172645463325252ULL;
    for (int i = 0; i < 3000; ++i) {
        std::string read;
        // Every eleventh read is empty; the others have 1 to 37 bases.
        const std::size_t n = i % 11 == 0 ? 0 : 1 + i % 37;
        for (std::size_t j = 0; j < n; ++j) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            read += "ACGTACGTACGTACGTN"[state % 17];
        }
        // Every ninth read after the first copies an earlier one, so repeats are spread over the
        // runs: read 18 copies read 9, which itself copied read 4.
        reads.push_back(i % 9 == 0 && i > 0 ? reads[i / 2] : read);
    }
    std::vector<std::string> flipped;
    // Builds the second file as the reverse complement of each read in reverse order, with N left
    // as it is. It holds the same canonical reads, so it agrees with the first until one is
    // changed.
    for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
        std::string read(it->rbegin(), it->rend());
        for (char& c : read) {
            c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
        }
        flipped.push_back(read);
    }
    struct Change {
        const char* name;
        std::size_t at;
        std::string read; // in place of the read at `at`
    };
    // Each change replaces one read and adds none, so the number of reads stays 3000 and the
    // report has to find a position. "none" puts back reads[0], which is empty and so its own
    // reverse complement.
    const std::vector<Change> changes = {
        {"none", 0, reads[0]},
        {"the smallest read", 0, "A"},
        {"a read in the middle", 1500, reads[1500] + "G"},
        {"a repeat", 18, reads[17]},
        {"an empty read", 2, ""},
        {"the largest read", 2999, "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT"},
    };
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta(reads));
    for (const auto& change : changes) {
        std::vector<std::string> changed = flipped;
        // The flipped list runs backwards, so read 18 sits at index 2999 - 18 = 2981.
        changed[changed.size() - 1 - change.at] = change.read;
        const std::string b = dir.write("b.fq", fastq(changed));
        const ToolRun inMemory = runTool({"-1", a, "-2", b});
        EXPECT_EQ(inMemory.status, std::string(change.name) == "none" ? 0 : 1) << change.name;
        // The run without a budget supplies the expected text, so any difference comes from how
        // the runs were split and merged.
        for (const char* budget : {"1B", "20K", "100K"}) {
            const ToolRun run = runTool({"-1", a, "-2", b, "-m", budget, "-T", dir.path("")});
            EXPECT_EQ(run.status, inMemory.status) << change.name << ", " << budget;
            EXPECT_EQ(run.err, inMemory.err) << change.name << ", " << budget;
        }
    }
}

TEST(Comparison, RawBytesOfADifferingReadReachAFileUnchanged) {
    ScratchDir dir;
    // Holds a terminal escape sequence and bytes that are not valid UTF-8; the report must neither
    // escape nor drop any of them.
    const std::string odd = std::string("AC\x1b]0;x\x07") + "\xc3\x7f";
    const std::string a = dir.write("a.fa", fasta({odd}));
    const std::string b = dir.write("b.fa", fasta({"ACGT"}));
    for (const auto& budget : budgets) {
        std::vector<std::string> args = {"-1", a, "-2", b};
        args.insert(args.end(), budget.begin(), budget.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << withBudget(budget);
        EXPECT_NE(run.err.find("file 1 had: " + odd + "\n"), std::string::npos)
            << withBudget(budget);
    }
}

TEST(Comparison, ProgressIsWrittenBeforeEveryMillionthRead) {
    ScratchDir dir;
    std::string many;
    many.reserve(4 * 1000001);
    // Each record is 4 bytes with an empty name, so a cut at 4 * 1000000 bytes drops exactly the
    // last read.
    for (int i = 0; i < 1000001; ++i) {
        many += ">\nA\n";
    }
    const std::string a = dir.write("a.fa", many);
    const std::string b = dir.write("b.fa", many.substr(0, 4 * 1000000));
    const ToolRun run = runTool({"-1", a, "-2", b});
    EXPECT_EQ(run.status, 1);
    // Progress comes before reads 1 and 1000001. The second file ends at 1000000 and so shows one
    // progress text only.
    EXPECT_EQ(run.err, "\r\rprocessed 1 reads\r\rprocessed 1000001 reads" + sorting +
                           "\r\rprocessed 1 reads" + sorting +
                           "files have a different number of reads\nfile 1 has 1000001 reads\n"
                           "file 2 has 1000000 reads\n");
}

} // namespace
