// The --summary file end to end: the answer of every kind of run, what it says of each input,
// the first difference and the listing's totals, reads that keep their bytes, MultiQC custom
// content, and the ways a summary can fail or clash with other files.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.hpp"

using nlohmann::json;

namespace {

// A JSON string that stands for bytes, one code point a byte, back as those bytes.
std::string bytesOf(const std::string& text) {
    // The encoder turns a byte below 0x80 into one byte of UTF-8 and a byte from 0x80 to 0xFF into
    // two, so text with a code point above U+00FF must not come here: it would lose bits.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += text[i];
        } else {
            // The last two bits of the lead byte are the top two of the result, and the second
            // byte gives the other six. U+00E9 is stored as C3 A9: 3 << 6 is 0xC0, A9 & 3F is
            // 0x29, together 0xE9. The ++i steps over the second byte, which the loop would
            // otherwise decode again.
            bytes += static_cast<char>(((c & 0x03) << 6) |
                                       (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
    }
    return bytes;
}

// json::parse throws on text that is not one whole JSON value, an empty file included, and
// GoogleTest counts the exception as a failure of the calling test. It also refuses invalid UTF-8.
json summaryOf(const std::string& path) {
    return json::parse(readFile(path));
}

// The reads of each file, and what the run must give for them. The difference is compared as a
// whole object, so a key too many fails as well as a wrong value; nullptr stands for JSON null.
struct OutcomeCase {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    int status;
    const char* answer;
    json difference;
};

TEST(Summary, GivesTheAnswerAndTheDifferenceOfEachOutcome) {
    // A read and its reverse complement count as one, the lesser of the two being the canonical
    // form. AAC and GGT become AAC and ACC, and so do GTT and ACC, hence "same". With GGA, whose
    // reverse complement TCC is greater, the sorted reads are AAC, ACC against AAC, GGA: they part
    // at index 1, counted from 0. Where the counts differ, only the counts are given.
    const std::vector<OutcomeCase> cases = {
        {"same reads, flipped and reordered", {"AAC", "GGT"}, {"ACC", "GTT"}, 0, "same", nullptr},
        {"two empty files", {}, {}, 0, "same", nullptr},
        {"a read lost",
         {"AAC", "GGT"},
         {"AAC"},
         1,
         "different",
         {{"kind", "read counts"}, {"file1_reads", 2}, {"file2_reads", 1}}},
        {"a base changed",
         {"AAC", "GGT"},
         {"AAC", "GGA"},
         1,
         "different",
         {{"kind", "first differing read"},
          {"index", 1},
          {"file1_read", "ACC"},
          {"file2_read", "GGA"}}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // One file is FASTQ and the other FASTA, so each answer is also one across formats.
        const std::string a = dir.write("a.fq", fastq(c.first));
        const std::string b = dir.write("b.fa", fasta(c.second));
        const std::string summaryPath = dir.path("summary.json");
        const ToolRun run = runTool({"-1", a, "-2", b, "--summary", summaryPath});
        // A failed ASSERT leaves the whole test, not just this case, so the summary of a run that
        // went wrong is not examined.
        ASSERT_EQ(run.status, c.status) << run.err;
        const json summary = summaryOf(summaryPath);
        EXPECT_EQ(summary["answer"], c.answer);
        EXPECT_EQ(summary["exit_status"], c.status);
        EXPECT_EQ(summary["difference"], c.difference);
        EXPECT_EQ(summary["error"], nullptr);
        EXPECT_EQ(summary["listing"], nullptr);
        EXPECT_EQ(summary["inputs"][0]["path"], a);
        EXPECT_EQ(summary["inputs"][1]["path"], b);
        // The reads of both files are counted in full even when the answer is "different".
        EXPECT_EQ(summary["inputs"][0]["reads"], c.first.size());
        EXPECT_EQ(summary["inputs"][1]["reads"], c.second.size());
        const double elapsed = summary["elapsed_seconds"].get<double>();
        EXPECT_GE(elapsed, 0.0);
        // The phases follow one another within the run.
        double phases = 0;
        for (const char* phase : {"load_seconds", "sort_seconds", "walk_seconds"}) {
            // at() throws for a phase that the summary lacks, so a renamed phase fails the test
            // instead of adding nothing to the sum.
            const double seconds = summary["phases"].at(phase).get<double>();
            EXPECT_GE(seconds, 0.0) << phase;
            phases += seconds;
        }
        EXPECT_LE(phases, elapsed);
        if (memoryIsMeasurable) {
            // The tool's own figure of the peak that its parent sees when it ends.
            const auto peak = summary["peak_memory_bytes"].get<std::uint64_t>();
            // The tool takes its figure before it ends, so the peak seen by its parent can only be
            // as high or higher.
            EXPECT_LE(peak, run.peakResidentBytes);
            // A tenth of slack for what the process still touches after taking the figure. The
            // product comes before the division because 9 / 10 alone is 0 in integers.
            EXPECT_GE(peak, run.peakResidentBytes * 9 / 10);
        }
    }
}

// One form of the same three reads, and the format and compression the summary must name for it.
// IN and OUT in a command stand for the paths of the plain file and of the input to make.
struct InputCase {
    const char* name;
    std::string file;    // as the test writes it
    std::string command; // makes the input from it; empty: the file itself is the input
    const char* format;
    const char* compression;
};

TEST(Summary, DescribesEachInputAsItsBytesTellIt) {
    // Reads of 6, 3 and 8 bases: the 3 reads and 17 bases expected of every form below.
    const std::vector<std::string> reads = {"ACGTAC", "GGA", "TTTTTTTT"};
    // Flag 4 marks each record as unmapped, with no position or CIGAR, so samtools can write them
    // as CRAM without a reference.
    const std::string sam = "@HD\tVN:1.6\n"
                            "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTAC\t*\n"
                            "r2\t4\t*\t0\t0\t*\t*\t0\t0\tGGA\t*\n"
                            "r3\t4\t*\t0\t0\t*\t*\t0\t0\tTTTTTTTT\t*\n";
    // BGZF is itself valid gzip, so the two cases show that the summary tells them apart. BAM is
    // reported with the BGZF around it, while CRAM, which compresses within its own containers, is
    // its own compression.
    const std::vector<InputCase> cases = {
        {"FASTQ", fastq(reads), "", "FASTQ", "plain"},
        {"FASTA in gzip", fasta(reads), "gzip -c IN > OUT", "FASTA", "gzip"},
        {"FASTQ in BGZF", fastq(reads), "bgzip -c IN > OUT", "FASTQ", "bgzf"},
        {"FASTQ in zstd", fastq(reads), "zstd -q -c IN > OUT", "FASTQ", "zstd"},
        {"FASTA in bzip2", fasta(reads), "bzip2 -c IN > OUT", "FASTA", "bzip2"},
        {"SAM in xz", sam, "xz -c IN > OUT", "SAM", "xz"},
        {"BAM", sam, "samtools view -b -o OUT IN", "BAM", "bgzf"},
        {"CRAM", sam, "samtools view -C -o OUT IN", "CRAM", "cram"},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string plain = dir.write("plain", c.file);
        std::string input = plain;
        if (!c.command.empty()) {
            // Neither "input" nor "plain" has a suffix, so the name gives no hint of the format or
            // the compression.
            input = dir.path("input");
            std::string command = c.command;
            // Only the first match of each placeholder is replaced, so a command holds each of
            // them once. Without one, find() gives npos and replace() throws std::out_of_range.
            command.replace(command.find("IN"), 2, plain);
            command.replace(command.find("OUT"), 3, input);
            shell(command);
        }
        // The same reads as plain FASTQ: status 0 then shows that the input was decoded to the
        // right reads, not merely recognised.
        const std::string other = dir.write("other.fq", fastq(reads));
        const std::string summaryPath = dir.path("summary.json");
        const ToolRun run = runTool({"-1", input, "-2", other, "--summary", summaryPath});
        ASSERT_EQ(run.status, 0) << run.err;
        // The entry is compared whole, so a key added to an input's description has to be added
        // here too.
        const json expected = {{"path", input},
                               {"format", c.format},
                               {"compression", c.compression},
                               {"reads", 3},
                               {"bases", 17}};
        EXPECT_EQ(summaryOf(summaryPath)["inputs"][0], expected);
    }
}

// Reads are matched one for one, copies included. File 1 holds AAAA twice, CCCA and GGGA, file 2
// holds AAAA, GGGA and ACCA, and all are canonical already. File 2 lacks one AAAA and the CCCA,
// which makes 2; file 1 lacks the ACCA, which makes 1.
TEST(Summary, HoldsTheTotalsOfTheListing) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"AAAA", "AAAA", "CCCA", "GGGA"}));
    const std::string b = dir.write("b.fq", fastq({"AAAA", "GGGA", "ACCA"}));
    const std::string listing = dir.path("differences.tsv");
    const std::string summaryPath = dir.path("summary.json");
    const ToolRun run = runTool({"-1", a, "-2", b, "-d", listing, "--summary", summaryPath});
    ASSERT_EQ(run.status, 1) << run.err;
    const json summary = summaryOf(summaryPath);
    const json expected = {
        {"path", listing}, {"file1_reads_file2_lacks", 2}, {"file2_reads_file1_lacks", 1}};
    EXPECT_EQ(summary["listing"], expected);
    // The report on standard error must give the same two totals as the summary.
    EXPECT_NE(run.err.find("file 1 has 2 reads that file 2 lacks\nfile 2 has 1 reads that file 1 "
                           "lacks\n"),
              std::string::npos)
        << run.err;
    // Four reads against three: the counts are the difference named, even though the listing has
    // the reads themselves.
    EXPECT_EQ(summary["difference"]["kind"], "read counts");
}

TEST(Summary, ReadsKeepEveryByte) {
    ScratchDir dir;
    // Bytes above 0x7F that are no UTF-8, a control byte, a quote and a backslash.
    const std::string odd = std::string("AC\xE9\xFF") + "\x01\"\\G";
    const std::string a = dir.write("a.fa", ">r\n" + odd + "\n");
    // One read in each file, so the counts agree and the difference has to show the reads.
    const std::string b = dir.write("b.fa", ">r\nZZZZ\n");
    const std::string summaryPath = dir.path("summary.json");
    const ToolRun run = runTool({"-1", a, "-2", b, "--summary", summaryPath});
    ASSERT_EQ(run.status, 1) << run.err;
    // Parsing is part of the check: the raw bytes E9 and FF would be invalid UTF-8 and make
    // json::parse throw, so the summary has to carry them as code points, which bytesOf turns
    // back.
    const json difference = summaryOf(summaryPath)["difference"];
    // The canonical form of a read of bytes that have no partner is the read itself.
    EXPECT_EQ(bytesOf(difference["file1_read"].get<std::string>()), odd);
    EXPECT_EQ(bytesOf(difference["file2_read"].get<std::string>()), "ZZZZ");
}

// A command line that fails, and its message. The message must appear within the report on
// standard error and be the whole of the summary's "error".
struct FailureCase {
    const char* name;
    std::vector<std::string> args; // {a}, {b}, {missing}, {malformed} stand for the files
    const char* error;
};

// The text with each name in braces replaced by its path.
std::string withPaths(std::string text,
                      const std::vector<std::pair<std::string, std::string>>& paths) {
    // Each search starts again from the beginning of the text, so a path must not contain the name
    // it replaces, or the loop would never end.
    for (const auto& [name, path] : paths) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, name.size(), path);
        }
    }
    return text;
}

TEST(Summary, SaysWhyARunFailed) {
    // The first two cases fail on an input's contents or absence, the others on the command line
    // itself, before there is any input to read. The summary is due in both.
    const std::vector<FailureCase> cases = {
        {"a missing input",
         {"-1", "{a}", "-2", "{missing}"},
         "Can't open file '{missing}': No such file or directory"},
        {"a malformed input",
         {"-1", "{a}", "-2", "{malformed}"},
         "malformed record 1 in '{malformed}': line 5: the file ends before the '+' line"},
        {"a faulty command line",
         {"-1", "{a}", "-2", "{b}", "--memory", "lots"},
         "the argument ('lots') for option '--memory' is invalid: a size is a number and its unit: "
         "B, or K, M, G or T, alone or followed by B or iB (all powers of 1024), e.g. 512M, 1.5G, "
         "4GiB"},
        {"a mistyped option",
         {"-1", "{a}", "-2", "{b}", "--qualites"},
         "unrecognised option '--qualites'"},
        {"both inputs standard input",
         {"-1", "-", "-2", "-"},
         "options '--input1' and '--input2' cannot both be standard input ('-')"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The malformed file has '-' where FASTQ needs '+', and the message expected for it names
        // the place one past its four lines, where the file ends.
        const std::vector<std::pair<std::string, std::string>> paths = {
            {"{a}", dir.write("a.fq", fastq({"ACGT"}))},
            {"{b}", dir.write("b.fq", fastq({"ACGT"}))},
            {"{missing}", dir.path("missing.fq")},
            {"{malformed}", dir.write("bad.fq", "@r\nACGT\n-\nII\n")}};
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(withPaths(arg, paths));
        }
        const std::string error = withPaths(c.error, paths);
        const std::string summaryPath = dir.path("summary.json");
        // Put last, the option leaves the two inputs at args[1] and args[3], where the checks
        // below look for them. It also follows the faulty or mistyped option, so the tool must
        // find the summary's path although the command line is in error before it.
        args.insert(args.end(), {"--summary", summaryPath});
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 1) << run.err;
        const json summary = summaryOf(summaryPath);
        // Status 1 is also that of files that differ; the answer is what tells a failure from a
        // difference.
        EXPECT_EQ(summary["answer"], "error");
        EXPECT_EQ(summary["exit_status"], 1);
        EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
        EXPECT_EQ(summary["error"], error);
        EXPECT_EQ(summary["difference"], nullptr);
        EXPECT_EQ(summary["phases"], nullptr);
        // The inputs as the command line gave them, however early the run failed.
        ASSERT_EQ(summary["inputs"].size(), 2U);
        // The path is kept as it was typed, so for standard input it is "-".
        EXPECT_EQ(summary["inputs"][0]["path"], args[1]);
        EXPECT_EQ(summary["inputs"][1]["path"], args[3]);
        EXPECT_EQ(summary["version"], CANONICAL_COMPARE_VERSION);
    }
}

// Memory that runs out mid-load is a bad_alloc inside the tool; the summary says what the
// report says, naming the limit, not the exception's own text.
TEST(Summary, SaysWhatTheReportSaysWhenMemoryRunsOut) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under a sanitizer";
    }
    ScratchDir dir;
    const std::size_t startup = startupAddressSpace(dir);
    ASSERT_GT(startup, 0u);
    // A single read of 256 MiB cannot fit in the 48 MiB that the limit below leaves above what the
    // tool needs to start.
    const std::string huge = dir.write("huge.fa", ">r\n" + randomBases(256 * MiB) + "\n");
    const std::string empty = dir.write("empty.fa", "");
    const std::string summaryPath = dir.path("summary.json");
    // A budget of 1T is far above the address-space limit, so it is the limit, not --memory, that
    // the load runs into.
    const ToolRun run = runLimited(
        {"-1", huge, "-2", empty, "--memory", "1T", "--summary", summaryPath}, startup + 48 * MiB);
    ASSERT_EQ(run.status, 1) << run.err;
    // The division drops any part of a MiB: a start-up of 100.5 MiB gives a limit of 148.5,
    // reported as 148.
    const std::string message = "not enough memory: the address-space limit (ulimit -v) of " +
                                std::to_string((startup + 48 * MiB) / MiB) + " MiB";
    EXPECT_NE(run.err.find("Exception : [" + message + "]"), std::string::npos) << run.err;
    const json summary = summaryOf(summaryPath);
    EXPECT_EQ(summary["answer"], "error");
    EXPECT_EQ(summary["error"], message);
}

// The file is compared with itself, so the comparison alone would give status 0; the 1 can only
// come from the summary, whose directory does not exist.
TEST(Summary, ThatCannotBeWrittenMakesTheRunFail) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT"}));
    const std::string summaryPath = dir.path("missing/summary.json");
    const ToolRun run = runTool({"-1", a, "-2", a, "--summary", summaryPath});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Exception : [Can't write the summary to '" + summaryPath +
                           "': No such file or directory]"),
              std::string::npos)
        << run.err;
}

// Two output options, or an output and an input, may not lead to one file, whether by the same
// text, another spelling of the path, a symbolic link or a hard link.
TEST(Summary, MayNotOverwriteAnInputOrTheListing) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT"}));
    const std::string b = dir.write("b.fq", fastq({"ACGT"}));
    const std::string listing = dir.path("differences.tsv");
    const std::string reference = dir.write("ref.fa", ">chr\nACGTACGT\n");
    const std::string linked = dir.path("linked.fa");
    const std::string hardLinked = dir.path("hard.fa");
    // The symbolic link's target is relative and resolves in the link's own directory. The hard
    // link has nothing to resolve: its path stays different from ref.fa, and only the identity of
    // the file shows that they are one. The directory sub must exist for "sub/.." to lead back.
    shell("mkdir '" + dir.path("sub") + "' && ln -s ref.fa '" + linked + "' && ln '" + reference +
          "' '" + hardLinked + "'");
    struct Clash {
        std::vector<std::string> args;
        std::string message;
    };
    // When two outputs clash, the message gives the path as --differences has it, even if
    // --summary spells it another way. When an output is an input or the reference, it gives the
    // path of that output as typed.
    const std::vector<Clash> clashes = {
        {{"-1", a, "-2", b, "--summary", b},
         "the file of option '--summary' is an input file: '" + b + "'"},
        {{"-1", a, "-2", b, "-d", listing, "--summary", listing},
         "options '--summary' and '--differences' name one file: '" + listing + "'"},
        {{"-1", a, "-2", b, "-d", "-", "--summary", "-"},
         "options '--summary' and '--differences' name one file: '-'"},
        // A file still to be written is the same by its directory and name, however named.
        {{"-1", a, "-2", b, "-d", listing, "--summary", dir.path("./differences.tsv")},
         "options '--summary' and '--differences' name one file: '" + listing + "'"},
        {{"-1", a, "-2", b, "-d", listing, "--summary", dir.path("sub/../differences.tsv")},
         "options '--summary' and '--differences' name one file: '" + listing + "'"},
        // The reference is an input too, by any of its names.
        {{"-1", a, "-2", b, "-r", reference, "--summary", reference},
         "the file of option '--summary' is the reference: '" + reference + "'"},
        {{"-1", a, "-2", b, "-r", reference, "-d", linked},
         "the file of option '--differences' is the reference: '" + linked + "'"},
        {{"-1", a, "-2", b, "-r", linked, "--summary", hardLinked},
         "the file of option '--summary' is the reference: '" + hardLinked + "'"},
    };
    for (const Clash& clash : clashes) {
        SCOPED_TRACE(clash.message);
        const ToolRun run = runTool(clash.args);
        EXPECT_EQ(run.status, 1);
        // Compared whole: a clash is reported alone, without any other output on standard error.
        EXPECT_EQ(run.err, "Exception : [" + clash.message + "]. Exiting.\n");
        // The clash must be found before any output is opened. Opening one for writing would have
        // emptied b or the reference, through a link as well, or left a listing behind.
        EXPECT_EQ(readFile(b), fastq({"ACGT"}));
        EXPECT_EQ(readFile(reference), ">chr\nACGTACGT\n");
        EXPECT_FALSE(std::ifstream(listing).good());
    }
}

// A run ended by a signal writes no summary; the one an earlier run left must not stand for it.
TEST(Summary, AfterASignalNoneIsLeftNotEvenAnEarlierOne) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        // The summary has a directory to itself, so that whatever the tool leaves there, an
        // unfinished file under another name included, shows up in entries(out).
        const std::string out = dir.path("out");
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const std::string summaryPath = out + "/summary.json";
        // The temporary stream is closed at the end of the statement, so the earlier summary is
        // wholly on disk before the tool starts.
        std::ofstream(summaryPath) << "{\"answer\": \"same\"}\n";
        const std::string fifo = dir.path("reads.fq");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held open for reading and writing: the tool never sees the end of its input.
        const int writer = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        const std::string small = dir.write("small.fq", fastq({"ACGT"}));
        StartedTool tool({"-1", fifo, "-2", small, "--summary", summaryPath}, ToolSettings());
        // The earlier summary's disappearance shows that the tool is under way, and only then is
        // the signal sent. The deadline keeps the test from waiting for ever if the file stays.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(summaryPath.c_str(), F_OK) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const ToolRun run = tool.finish(signal);
        // Closed only once the tool has ended: with no writer left, the tool would see the end of
        // its input and might finish as an ordinary run.
        close(writer);
        // The process must end by the signal itself, not by an exit with some status.
        EXPECT_EQ(run.signal, signal) << run.err;
        EXPECT_EQ(entries(out), std::vector<std::string>{});
    }
}

// The whole of standard output is parsed, and json::parse refuses anything after the value, so
// nothing else may be printed there.
TEST(Summary, GoesToStandardOutputForADash) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT", "TTGA"}));
    const ToolRun run = runTool({"-1", a, "-2", a, "--summary", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["answer"], "same");
}

TEST(Summary, NamedForMultiqcIsARowOfItsTable) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT", "TTGA"}));
    const std::string b = dir.write("b.fq.gz", "");
    shell("printf '@r\\nACGT\\n+\\nIIII\\n' | gzip -c > " + b);
    // The ending _mqc.json selects the MultiQC form, and what comes before it, sample1, becomes
    // the name of the row.
    const std::string summaryPath = dir.path("sample1_mqc.json");
    const ToolRun run = runTool({"-1", a, "-2", b, "--summary", summaryPath});
    ASSERT_EQ(run.status, 1) << run.err;
    const json content = summaryOf(summaryPath);
    EXPECT_EQ(content["id"], "canonicalcompare");
    EXPECT_EQ(content["plot_type"], "table");
    ASSERT_EQ(content["data"].size(), 1U);
    const json row = content["data"]["sample1"];
    EXPECT_EQ(row["answer"], "different");
    EXPECT_EQ(row["exit_status"], 1);
    EXPECT_EQ(row["file1"], a);
    EXPECT_EQ(row["file1_format"], "FASTQ");
    // The compression follows the format, but a plain file, such as file 1, has the format alone.
    EXPECT_EQ(row["file2_format"], "FASTQ, gzip");
    EXPECT_EQ(row["file1_reads"], 2);
    EXPECT_EQ(row["file2_reads"], 1);
    // Every column of the row has its header.
    for (const auto& [column, value] : row.items()) {
        EXPECT_TRUE(content["headers"].contains(column)) << column;
    }
}

// MultiQC shows the columns in the order of the headers in the file, and a number as a decimal
// unless its header says otherwise.
TEST(Summary, ForMultiqcOrdersItsColumnsAndShowsCountsWhole) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT", "TTGA"}));
    const std::string b = dir.write("b.fq", fastq({"ACGT", "TTGC"}));
    const std::string summaryPath = dir.path("sample1_mqc.json");
    ASSERT_EQ(runTool({"-1", a, "-2", b, "--summary", summaryPath}).status, 1);
    // The default json type sorts its keys by name; ordered_json keeps them as the file has them,
    // which is what this test is about.
    const nlohmann::ordered_json content = nlohmann::ordered_json::parse(readFile(summaryPath));
    std::vector<std::string> order;
    for (const auto& [column, header] : content["headers"].items()) {
        order.push_back(column);
        EXPECT_TRUE(header.contains("title")) << column;
        EXPECT_TRUE(header.contains("description")) << column;
    }
    // The list is complete and does not shrink with the run: it has the listing's totals and the
    // error although this run has no -d and does not fail.
    const std::vector<std::string> expected = {"answer",
                                               "exit_status",
                                               "file1",
                                               "file1_format",
                                               "file1_reads",
                                               "file1_bases",
                                               "file1_digest",
                                               "file2",
                                               "file2_format",
                                               "file2_reads",
                                               "file2_bases",
                                               "file2_digest",
                                               "qualities",
                                               "first_difference_at",
                                               "file1_reads_file2_lacks",
                                               "file2_reads_file1_lacks",
                                               "error",
                                               "elapsed_seconds",
                                               "peak_memory_mib",
                                               "version"};
    EXPECT_EQ(order, expected);
    for (const char* count :
         {"exit_status", "file1_reads", "file1_bases", "file2_reads", "file2_bases",
          "first_difference_at", "file1_reads_file2_lacks", "file2_reads_file1_lacks"}) {
        // This format shows no decimals and groups the thousands: 1234567 becomes 1,234,567.
        EXPECT_EQ(content["headers"][count]["format"], "{:,.0f}") << count;
    }
    EXPECT_EQ(content["data"]["sample1"]["version"], CANONICAL_COMPARE_VERSION);
}

// GTT is the reverse complement of AAC, so by bases alone the files agree. Flipping a read also
// reverses its qualities, which makes AB# into #BA, and with -q that is a difference.
TEST(Summary, SaysWhetherQualitiesWereComparedAndShowsThem) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", "@r\nAAC\n+\nAB#\n");
    const std::string b = dir.write("b.fq", "@r\nGTT\n+\nAB#\n");
    const std::string summaryPath = dir.path("summary.json");
    const ToolRun bases = runTool({"-1", a, "-2", b, "--summary", summaryPath});
    ASSERT_EQ(bases.status, 0) << bases.err;
    // False says that qualities were not compared, not that the files have none.
    EXPECT_EQ(summaryOf(summaryPath)["qualities"], false);
    // The flipped copy kept its qualities unreversed: its record is AAC #BA.
    const ToolRun records = runTool({"-1", a, "-2", b, "-q", "--summary", summaryPath});
    ASSERT_EQ(records.status, 1) << records.err;
    const json summary = summaryOf(summaryPath);
    EXPECT_EQ(summary["qualities"], true);
    // The bases are equal, so the quality strings are what sets the records apart. Those two keys
    // appear only with -q; the differences expected of runs without it do not have them.
    const json expected = {{"kind", "first differing read"},
                           {"index", 0},
                           {"file1_read", "AAC"},
                           {"file2_read", "AAC"},
                           {"file1_quality", "AB#"},
                           {"file2_quality", "#BA"}};
    EXPECT_EQ(summary["difference"], expected);
    const std::string rowPath = dir.path("s_mqc.json");
    ASSERT_EQ(runTool({"-1", a, "-2", b, "-q", "--summary", rowPath}).status, 1);
    // The MultiQC row has a word for the reader where the plain summary has true.
    EXPECT_EQ(summaryOf(rowPath)["data"]["s"]["qualities"], "compared");
}

} // namespace
