// --ignore-case: soft-masked (lower-case) bases against the same bases in upper case, in every
// format, read in one stream or in parts, held or written to runs; the listing and the digests
// see the bases upper-cased, and a digest of upper-cased bases is a kind of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ToolRunner.hpp"

namespace {

const std::string ignoreCase = "--ignore-case";

std::string upper(std::string read) {
    std::transform(read.begin(), read.end(), read.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return read;
}

std::vector<std::string> upper(std::vector<std::string> reads) {
    for (std::string& read : reads) {
        read = upper(read);
    }
    return reads;
}

std::string reverseComplement(const std::string& read) {
    std::string flipped(read.rbegin(), read.rend());
    for (char& base : flipped) {
        base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : base == 'T' ? 'A' : base;
    }
    return flipped;
}

// Unaligned SAM records of the reads, which htslib reads in upper case whatever their case.
std::string sam(const std::vector<std::string>& reads) {
    std::string text = "@HD\tVN:1.6\tSO:unsorted\n";
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += "read" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + reads[i] + "\t" +
                std::string(reads[i].size(), 'I') + "\n";
    }
    return text;
}

// Reads with soft-masked stretches at either end and inside, one wholly masked, and N in both
// cases.
const std::vector<std::string> softMasked = {"acgtACGGATTACAgatc", "TTTTGGGGccccAAAA", "ggatcc",
                                             "ACGTnnNNACGTacgt", "CAGT"};

TEST(IgnoreCase, SoftMaskedBasesAreTheirUpperCaseInEveryFormat) {
    ScratchDir dir;
    const std::vector<std::string> capitals = upper(softMasked);
    // The upper-case reads in another order, one of them reverse-complemented.
    std::vector<std::string> turned(capitals.rbegin(), capitals.rend());
    turned[1] = reverseComplement(turned[1]);
    std::vector<std::string> changed = capitals;
    changed[0][5] = 'T';
    const std::string softFasta = dir.write("soft.fa", fasta(softMasked));
    const std::string softFastq = dir.write("soft.fq", fastq(softMasked));
    const std::string softSam = dir.write("soft.sam", sam(softMasked));
    shell("samtools view -b -o " + dir.path("soft.bam") + " " + softSam);
    const std::string softBam = dir.path("soft.bam");
    const std::string upperFasta = dir.write("upper.fa", fasta(turned));
    const std::string upperFastq = dir.write("upper.fq", fastq(capitals));
    shell("gzip -c " + upperFastq + " > " + dir.path("upper.fq.gz"));
    const std::string changedFasta = dir.write("changed.fa", fasta(changed));
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        int without; // the status without the option
        int with;
    };
    const std::vector<Case> cases = {
        {"FASTA against FASTA", softFasta, upperFasta, 1, 0},
        {"FASTQ against gzip FASTQ", softFastq, dir.path("upper.fq.gz"), 1, 0},
        {"FASTA against FASTQ", softFasta, upperFastq, 1, 0},
        // htslib keeps no lower case: SAM and BAM are upper case already.
        {"FASTQ against its SAM", softFastq, softSam, 1, 0},
        {"FASTA against its BAM", softFasta, softBam, 1, 0},
        {"SAM against FASTA", softSam, upperFasta, 0, 0},
        {"the same soft-masked FASTQ", softFastq, softFastq, 0, 0},
        {"a base that differs in more than case", softFasta, changedFasta, 1, 1},
    };
    for (const Case& c : cases) {
        for (const bool ignoring : {false, true}) {
            std::vector<std::string> args = {"-1", c.first, "-2", c.second, "--quiet"};
            if (ignoring) {
                args.push_back(ignoreCase);
            }
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, ignoring ? c.with : c.without)
                << c.name << (ignoring ? " with " : " without ") << ignoreCase << ": " << run.err;
        }
    }
}

// A FASTQ file large enough to be parsed in parts on several threads, whose parsers write the
// canonical forms themselves: the bases are upper-cased before, as in one stream.
TEST(IgnoreCase, AFileParsedInPartsIsUpperCasedBeforeItsCanonicalForms) {
    ScratchDir dir;
    std::vector<std::string> soft;
    std::vector<std::string> capitals;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        std::string read = randomBases(150, i);
        capitals.push_back(i % 2 == 0 ? reverseComplement(read) : read);
        for (std::size_t at = i % 100; at < i % 100 + 40; ++at) {
            read[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(read[at])));
        }
        soft.push_back(read);
    }
    const std::string first = dir.write("soft.fq", fastq(soft));
    const std::string second = dir.write("upper.fq", fastq(capitals));
    for (const char* threads : {"4", "1"}) {
        for (const bool qualities : {false, true}) {
            std::vector<std::string> args = {"-1",  first, "-2",    second, "--memory",
                                             "64M", "-t",  threads, "-Q"};
            if (qualities) {
                args.push_back("-q");
            }
            EXPECT_EQ(runTool(args).status, 1) << threads << " threads";
            args.push_back(ignoreCase);
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 0) << threads << " threads: " << run.err;
        }
    }
}

// The listing and the report show the reads as compared: upper-cased, held in memory or
// merged from runs on disk.
TEST(IgnoreCase, TheListingAndTheReportShowTheBasesUpperCased) {
    ScratchDir dir;
    const std::string first = dir.write("soft.fa", fasta({"AAAAcccgg", "aaccggtt", "GATtaca"}));
    const std::string second = dir.write("upper.fa", fasta({"AACCGGTT", "AAAACCCGA", "GATTACA"}));
    for (const char* budget : {"1G", "1B"}) {
        const ToolRun run = runTool({"-1", first, "-2", second, ignoreCase, "-d", "-", "-m", budget,
                                     "-T", dir.path(""), "-Q"});
        EXPECT_EQ(run.status, 1) << budget;
        EXPECT_EQ(run.out, "read\tfile1\tfile2\nAAAACCCGA\t0\t1\nAAAACCCGG\t1\t0\n") << budget;
        EXPECT_EQ(run.err, "files first differed at read 0\nfile 1 had: AAAACCCGG\nfile 2 had: "
                           "AAAACCCGA\nfile 1 has 1 reads that file 2 lacks\nfile 2 has 1 reads "
                           "that file 1 lacks\n")
            << budget;
    }
}

// A digest of upper-cased bases is a kind of its own: it agrees with another of its kind
// whatever the case of the bases, and never with a digest made without the option.
TEST(IgnoreCase, DigestsOfUpperCasedBasesAreAKindOfTheirOwn) {
    ScratchDir dir;
    const std::string soft = dir.write("soft.fq", fastq(softMasked));
    const std::string capitals = dir.write("upper.fa", fasta(upper(softMasked)));
    const ToolRun lines = runTool({"-s", "-1", soft, "-2", capitals, ignoreCase, "-Q"});
    EXPECT_EQ(lines.status, 0) << lines.err;
    const std::string firstLine = lines.out.substr(0, lines.out.find('\n') + 1);
    const std::string secondLine = lines.out.substr(firstLine.size());
    EXPECT_EQ(firstLine.substr(0, firstLine.find('\t')), "canonical-reads+ignore-case/1");
    // The same kind and sum, of other files.
    EXPECT_EQ(firstLine.substr(0, firstLine.rfind('\t')),
              secondLine.substr(0, secondLine.rfind('\t')));
    const std::string records = runTool({"-s", "-1", soft, "-q", ignoreCase, "-Q"}).out;
    EXPECT_EQ(records.substr(0, records.find('\t')), "canonical-records+ignore-case/1");
    const std::string ignoring = dir.write("ignoring.digest", firstLine);
    const std::string exact = dir.write("exact.digest", runTool({"-s", "-1", soft}).out);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string report;
    };
    const std::string kinds = "files have digests of different kinds\nfile 1 had: "
                              "canonical-reads+ignore-case/1\nfile 2 had: canonical-reads/1\n";
    const std::vector<Case> cases = {
        {"its digest file against the upper-case file",
         {"-1", ignoring, "-2", capitals, ignoreCase},
         0,
         ""},
        {"against the upper-case file read without the option",
         {"-1", ignoring, "-2", capitals},
         1,
         kinds},
        {"against a digest file made without the option", {"-1", ignoring, "-2", exact}, 1, kinds},
        {"the soft-masked file's exact digest against it, read with the option",
         {"-1", soft, "-2", exact, ignoreCase},
         1,
         kinds},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(joined(c.args, {"-Q"}));
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.report) << c.name;
    }
}

} // namespace
