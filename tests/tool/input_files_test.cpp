// Inputs of several files: every file after -1 or -2 up to the next option is read into the one
// multiset of its input, each in its own format and compression; the progress, the report, the
// summary and the digest lines name each file; a fault of any file names it.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRunner.hpp"

using nlohmann::json;

namespace {

// Reads of 40 to 119 bases, a different set for each seed.
std::vector<std::string> someReads(std::size_t n, std::uint64_t seed) {
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < n; ++i) {
        reads.push_back(randomBases(40 + (i * 7 + seed) % 80, seed * 100003 + i));
    }
    return reads;
}

std::vector<std::string> slice(const std::vector<std::string>& reads, std::size_t from,
                               std::size_t to) {
    return {reads.begin() + static_cast<std::ptrdiff_t>(from),
            reads.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Unmapped SAM records of the reads, with a header, for samtools to turn into BAM or CRAM.
std::string unmappedSam(const std::vector<std::string>& reads) {
    std::string text = "@HD\tVN:1.6\n";
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += "s" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + reads[i] + "\t" +
                std::string(reads[i].size(), 'I') + "\n";
    }
    return text;
}

// The file of `name` in `dir`, holding the reads in the form that `form` names.
std::string written(const ScratchDir& dir, const std::string& name, const std::string& form,
                    const std::vector<std::string>& reads) {
    const std::string path = dir.path(name);
    if (form == "fasta") {
        return dir.write(name, fasta(reads));
    }
    if (form == "fastq") {
        return dir.write(name, fastq(reads));
    }
    if (form == "fastq.gz" || form == "fastq.bgzf" || form == "fastq.zst") {
        dir.write(name + ".in", fastq(reads));
        const std::string compress = form == "fastq.gz"     ? "gzip -c"
                                     : form == "fastq.bgzf" ? "bgzip -c"
                                                            : "zstd -q -c";
        shell(compress + " '" + path + ".in' > '" + path + "'");
        return path;
    }
    dir.write(name + ".sam", unmappedSam(reads));
    if (form == "sam") {
        return path + ".sam";
    }
    shell("samtools view " + std::string(form == "bam" ? "-b" : "-C") + " -o '" + path + "' '" +
          path + ".sam'");
    return path;
}

const std::string sorting = "sorting the reads\n";

std::string reading(const std::string& path) {
    return "reading '" + path + "'\n";
}

// Whatever the formats of its files, an input of several holds the reads of them all: it
// agrees with one file of the same reads, with their qualities too, in memory and in runs.
TEST(InputFiles, AgreeWithOneFileOfTheSameReads) {
    const std::vector<std::string> reads = someReads(3000, 1);
    struct Case {
        std::vector<std::string> forms; // of the files of input 1, each a third of the reads
        std::vector<std::string> extra; // more options
    };
    const std::vector<Case> cases = {
        {{"fastq", "fastq", "fastq"}, {}},
        {{"fastq", "fastq.gz", "fastq.zst"}, {}},
        {{"fastq.bgzf", "bam", "fastq"}, {"-q"}},
        {{"sam", "cram", "fastq.gz"}, {"-q"}},
        {{"fasta", "bam", "fastq"}, {}},
        // Runs go to disk within each file and across the files.
        {{"fastq", "fastq.gz", "bam"}, {"-m", "256K"}},
        {{"fastq", "fastq", "fastq"}, {"-m", "256K", "-q", "-t", "1"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& form : c.forms) {
            name += form + " ";
        }
        for (const std::string& option : c.extra) {
            name += option + " ";
        }
        SCOPED_TRACE(name);
        ScratchDir dir;
        std::vector<std::string> args = {"-1"};
        for (std::size_t i = 0; i < c.forms.size(); ++i) {
            args.push_back(written(dir, "part" + std::to_string(i), c.forms[i],
                                   slice(reads, i * 1000, (i + 1) * 1000)));
        }
        const std::string whole = dir.write("whole.fq", fastq(reads));
        args.insert(args.end(), {"-2", whole});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The other way round, and with both inputs of several files.
        std::vector<std::string> swapped = {"-1", whole, "-2"};
        swapped.insert(swapped.end(), args.begin() + 1, args.begin() + 4);
        swapped.insert(swapped.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(runTool(swapped).status, 0) << name;
        std::vector<std::string> both = args;
        both.erase(both.begin() + 5);
        both.insert(both.begin() + 5, {args[3], args[1], args[2]});
        EXPECT_EQ(runTool(both).status, 0) << name;
    }
}

// Every file counts: a read missing from the last file, a read too many in the middle one, or
// a file left out, is a difference, and the report tells what each file held.
TEST(InputFiles, AReadMissingFromAnyFileIsADifference) {
    ScratchDir dir;
    const std::vector<std::string> reads = someReads(30, 2);
    const std::string a = dir.write("a.fq", fastq(slice(reads, 0, 10)));
    const std::string b = dir.write("b.fq", fastq(slice(reads, 10, 20)));
    const std::string c = dir.write("c.fq", fastq(slice(reads, 20, 30)));
    const std::string shortC = dir.write("c-short.fq", fastq(slice(reads, 20, 29)));
    std::vector<std::string> longB = slice(reads, 10, 20);
    longB.push_back(reads[0]);
    const std::string b2 = dir.write("b-long.fq", fastq(longB));
    const std::string whole = dir.write("whole.fq", fastq(reads));
    struct Case {
        std::vector<std::string> first;
        std::string report;
    };
    const std::vector<Case> cases = {
        {{a, b, shortC},
         "file 1 has 29 reads\nfile 2 has 30 reads\nfile 1 reads: 10 in '" + a + "', 10 in '" + b +
             "', 9 in '" + shortC + "'\n"},
        {{a, b2, c},
         "file 1 has 31 reads\nfile 2 has 30 reads\nfile 1 reads: 10 in '" + a + "', 11 in '" + b2 +
             "', 10 in '" + c + "'\n"},
        {{a, b},
         "file 1 has 20 reads\nfile 2 has 30 reads\nfile 1 reads: 10 in '" + a + "', 10 in '" + b +
             "'\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"-1"};
        args.insert(args.end(), k.first.begin(), k.first.end());
        args.insert(args.end(), {"-2", whole});
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string expected = "files have a different number of reads\n" + k.report;
        ASSERT_GE(run.err.size(), expected.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected);
        // The digests of the inputs differ just as much.
        args.push_back("-s");
        const ToolRun digested = runTool(args);
        EXPECT_EQ(digested.status, 1) << digested.err;
        EXPECT_NE(digested.err.find(k.report), std::string::npos) << digested.err;
    }
    // A read of one file changed for another of the same length: the counts agree.
    std::vector<std::string> changed = slice(reads, 10, 20);
    changed[4] = randomBases(changed[4].size(), 99);
    const std::string other = dir.write("b-changed.fq", fastq(changed));
    const ToolRun run = runTool({"-1", a, other, c, "-2", whole});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("files first differed at read"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("reads: "), std::string::npos) << run.err;
}

// The progress names each file of an input of several and counts its reads; an input of one
// file shows what it always has.
TEST(InputFiles, TheProgressNamesEachFile) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT", "GGTA"}));
    const std::string empty = dir.write("empty.fq", "");
    const std::string b = dir.write("b.fa", fasta({"ACGT", "GGTA", "CCCA"}));
    const ToolRun run = runTool({"-1", a, empty, a, "-2", b, a});
    EXPECT_EQ(run.status, 1);
    const std::string one = "\r\rprocessed 1 reads";
    EXPECT_EQ(run.err.substr(0, run.err.find("files have")),
              reading(a) + one + "\n" + reading(empty) + reading(a) + one + "\n" + sorting +
                  reading(b) + one + "\n" + reading(a) + one + "\n" + sorting);
    const ToolRun digest = runTool({"-s", "-1", a, b});
    EXPECT_EQ(digest.status, 0);
    EXPECT_EQ(digest.err, reading(a) + one + "\n" + reading(b) + one + "\n");
}

// Each file is recognised before either input loads: one that cannot be opened, or is of no
// format read here, stops the run at once, named. A fault found in reading a later file names
// that file.
TEST(InputFiles, AFaultOfAnyFileNamesIt) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT", "GGTA"}));
    const std::string missing = dir.path("missing.fq");
    const std::string malformed = dir.write("bad.fq", "@r\nACGT\n-\nIIII\n");
    const std::string fastaFile = dir.write("r.fa", fasta({"ACGT"}));
    const std::string digestFile = dir.path("a.digest");
    shell("'" + toolPath() + "' -s -1 '" + a + "' > '" + digestFile + "' 2>/dev/null");
    struct Case {
        std::vector<std::string> args;
        std::string err; // all of it, before the usage lines
    };
    const std::vector<Case> cases = {
        {{"-1", a, missing, "-2", a},
         "Exception : [Can't open file '" + missing + "': No such file or directory]\n"},
        {{"-1", a, "-2", a, a, missing, a},
         "Exception : [Can't open file '" + missing + "': No such file or directory]\n"},
        {{"-1", a, malformed, "-2", a},
         reading(a) + "\r\rprocessed 1 reads\n" + reading(malformed) +
             "Exception : [malformed record 1 in '" + malformed +
             "': line 5: the file ends before the '+' line]\n"},
        {{"-q", "-1", a, fastaFile, "-2", a},
         reading(a) + "\r\rprocessed 1 reads\n" + reading(fastaFile) +
             "Exception : [FASTA record 1 in '" + fastaFile +
             "' has no qualities; --qualities needs them]\n"},
        {{"-1", a, digestFile, "-2", a, a},
         "Exception : ['" + digestFile +
             "' is a digest file, after read files of its input that are loaded: compare the "
             "two with '--digest']\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, c.err + usageLines());
    }
}

// A digest file after the read files of an input that is loaded is refused before either input
// is read, in any compression, on either side, and through a pipe that stays open, which reading
// the digest file would wait on for ever; where the run is one of digests, it adds its sum.
TEST(InputFiles, ADigestFileAfterReadFilesOfALoadedInputIsRefusedBeforeAnyLoad) {
    ScratchDir dir;
    const std::vector<std::string> reads = someReads(300, 5);
    const std::string a = written(dir, "a.fq", "fastq", slice(reads, 0, 200));
    const std::string b = written(dir, "b.fq", "fastq", slice(reads, 200, 300));
    const std::string whole = written(dir, "whole.fq", "fastq", reads);
    const std::string digest = dir.write("b.digest", runTool({"-s", "-1", b}).out);
    shell("cd '" + dir.path("") +
          "' && gzip -c b.digest > b.digest.gz && bgzip -c b.digest > b.digest.bgz && zstd -q -c "
          "b.digest > b.digest.zst && xz -c b.digest > b.digest.xz && bzip2 -c b.digest > "
          "b.digest.bz2");
    const std::string pipePath = dir.path("pipe.digest");
    const auto refused = [](const std::string& path) {
        return "Exception : ['" + path +
               "' is a digest file, after read files of its input that are loaded: compare the "
               "two with '--digest']\n" +
               usageLines();
    };
    std::vector<std::string> digests = {pipePath};
    for (const std::string suffix : {"", ".gz", ".bgz", ".zst", ".xz", ".bz2"}) {
        digests.push_back(digest + suffix);
    }
    for (const std::string& d : digests) {
        SCOPED_TRACE(d);
        const std::vector<std::vector<std::string>> loaded = {
            {"-1", a, d, "-2", whole},
            {"-1", whole, "-2", a, d},
            {"-1", a, d, b, "-2", whole, whole},
            {"--why", "-1", a, d, "-2", whole},
        };
        for (const std::vector<std::string>& args : loaded) {
            std::unique_ptr<SilentPipe> pipe;
            if (d == pipePath) {
                pipe = std::make_unique<SilentPipe>(dir, "pipe.digest");
                // Lines enough for htslib's look at a stream's start, which waits for them.
                pipe->write(repeated(readFile(digest), 300));
            }
            StartedTool tool(args, ToolSettings());
            const bool ended = endsWithin(tool, 30);
            const ToolRun run = tool.finish(ended ? 0 : SIGKILL);
            EXPECT_TRUE(ended);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err, refused(d));
            pipe.reset();
            shell("rm -f '" + pipePath + "'");
        }
        if (d == pipePath) {
            continue;
        }
        // A run of digests takes it as the sum of its reads.
        const ToolRun summed = runTool({"-s", "-1", a, d, "-2", whole});
        EXPECT_EQ(summed.status, 0) << summed.err;
        const ToolRun againstDigest = runTool({"-1", a, d, "-2", digest});
        EXPECT_EQ(againstDigest.status, 1) << againstDigest.err;
        EXPECT_NE(againstDigest.err.find("files have a different number of reads"),
                  std::string::npos)
            << againstDigest.err;
    }
}

// One line for each file, in the order of the command line and as each file digested alone
// writes it; the inputs' sums are compared. A digest file among the files adds its sum.
TEST(InputFiles, DigestLinesForEachFileAndTheSumsCompared) {
    ScratchDir dir;
    const std::vector<std::string> reads = someReads(40, 3);
    const std::string a = written(dir, "a.fq.gz", "fastq.gz", slice(reads, 0, 25));
    const std::string b = written(dir, "b.bam", "bam", slice(reads, 25, 40));
    const std::string whole = dir.write("whole.fa", fasta(reads));
    const std::string lineA = runTool({"-s", "-1", a}).out;
    const std::string lineB = runTool({"-s", "-1", b}).out;
    const std::string lineWhole = runTool({"-s", "-1", whole}).out;
    ASSERT_NE(lineA, "");
    const ToolRun run = runTool({"-s", "-1", a, b, "-2", whole});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, lineA + lineB + lineWhole);
    const ToolRun reversed = runTool({"-s", "-2", a, b, "-1", b, a});
    EXPECT_EQ(reversed.status, 0) << reversed.err;
    EXPECT_EQ(reversed.out, lineB + lineA + lineA + lineB);
    // A file short: the sums differ.
    const ToolRun missing = runTool({"-s", "-1", a, "-2", whole});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, lineA + lineWhole);
    // The digest of a part given as a digest file stands for the part; its line is named after
    // the digest file.
    const std::string digestOfA = dir.write("a.digest", lineA);
    const std::string lineOfDigest = lineA.substr(0, lineA.rfind('\t') + 1) + digestOfA + "\n";
    for (const bool asked : {true, false}) {
        std::vector<std::string> args = {"-1", digestOfA, b, "-2", whole};
        if (asked) {
            args.push_back("-s");
        }
        const ToolRun summed = runTool(args);
        EXPECT_EQ(summed.status, 0) << summed.err;
        EXPECT_EQ(summed.out, asked ? lineOfDigest + lineB + lineWhole : "");
    }
}

// The digests of an input's files add up only where they are of one kind: a digest file made
// with other options than the run's is told from the read files the run digests.
TEST(InputFiles, DigestsOfDifferentKindsInOneInputNameTheFileAndBothKinds) {
    ScratchDir dir;
    const std::string a = written(dir, "a.fq", "fastq", someReads(20, 1));
    const std::string b = written(dir, "b.fq", "fastq", someReads(20, 2));
    const std::string digest = dir.write("a.digest", runTool({"-s", "-1", a}).out);
    const std::string records = "canonical-records/1";
    const std::string reads = "canonical-reads/1";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-s", "-q", "-1", b, digest},
         "'" + digest + "' holds digests of kind " + reads +
             ", the files before it of its input are of kind " + records},
        {{"-q", "-1", digest, b, "-2", b},
         "'" + b + "' is digested as " + records +
             ", the files before it of its input are of kind " + reads},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(joined(c.args, {"-Q"}));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "Exception : [" + c.message + "]\n" + usageLines());
    }
}

json summaryOf(const std::string& path) {
    return json::parse(readFile(path));
}

// The summary lists the files of an input of several, each as an input of one is described,
// and gives the input's sums; an input of one file is described as it always was.
TEST(InputFiles, TheSummaryNamesEveryFile) {
    ScratchDir dir;
    const std::string a = written(dir, "a.fq", "fastq", {"ACGT", "GGTA"});
    const std::string b = written(dir, "b.bam", "bam", {"CCCAT"});
    const std::string c = dir.write("c.fa", fasta({"ACGT", "GGTA", "CCCAT"}));
    const std::string summaryPath = dir.path("summary.json");
    const json first = {
        {"path", nullptr},
        {"format", nullptr},
        {"compression", nullptr},
        {"reads", 3},
        {"bases", 13},
        {"files",
         {{{"path", a}, {"format", "FASTQ"}, {"compression", "plain"}, {"reads", 2}, {"bases", 8}},
          {{"path", b}, {"format", "BAM"}, {"compression", "bgzf"}, {"reads", 1}, {"bases", 5}}}}};
    const json second = {
        {"path", c}, {"format", "FASTA"}, {"compression", "plain"}, {"reads", 3}, {"bases", 13}};
    ToolRun run = runTool({"-1", a, b, "-2", c, "--summary", summaryPath});
    ASSERT_EQ(run.status, 0) << run.err;
    json summary = summaryOf(summaryPath);
    EXPECT_EQ(summary["inputs"][0], first);
    EXPECT_EQ(summary["inputs"][1], second);
    // Digested, each file and the input have their digests.
    run = runTool({"-s", "-1", a, b, "-2", c, "--summary", summaryPath});
    ASSERT_EQ(run.status, 0) << run.err;
    summary = summaryOf(summaryPath);
    const json& files = summary["inputs"][0]["files"];
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0]["digest"], run.out.substr(18, 32));
    EXPECT_NE(files[0]["digest"], files[1]["digest"]);
    EXPECT_EQ(summary["inputs"][0]["digest"], summary["inputs"][1]["digest"]);
    EXPECT_EQ(summary["inputs"][0]["digest_kind"], "canonical-reads/1");
    // A run that fails still names the files as the command line gave them.
    run = runTool({"-1", a, dir.path("missing"), "-2", c, "--summary", summaryPath});
    ASSERT_EQ(run.status, 1);
    summary = summaryOf(summaryPath);
    EXPECT_EQ(summary["inputs"][0]["path"], nullptr);
    ASSERT_EQ(summary["inputs"][0]["files"].size(), 2U);
    EXPECT_EQ(summary["inputs"][0]["files"][1]["path"], dir.path("missing"));
    EXPECT_EQ(summary["inputs"][0]["files"][1]["reads"], nullptr);
    run = runTool({"-1", a, b, "-2", c, "--memory", "lots", "--summary", summaryPath});
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(summaryOf(summaryPath)["inputs"][0]["files"][1]["path"], b);
    // MultiQC's row names the files in one cell, and their formats in another.
    const std::string rowPath = dir.path("sample_mqc.json");
    run = runTool({"-1", a, b, "-2", c, "--summary", rowPath});
    ASSERT_EQ(run.status, 0) << run.err;
    const json row = summaryOf(rowPath)["data"]["sample"];
    EXPECT_EQ(row["file1"], a + "; " + b);
    EXPECT_EQ(row["file1_format"], "FASTQ; BAM, bgzf");
    EXPECT_EQ(row["file1_reads"], 3);
    EXPECT_EQ(row["file2"], c);
}

// Standard input is one stream: it can be one file of one input only. A pipe named twice
// cannot be read twice either.
TEST(InputFiles, OneStreamIsOneFileOfOneInput) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT"}));
    const std::vector<std::vector<std::string>> twice = {{"-1", "-", a, "-", "-2", a},
                                                         {"-1", a, "-2", "-", "-"}};
    for (const auto& args : twice) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("names standard input ('-') twice"), std::string::npos) << run.err;
    }
    ToolSettings settings;
    settings.stdinPath = a;
    const ToolRun run = runTool({"-1", "-", a, "-2", a, a}, settings);
    EXPECT_EQ(run.status, 0) << run.err;
    shell("mkfifo '" + dir.path("fifo") + "'");
    const ToolRun fifo = runTool({"-1", dir.path("fifo"), dir.path("fifo"), "-2", a});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, "Exception : ['" + dir.path("fifo") + "' and '" + dir.path("fifo") +
                            "' are one stream, which can be read only once: an input cannot "
                            "name it twice]\n" +
                            usageLines());
}

} // namespace

namespace {

// The records of a pair, as mate 1 and mate 2 of each name.
struct PairRecords {
    std::vector<std::string> names;
    std::vector<std::string> first;
    std::vector<std::string> second;
};

std::string fastqOf(const std::vector<std::string>& names, const std::vector<std::string>& reads,
                    const std::string& suffix) {
    std::string text;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += "@" + names[i] + suffix + "\n" + reads[i] + "\n+\n" +
                std::string(reads[i].size(), 'I') + "\n";
    }
    return text;
}

// The pair as unaligned SAM, each mate flagged as it is (0x1 with 0x40 or 0x80).
std::string pairedSam(const PairRecords& pair) {
    std::string text = "@HD\tVN:1.6\n";
    for (std::size_t i = 0; i < pair.names.size(); ++i) {
        for (const auto& [flag, read] : {std::pair<int, std::string>{77, pair.first[i]},
                                         std::pair<int, std::string>{141, pair.second[i]}}) {
            text += pair.names[i] + "\t" + std::to_string(flag) + "\t*\t0\t0\t*\t*\t0\t0\t" + read +
                    "\t" + std::string(read.size(), 'I') + "\n";
        }
    }
    return text;
}

} // namespace

// With names compared, an input of exactly two FASTA or FASTQ files is a pair given as R1 then
// R2: their records are mates 1 and 2 by place where their names tell no mate. Swapped files, one
// file of both, or three files give other mates; names that carry /1 and /2 say it themselves.
TEST(InputFiles, TwoFastqFilesAreMatesOneAndTwoByPlace) {
    ScratchDir dir;
    PairRecords pair;
    for (std::size_t i = 0; i < 6; ++i) {
        pair.names.push_back("pair" + std::to_string(i));
        pair.first.push_back(randomBases(30, 2 * i + 1));
        pair.second.push_back(randomBases(30, 2 * i + 2));
    }
    const std::string r1 = dir.write("r1.fq", fastqOf(pair.names, pair.first, ""));
    const std::string r2 = dir.write("r2.fq", fastqOf(pair.names, pair.second, ""));
    const std::string r1fa = dir.write("r1.fa", fasta(pair.first));
    const std::string marked1 = dir.write("m1.fq", fastqOf(pair.names, pair.first, "/1"));
    const std::string marked2 = dir.write("m2.fq", fastqOf(pair.names, pair.second, "/2"));
    const std::string both = dir.write("both.fq", readFile(r1) + readFile(r2));
    const std::string empty = dir.write("empty.fq", "");
    const std::string sam = dir.write("pair.sam", pairedSam(pair));
    struct Case {
        std::vector<std::string> first;
        int status;
    };
    const std::vector<Case> cases = {
        {{r1, r2}, 0},        {{r2, r1}, 1},           {{both}, 1},
        {{r1, r2, empty}, 1}, {{marked2, marked1}, 0}, {{marked1, marked2, empty}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-n", "-1"};
        args.insert(args.end(), c.first.begin(), c.first.end());
        args.insert(args.end(), {"-2", sam});
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << c.first.front() << " " << c.first.size() << run.err;
        // Without names the mates play no part.
        args.erase(args.begin());
        EXPECT_EQ(runTool(args).status, 0) << c.first.front() << " " << c.first.size();
    }
    // The place gives mates to FASTA too, whose names here are of no pair: only the bases and
    // mates of the two files meet.
    const ToolRun fastaPair = runTool({"-n", "-1", r1fa, r2, "-2", r1fa, r2});
    EXPECT_EQ(fastaPair.status, 0) << fastaPair.err;
    const ToolRun fastaSwapped = runTool({"-n", "-1", r1fa, r2, "-2", r2, r1fa});
    EXPECT_EQ(fastaSwapped.status, 1) << fastaSwapped.err;
}

// No output may overwrite a file of an input, whichever file of it that is.
TEST(InputFiles, AnOutputCannotBeAnyFileOfAnInput) {
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq({"ACGT"}));
    const std::string b = dir.write("b.fq", fastq({"GGTA"}));
    for (const char* option : {"--summary", "--differences"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-1", a, b, "-2", a, b, option, b},
              std::vector<std::string>{"-1", a, "-2", a, a, b, option, b}}) {
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 1) << option;
            EXPECT_EQ(run.err, "Exception : [the file of option '" + std::string(option) +
                                   "' is an input file: '" + b + "']. Exiting.\n");
            EXPECT_EQ(readFile(b), fastq({"GGTA"}));
        }
    }
}
