// The progress on a terminal (a live line for the loads, a final count for each input) and
// --quiet, which silences the progress wherever it would go.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ToolRunner.hpp"

namespace {

// The text as a terminal shows it, each line end as CR LF.
std::string onTerminal(const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        shown += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    return shown;
}

// The pieces of terminal text between carriage returns and line ends: what each redraw wrote.
std::vector<std::string> drawnPieces(const std::string& text) {
    std::vector<std::string> pieces(1);
    for (const char byte : text) {
        if (byte == '\r' || byte == '\n') {
            pieces.emplace_back();
        } else {
            pieces.back() += byte;
        }
    }
    return pieces;
}

std::string escapedForRegex(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\/-])"), R"(\$&)");
}

void expectShown(const std::string& text, const std::string& pattern, const char* name) {
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern)))
        << name << ": no " << pattern << " in\n"
        << text;
}

// A file's live progress: its percentage read, its bytes of its size, its reads and its name.
std::string fileProgress(int input, const std::string& path) {
    return "input " + std::to_string(input) + ": [0-9]+%, [^|\r\n]* of [0-9.]+ [KMG]?i?B, " +
           "[0-9]+ reads, '" + escapedForRegex(path) + "'";
}

const std::vector<std::string> threeReads = {"ACGTTGCA", "AAAACCCC", "GATTACAG"};
const std::vector<std::string> threeMore = {"CCCCAAAA", "TTGGAACC", "ACACACAC"};

TEST(Progress, OnATerminalEachInputHasALiveLineAndAFinalCount) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq(threeReads));
    const std::string b = dir.write("b.fa", fasta(threeReads));
    const std::string c = dir.write("c.fq", fastq(threeMore));
    std::vector<std::string> six = threeReads;
    six.insert(six.end(), threeMore.begin(), threeMore.end());
    const std::string d = dir.write("d.fa", fasta(six));
    // More reads than a batch holds, so that the final count is not merely the last one drawn.
    std::vector<std::string> many;
    for (std::uint64_t i = 0; i < 10000; ++i) {
        many.push_back("AA" + randomBases(30, i) + "CC");
    }
    const std::string manyFastq = dir.write("many.fq", fastq(many));
    const std::string manyFasta = dir.write("many.fa", fasta(many));
    shell("samtools import -0 " + manyFastq + " -o " + dir.path("many.bam") + " 2>/dev/null");
    const std::string manyBam = dir.path("many.bam");
    // BGZF text that is not of four-line records is read as one stream, on the decoding threads.
    const std::string manyBgzf = dir.path("many.fa.gz");
    shell("bgzip -c " + manyFasta + " > " + manyBgzf);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> stdinBytes;
        std::vector<std::string> shown; // patterns
        std::string end;                // what the run ends with, after the progress
    };
    const std::string sorted = onTerminal("sorting the reads\nsorting the reads\n");
    const std::vector<Case> cases = {
        {"two files",
         {"-1", a, "-2", b},
         std::nullopt,
         {fileProgress(1, a), fileProgress(2, b), "\rinput 1: done, 3 reads *\r\n",
          "\rinput 2: done, 3 reads *\r\n"},
         sorted},
        {"files of many reads, a BAM",
         {"-1", manyFastq, "-2", manyBam},
         std::nullopt,
         {fileProgress(1, manyFastq), fileProgress(2, manyBam),
          "\rinput 1: done, 10000 reads *\r\n", "\rinput 2: done, 10000 reads *\r\n"},
         sorted},
        {"BGZF decoded on threads, which read the file themselves: its bytes read are counted",
         {"-t", "2", "-1", manyBgzf, "-2", manyFasta},
         std::nullopt,
         {"input 1: [1-9][0-9]*%, [^|\r\n]* of [0-9.]+ [KMG]?i?B, [0-9]+ reads, '" +
              escapedForRegex(manyBgzf) + "'",
          "\rinput 1: done, 10000 reads *\r\n"},
         sorted},
        {"a pipe: its reads, no size",
         {"-1", a, "-2", "-"},
         fastq(threeReads),
         {fileProgress(1, a), "input 2: ([0-9]+ reads/s, )?[0-9]+ reads, '-'",
          "\rinput 2: done, 3 reads *\r\n"},
         sorted},
        {"an input of two files names the one being read and counts both",
         {"-1", a, c, "-2", d},
         std::nullopt,
         {fileProgress(1, a), fileProgress(1, c), "\rinput 1: done, 6 reads *\r\n",
          "\rinput 2: done, 6 reads *\r\n"},
         sorted},
        {"a digest",
         {"-s", "-1", a},
         std::nullopt,
         {fileProgress(1, a), "\rinput 1: done, 3 reads *\r\n"},
         onTerminal(runTool({"-s", "-1", a}).out)},
    };
    for (const Case& c : cases) {
        TerminalSettings settings;
        settings.columns = 400;
        settings.stdinBytes = c.stdinBytes;
        const Captured run = runWithStderrOnTerminal(c.args, settings);
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        for (const std::string& pattern : c.shown) {
            expectShown(run.err, pattern, c.name);
        }
        ASSERT_GE(run.err.size(), c.end.size()) << c.name;
        EXPECT_EQ(run.err.substr(run.err.size() - c.end.size()), c.end) << c.name;
        // The text of a file or a pipe stays out, and no escape sequence comes in.
        EXPECT_EQ(run.err.find("processed"), std::string::npos) << c.name;
        EXPECT_EQ(run.err.find("reading '"), std::string::npos) << c.name;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << c.name;
    }
}

TEST(Progress, NoLineReachesTheTerminalsLastColumn) {
    ScratchDir dir;
    const std::string longName(120, 'n');
    const std::string a = dir.write(longName + "-1.fq", fastq(threeReads));
    const std::string b = dir.write(longName + "-2.fq", fastq(threeReads));
    for (const unsigned short columns : {20, 41, 80}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-1", a, "-2", b}, {"-s", "-1", a}}) {
            TerminalSettings settings;
            settings.columns = columns;
            const Captured run = runWithStderrOnTerminal(args, settings);
            EXPECT_EQ(run.status, 0) << run.err;
            bool live = false;
            for (const std::string& piece : drawnPieces(run.err)) {
                // The digest line is the answer, not the progress.
                if (piece.rfind("canonical-reads/", 0) == 0) {
                    continue;
                }
                EXPECT_LT(piece.size(), columns) << columns << " columns: " << piece;
                live = live || piece.rfind("input 1: ", 0) == 0;
            }
            EXPECT_TRUE(live) << columns << " columns:\n" << run.err;
        }
    }
}

// A merge of runs shows how far it has come within the terminal's width too, and not at all
// with --quiet.
TEST(Progress, AMergeStaysWithinTheTerminalsWidthAndQuietHidesIt) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", shortReadsThatAreMerged());
    const std::vector<std::string> args = {"-1", a, "-2", a, "-m", "8M", "-T", dir.path("")};
    TerminalSettings settings;
    settings.columns = 30;
    const Captured run = runWithStderrOnTerminal(args, settings);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("\rmerging sorted runs: "), std::string::npos) << run.err;
    for (const std::string& piece : drawnPieces(run.err)) {
        EXPECT_LT(piece.size(), settings.columns) << piece;
    }
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const Captured silent = runWithStderrOnTerminal(quiet, settings);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.err, "");
}

// A load that fails leaves the live line, so that the text after it (the sort of the other
// input, the failure) begins on a line of its own, word for word as anywhere else.
TEST(Progress, AFailureOnATerminalBeginsOnALineOfItsOwn) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq(threeReads));
    // The fault comes after more reads than an input takes ahead while the other opens, so that
    // it is found in the load, its live line drawn. The failing input is the first: where the
    // second fails, the first is stopped wherever its reading has come to.
    const std::string bad =
        dir.write("bad.fq", repeated(fastq({randomBases(100)}), 45000) + "@r1\nACGT\n+\nIII\n");
    const std::vector<std::string> args = {"-1", bad, "-2", a};
    const Captured run = runWithStderrOnTerminal(args);
    EXPECT_EQ(run.status, 1);
    const std::string piped = runTool(args).err;
    const std::size_t reportAt = piped.find("Exception : [");
    ASSERT_NE(reportAt, std::string::npos) << piped;
    const std::string report = onTerminal(piped.substr(reportAt));
    ASSERT_GT(run.err.size(), report.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - report.size()), report);
    EXPECT_EQ(run.err[run.err.size() - report.size() - 1], '\n') << run.err;
}

TEST(Progress, QuietShowsNoProgressOnATerminalOrElsewhere) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq(threeReads));
    const std::string b = dir.write("b.fa", fasta(threeReads));
    const std::string c = dir.write("c.fq", fastq(threeMore));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err; // with --quiet, where standard error is not a terminal
    };
    const std::vector<Case> cases = {
        {"equal", {"-1", a, "-2", b}, 0, ""},
        {"an input of two files", {"-1", a, c, "-2", c, b}, 0, ""},
        {"a digest", {"-s", "-1", a}, 0, ""},
        {"different: the report stays",
         {"-1", a, "-2", c},
         1,
         "files first differed at read 0\nfile 1 had: AAAACCCC\nfile 2 had: ACACACAC\n"},
    };
    for (const Case& c : cases) {
        for (const char* quiet : {"-Q", "--quiet"}) {
            std::vector<std::string> args = c.args;
            args.push_back(quiet);
            const ToolRun piped = runTool(args);
            EXPECT_EQ(piped.status, c.status) << c.name;
            EXPECT_EQ(piped.err, c.err) << c.name;
            // The answer on standard output is that of a run without it.
            EXPECT_EQ(piped.out, runTool(c.args).out) << c.name;
            const Captured terminal = runWithStderrOnTerminal(args);
            EXPECT_EQ(terminal.status, c.status) << c.name;
            EXPECT_EQ(terminal.err, onTerminal(c.err + piped.out)) << c.name;
        }
    }
}

} // namespace
