// Inputs and surroundings that a careless tool would crash on, hang on or misreport: terminal
// control bytes in reads, memory running out, reads far longer or far more numerous than usual,
// and line ends and bytes that are not what a FASTA/FASTQ reader expects.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

const std::string sorting = "sorting the reads\n";
const std::string oneRead = "\r\rprocessed 1 reads";

std::string failure(const std::string& message) {
    return "Exception : [" + message + "]\n" + usageLines();
}

std::string reverseComplement(const std::string& read) {
    std::string flipped(read.rbegin(), read.rend());
    for (char& c : flipped) {
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    }
    return flipped;
}

std::string progressFor(std::size_t reads) {
    std::string text;
    for (std::size_t shown = 1; shown <= reads; shown += 1000000) {
        text += "\r\rprocessed " + std::to_string(shown) + " reads";
    }
    return text;
}

// What the tool may hold for inputs of this size: a few times the bytes (a record being read,
// its canonical copy, the read set) plus a fixed cost per read, above the cost of starting up.
std::size_t memoryBudget(std::size_t inputBytes, std::size_t reads) {
    return 64 * MiB + 3 * inputBytes + 96 * reads;
}

void expectMemoryInProportion(const ToolRun& run, std::size_t inputBytes, std::size_t reads) {
    if (memoryIsMeasurable) {
        EXPECT_LE(run.peakResidentBytes, memoryBudget(inputBytes, reads))
            << "peak resident memory of " << run.peakResidentBytes / MiB << " MiB for "
            << inputBytes / MiB << " MiB of input in " << reads << " reads";
    }
}

// Standard error of the tool when it goes to a pipe; standard output is /dev/null.
Captured runWithStderrOnPipe(const std::vector<std::string>& args) {
    ToolArguments arguments(args);

    int pipeEnds[2];
    Captured captured;
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return captured;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        execv(arguments.argv()[0], arguments.argv());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            captured.err.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    captured.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return captured;
}

TEST(HostileInput, ControlBytesInAReportReachATerminalEscapedAndAPipeRaw) {
    // Its own canonical form: it starts with AC, its reverse complement with A and a high byte.
    const std::string read = "AC\x1b[31m\x07\x7f\t\x01\xc3\xa9GT";
    const std::string escaped = "AC\\x1b[31m\\x07\\x7f\\x09\\x01\xc3\xa9GT";
    ScratchDir dir;
    const std::string a = dir.write("a.fa", ">odd\n" + read + "\n");
    const std::string b = dir.write("b.fa", ">plain\nACGT\n");

    const Captured terminal = runWithStderrOnTerminal({"-1", a, "-2", b});
    EXPECT_EQ(terminal.status, 1);
    EXPECT_NE(terminal.err.find("file 1 had: " + escaped), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(terminal.err.find('\x07'), std::string::npos);

    const Captured piped = runWithStderrOnPipe({"-1", a, "-2", b});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, oneRead + sorting + oneRead + sorting +
                             "files first differed at read 0\nfile 1 had: " + read +
                             "\nfile 2 had: ACGT\n");
}

// A read longer than 200 bytes reaches a terminal as its first 100 bytes, its last 20 and its
// length, with the offset where the two reads first differ; a pipe gets the reads whole.
TEST(HostileInput, LongReadsReachATerminalShortenedAndAPipeWhole) {
    // Reads that begin with AA and end in CC are their own canonical forms.
    const auto read = [](std::size_t length, std::uint64_t seed) {
        return "AA" + randomBases(length - 4, seed) + "CC";
    };
    const auto shown = [](const std::string& read) {
        return read.substr(0, 100) + "\u2026" + read.substr(read.size() - 20) + " (" +
               std::to_string(read.size()) + " bases)";
    };
    const std::string long1 = read(5000000, 1);
    std::string long2 = long1;
    long2[2500000] = long2[2500000] == 'A' ? 'G' : 'A';
    const std::string whole1 = read(200, 2);
    std::string whole2 = whole1;
    whole2[150] = whole2[150] == 'A' ? 'G' : 'A';
    const std::string longer = "AAG" + randomBases(196, 3) + "CC";
    const std::string control = "AA\x1b[2J" + randomBases(300, 4) +
                                "\x07"
                                "CC";
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        std::string terminalLines; // after "files first differed at read 0"
    };
    const std::vector<Case> cases = {
        {"two long reads", long1, long2,
         "file 1 had: " + shown(long1) + "\nfile 2 had: " + shown(long2) +
             "\nreads first differed at byte 2500000\n"},
        {"200 bytes are shown whole", whole1, whole2,
         "file 1 had: " + whole1 + "\nfile 2 had: " + whole2 + "\n"},
        {"201 bytes against a short read", longer, "AACC",
         "file 1 had: " + shown(longer) + "\nfile 2 had: AACC\nreads first differed at byte 2\n"},
        {"one read the start of the other", long1, long1 + "GGCC",
         "file 1 had: " + shown(long1) + "\nfile 2 had: " + shown(long1 + "GGCC") +
             "\nreads first differed at byte 5000000\n"},
        {"control bytes at both ends", control, "AACC",
         "file 1 had: AA\\x1b[2J" + control.substr(6, 94) + "\u2026" +
             control.substr(control.size() - 20, 17) + "\\x07CC (" +
             std::to_string(control.size()) + " bases)\nfile 2 had: AACC\n" +
             "reads first differed at byte 2\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string a = dir.write("a.fa", ">a\n" + c.first + "\n");
        const std::string b = dir.write("b.fa", ">b\n" + c.second + "\n");
        const Captured terminal = runWithStderrOnTerminal({"-1", a, "-2", b});
        EXPECT_EQ(terminal.status, 1) << c.name;
        // The terminal turns each line end into CR LF.
        std::string expected;
        for (const char byte : "files first differed at read 0\n" + c.terminalLines) {
            expected += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
        }
        ASSERT_GE(terminal.err.size(), expected.size()) << c.name;
        EXPECT_EQ(terminal.err.substr(terminal.err.size() - expected.size()), expected) << c.name;

        const Captured piped = runWithStderrOnPipe({"-1", a, "-2", b});
        EXPECT_EQ(piped.status, 1) << c.name;
        EXPECT_EQ(piped.err, oneRead + sorting + oneRead + sorting +
                                 "files first differed at read 0\nfile 1 had: " + c.first +
                                 "\nfile 2 had: " + c.second + "\n")
            << c.name;
    }
}

// With qualities, a long record reaches a terminal as its shortened bases and its shortened
// qualities, with the offset where the bases first differ, or else the qualities.
TEST(HostileInput, LongRecordsReachATerminalShortenedInBothParts) {
    const std::string bases = "AA" + randomBases(296, 5) + "CC";
    const std::string qualities = std::string(150, 'F') + std::string(150, ':');
    std::string otherBases = bases;
    otherBases[200] = otherBases[200] == 'A' ? 'G' : 'A';
    std::string otherQualities = qualities;
    otherQualities[250] = '\x1b';
    const auto shown = [](const std::string& text, const char* unit) {
        return text.substr(0, 100) + "\u2026" + text.substr(text.size() - 20) + " (" +
               std::to_string(text.size()) + " " + unit + ")";
    };
    struct Case {
        const char* name;
        std::string secondBases;
        std::string secondQualities;
        std::string lastLine;
    };
    const std::vector<Case> cases = {
        {"bases differ", otherBases, qualities, "reads first differed at byte 200"},
        {"qualities differ", bases, otherQualities, "qualities first differed at byte 250"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string a = dir.write("a.fq", "@a\n" + bases + "\n+\n" + qualities + "\n");
        const std::string b =
            dir.write("b.fq", "@b\n" + c.secondBases + "\n+\n" + c.secondQualities + "\n");
        const Captured terminal = runWithStderrOnTerminal({"-1", a, "-2", b, "-q"});
        EXPECT_EQ(terminal.status, 1) << c.name;
        // The escape byte lies in the part of the qualities left out.
        const std::string lines =
            "files first differed at read 0\nfile 1 had: " + shown(bases, "bases") + " " +
            shown(qualities, "qualities") + "\nfile 2 had: " + shown(c.secondBases, "bases") + " " +
            shown(c.secondQualities, "qualities") + "\n" + c.lastLine + "\n";
        std::string expected;
        for (const char byte : lines) {
            expected += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
        }
        ASSERT_GE(terminal.err.size(), expected.size()) << c.name;
        EXPECT_EQ(terminal.err.substr(terminal.err.size() - expected.size()), expected) << c.name;
    }
}

// A merge of runs shows how far it has come on a terminal, and nothing of it reaches a pipe.
TEST(HostileInput, MergeProgressReachesATerminalOnly) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", shortReadsThatAreMerged());
    const std::vector<std::string> args = {"-1", a, "-2", a, "-m", "8M", "-T", dir.path("")};
    const Captured terminal = runWithStderrOnTerminal(args);
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_NE(terminal.err.find("merging sorted runs: "), std::string::npos) << terminal.err;
    const Captured piped = runWithStderrOnPipe(args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("merging"), std::string::npos);
}

TEST(HostileInput, ASingleReadOfAHundredMillionLetters) {
    const std::string bases = randomBases(100000000);
    ScratchDir dir;
    const std::string oneLine = dir.path("one-line.fa");
    std::ofstream(oneLine, std::ios::binary) << ">long\n" << bases << "\n";
    // The reverse complement in lines of 60 letters, which the parser joins again.
    const std::string flipped = reverseComplement(bases);
    const std::string wrapped = dir.path("wrapped.fa");
    {
        std::ofstream out(wrapped, std::ios::binary);
        out << ">long, flipped\n";
        for (std::size_t i = 0; i < flipped.size(); i += 60) {
            out << flipped.substr(i, 60) << "\n";
        }
    }
    const std::size_t inputBytes = 2 * bases.size();

    ToolRun run = runTool({"-1", oneLine, "-2", wrapped});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting);
    expectMemoryInProportion(run, inputBytes, 2);

    std::ofstream(wrapped, std::ios::binary | std::ios::app) << ">short\nA\n";
    run = runTool({"-1", oneLine, "-2", wrapped});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting +
                           "files have a different number of reads\n"
                           "file 1 has 1 reads\nfile 2 has 2 reads\n");
    expectMemoryInProportion(run, inputBytes, 3);
}

TEST(HostileInput, MillionsOfEmptyReadsFromHeadersOnly) {
    const std::size_t reads = 3000000;
    ScratchDir dir;
    std::string headers;
    headers.reserve(reads * 12);
    for (std::size_t i = 0; i < reads; ++i) {
        headers += ">r" + std::to_string(i) + "\n";
    }
    const std::string fasta = dir.write("headers.fa", headers);
    const std::string fastq = dir.write("empty.fq", repeated("@\n\n+\n\n", reads));
    const std::string fewer = dir.write("fewer.fa", repeated(">\n", reads - 1));
    const std::size_t inputBytes = headers.size() + 6 * reads;

    ToolRun run = runTool({"-1", fasta, "-2", fastq});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, progressFor(reads) + sorting + progressFor(reads) + sorting);
    expectMemoryInProportion(run, inputBytes, 2 * reads);

    run = runTool({"-1", fasta, "-2", fewer});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, progressFor(reads) + sorting + progressFor(reads - 1) + sorting +
                           "files have a different number of reads\nfile 1 has 3000000 reads\n"
                           "file 2 has 2999999 reads\n");
}

TEST(HostileInput, HeadersOnlyCrAndNulBytesGiveTheAnswersOfTheirBytes) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        int status;
        std::string report; // after the progress of both loads
    };
    const std::string nul(1, '\0');
    const std::vector<Case> cases = {
        {"headers are empty reads", ">a\n>b\n>c", "@x\n\n+\n\n@y\n\n+\n\n@z\n\n+\n\n", 0, ""},
        {"headers only against no reads", ">a\n>b\n>c\n", "", 1,
         "files have a different number of reads\nfile 1 has 3 reads\nfile 2 has 0 reads\n"},
        {"an empty read is a read", ">a\n>b\n", ">a\nACGT\n>b\n", 1,
         "files first differed at read 1\nfile 1 had: \nfile 2 had: ACGT\n"},
        // The carriage return complements to itself and sorts before every letter.
        {"CR inside a line is a byte", ">r\nAC\rGT\n", "@r\nAC\rGT\n+\nIIIII\n", 0, ""},
        {"CR inside a line against none", ">r\nACGT\rA\n", ">r\nACGTA\n", 1,
         "files first differed at read 0\nfile 1 had: ACGT\rA\nfile 2 had: ACGTA\n"},
        {"NUL in FASTA and FASTQ alike", ">r\nAC" + nul + "GT\n", "@r\nAC" + nul + "GT\n+\nIIIII\n",
         0, ""},
        {"NUL is not dropped", ">r\nAC" + nul + "GT\n", ">r\nACGT\n", 1,
         "files first differed at read 0\nfile 1 had: AC" + nul + "GT\nfile 2 had: ACGT\n"},
        {"NUL in a header", ">r" + nul + "x\nACGT\n", ">s\nACGT\n", 0, ""},
        {"NUL bytes only", ">r\n" + nul + nul + nul + "\n", "@r\n" + nul + nul + nul + "\n+\nIII\n",
         0, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string a = dir.write("a", c.first);
        const std::string b = dir.write("b", c.second);
        const ToolRun run = runTool({"-1", a, "-2", b});
        EXPECT_EQ(run.status, c.status) << c.name;
        const std::string progressB = c.second.empty() ? "" : oneRead;
        EXPECT_EQ(run.err, oneRead + sorting + progressB + sorting + c.report) << c.name;
    }

    ScratchDir dir;
    const std::string leadingNul = dir.write("nul.fa", nul + ">r\nACGT\n");
    const ToolRun run = runTool({"-1", leadingNul, "-2", leadingNul});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, failure("Unsupported format of '" + leadingNul + "'"));
}

TEST(HostileInput, RunningOutOfMemoryIsReportedWhateverStepRunsOut) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under a sanitizer";
    }
    ScratchDir dir;
    const std::size_t startup = startupAddressSpace(dir);
    ASSERT_GT(startup, 0u) << "the tool does not run even with 8 GiB of address space";

    // A huge read is held whole, beside the parser's copy of it and its line, far beyond what
    // starting up sets aside for the tool's threads and buffers; the budget is set far beyond
    // the limit, so that nothing goes to runs before memory runs out.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::size_t> headrooms; // address space granted beyond what starting up takes
    };
    // The huge read runs out at several points while it is read and copied; none of them may
    // leave a read cut short in the read set.
    const std::vector<Case> cases = {
        {"parsing a huge single read",
         ">r\n" + randomBases(256 * MiB) + "\n",
         {16 * MiB, 48 * MiB, 80 * MiB, 112 * MiB, 144 * MiB}},
        {"parsing a huge single SAM record",
         "@HD\tVN:1.6\nr\t4\t*\t0\t0\t*\t*\t0\t0\t" + randomBases(256 * MiB) + "\t*\n",
         {16 * MiB, 48 * MiB, 80 * MiB, 112 * MiB, 144 * MiB}},
    };
    const std::string empty = dir.write("empty.fa", "");
    const auto notEnoughMemory = [](std::size_t limit) {
        return failure("not enough memory: the address-space limit (ulimit -v) of " +
                       std::to_string(limit / MiB) + " MiB");
    };
    // Short of what starting up takes, the tool does not begin; the message names the limit.
    for (const std::size_t limit : {startup / 2, startup - 16 * MiB}) {
        const ToolRun run = runLimited({"-1", empty, "-2", empty}, limit);
        EXPECT_EQ(run.status, 1) << limit / MiB << " MiB: " << run.err;
        EXPECT_EQ(run.err, notEnoughMemory(limit));
    }
    for (const auto& c : cases) {
        const std::string reads = dir.write("reads", c.content);
        for (const std::size_t headroom : c.headrooms) {
            const std::string name =
                c.name + std::string(", ") + std::to_string(headroom / MiB) + " MiB of headroom";
            const ToolRun run =
                runLimited({"-1", reads, "-2", empty, "--memory", "1T"}, startup + headroom);
            EXPECT_EQ(run.status, 1) << name << ": " << run.err;
            const std::size_t report = run.err.find("Exception : [");
            ASSERT_NE(report, std::string::npos) << name << ": " << run.err;
            EXPECT_EQ(run.err.substr(report), notEnoughMemory(startup + headroom)) << name;
            EXPECT_EQ(run.err.find(sorting), std::string::npos) << name;
        }
    }
}

// Held reads that cannot grow go to a run, and the load goes on, when the budget would have let
// them grow further.
TEST(HostileInput, HeldReadsThatCannotGrowGoToARunAndTheLoadGoesOn) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer";
    }
    ScratchDir dir;
    const std::size_t startup = startupAddressSpace(dir);
    ASSERT_GT(startup, 0u) << "the tool does not run even with 8 GiB of address space";
    // A read held in memory takes its bytes and a sixteen-byte entry, in blocks that grow by
    // half: 8,000,000 empty reads take some 128 MiB of entries in each file.
    const std::size_t manyReads = 8000000;
    const std::string a = dir.write("a.fa", repeated(">\n", manyReads));
    const std::string b = dir.write("b.fq", repeated("@\n\n+\n\n", manyReads));
    const std::string temp = dir.path("");
    std::string progress;
    for (std::size_t shown = 1; shown <= manyReads; shown += 1000000) {
        progress += "\r\rprocessed " + std::to_string(shown) + " reads";
    }
    for (const std::size_t headroom : {32 * MiB, 64 * MiB, 128 * MiB}) {
        const ToolRun run =
            runLimited({"-1", a, "-2", b, "--memory", "1T", "-T", temp}, startup + headroom);
        EXPECT_EQ(run.status, 0) << headroom / MiB << " MiB of headroom: " << run.err;
        EXPECT_EQ(run.err, progress + sorting + progress + sorting)
            << headroom / MiB << " MiB of headroom";
    }
}

} // namespace
