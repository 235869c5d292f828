// Digests end to end: the digest line of an input against a model computed here from the reads,
// what does and does not change it, digest files as inputs and their faults, the comparison of
// two digests and its agreement with the comparison of the reads, and the summary's digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <xxhash.h>

#include "ToolRunner.hpp"

using nlohmann::json;

namespace {

// The model: canonical reads by a complement table of its own, and a 128-bit sum.
std::string modelReverseComplement(const std::string& read) {
    // The two strings pair up by position: the letter at index i of `from` becomes the one at
    // index i of `to`, so R turns into Y and B into V, and case is kept.
    const std::string from = "ACGTRYKMBVDHacgtrykmbvdh";
    const std::string to = "TGCAYRMKVBHDtgcayrmkvbhd";
    // Building the copy from the reverse iterators does the reversal; the loop then only has to
    // complement in place. GATTACA becomes ACATTAG here and TGTAATC after the loop.
    std::string reverse(read.rbegin(), read.rend());
    for (char& c : reverse) {
        const std::size_t at = from.find(c);
        // Bytes outside the table, such as N, '-' or '*', stay as they are, so they only change
        // position.
        c = at == std::string::npos ? c : to[at];
    }
    return reverse;
}

std::string modelCanonical(const std::string& read) {
    // The smaller of the two strands in byte order stands for both, so a read and its reverse
    // complement give the same text: TTTT and AAAA both give AAAA. Upper case sorts before lower
    // case, and case is never folded. The result is returned by value because std::min refers to a
    // temporary that dies with this statement.
    return std::min(read, modelReverseComplement(read));
}

struct ModelDigest {
    // Unsigned addition wraps modulo 2^128 and does not depend on order, which is why reordered
    // reads and separately digested shards arrive at the same sum.
    unsigned __int128 sum = 0;
    std::uint64_t reads = 0;
    std::uint64_t bases = 0;
};

ModelDigest modelDigest(const std::vector<std::string>& reads) {
    ModelDigest digest;
    for (const std::string& read : reads) {
        const std::string canonical = modelCanonical(read);
        // Only the bases are hashed, without a terminator. An empty read still contributes the
        // hash of zero bytes and a count of one read, though no bases.
        const XXH128_hash_t hash = XXH3_128bits(canonical.data(), canonical.size());
        // The cast has to come before the shift: shifting a 64-bit value by 64 is undefined, and
        // the high half would be lost.
        digest.sum += (static_cast<unsigned __int128>(hash.high64) << 64) | hash.low64;
        ++digest.reads;
        digest.bases += read.size();
    }
    return digest;
}

std::string hexOf(const ModelDigest& digest) {
    // Room for 32 hex digits and the terminating null.
    char text[33];
    // Each half is padded to 16 digits. Without the padding, a low half with leading zeros would
    // print short and the digits of the high half would shift. The second cast keeps just the low
    // 64 bits.
    std::snprintf(text, sizeof text, "%016llx%016llx",
                  static_cast<unsigned long long>(digest.sum >> 64),
                  static_cast<unsigned long long>(digest.sum));
    return text;
}

std::string modelLine(const std::vector<std::string>& reads, const std::string& name) {
    const ModelDigest digest = modelDigest(reads);
    // Five tab-separated fields: kind, digest, reads, bases, name. For the single read ACGT the
    // counts are 1 and 4. The name is written as given, so a caller whose path needs escaping must
    // pass it escaped.
    return "canonical-reads/1\t" + hexOf(digest) + "\t" + std::to_string(digest.reads) + "\t" +
           std::to_string(digest.bases) + "\t" + name + "\n";
}

std::string progress(const std::vector<std::string>& reads) {
    // The expected progress text is the same for one read as for a thousand, and a file without
    // reads prints none. Tests add one copy for each read file that the tool goes through.
    return reads.empty() ? "" : "\r\rprocessed 1 reads\n";
}

// Holds a repeated read, a read that is its own reverse complement, N, lower case and an empty
// read, with lengths from 0 to 12.
const std::vector<std::string> someReads = {"AACG", "TTTT",  "GATTACA",      "ACGT", "AACG",
                                            "NNAC", "acgtt", "GGGGGGGGGGCA", ""};

// The expected line comes from the model, not from stored text, so the tool's canonical form,
// hash, sum and counts are all checked at once.
TEST(Digest, LineIsTheSumOfTheHashesOfTheCanonicalReads) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
    };
    // In the repeats case all three reads are canonically AAAA, so the sum must be three times one
    // hash. Combining by exclusive or would cancel two of them, and a set would keep one.
    const std::vector<Case> cases = {
        {"no reads", {}},
        {"one read", {"GATTACA"}},
        {"a read that is its own reverse complement", {"ACGT"}},
        {"repeats count", {"AAAA", "AAAA", "TTTT"}},
        {"lower case, N, IUPAC letters and other bytes", {"acgt", "ANNT", "RYKMBVDH", "AC-G*"}},
        {"reads of many lengths, an empty one too", someReads},
        {"a long read", {randomBases(100000, 7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string reads = dir.write("reads.fq", fastq(c.reads));
        const ToolRun run = runTool({"-s", "-1", reads});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, modelLine(c.reads, reads));
        // Nothing is sorted.
        EXPECT_EQ(run.err, progress(c.reads));
    }
}

// One set of reads is written in many forms, and each form must give the line that the model
// computes from the original reads.
TEST(Digest, OrderStrandCompressionAndFormatDoNotChangeIt) {
    std::vector<std::string> reads;
    for (std::uint64_t i = 0; i < 300; ++i) {
        // Lengths run from 20 to 149, so the reads differ in length as well as in content.
        reads.push_back(randomBases(20 + i % 130, i));
    }
    std::vector<std::string> flipped = reads;
    std::reverse(flipped.begin(), flipped.end());
    // After the reversal, every second read is flipped, so strands are mixed within one file and a
    // tool that flipped all reads or none would not match.
    for (std::size_t i = 0; i < flipped.size(); i += 2) {
        flipped[i] = modelReverseComplement(flipped[i]);
    }
    ScratchDir dir;
    dir.write("reads.fq", fastq(reads));
    dir.write("flipped.fa", fasta(flipped));
    struct Variant {
        const char* name;
        const char* command; // makes `out` in the scratch directory
    };
    // The awk command cuts a sequence line while more than 7 letters are left, so a read of 20
    // bases becomes lines of 7, 7 and 6. The output name `out` has no extension in any variant, so
    // the name gives no hint of the format.
    const std::vector<Variant> variants = {
        {"FASTQ", "cp reads.fq out"},
        {"reordered and flipped FASTA", "cp flipped.fa out"},
        {"FASTA wrapped at 7", "awk '/^>/ { print; next } { while (length($0) > 7) { print "
                               "substr($0, 1, 7); $0 = substr($0, 8) } print }' flipped.fa > out"},
        {"CRLF line ends", "sed 's/$/\\r/' reads.fq > out"},
        {"gzip", "gzip -c flipped.fa > out"},
        {"bzip2", "bzip2 -c reads.fq > out"},
        {"xz", "xz -c reads.fq > out"},
        {"zstd", "zstd -q -c flipped.fa > out"},
        {"SAM", "samtools import -O sam -0 reads.fq -o out"},
        {"BAM", "samtools import -0 reads.fq -o out"},
        {"CRAM", "samtools import -O cram -0 reads.fq -o out"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // The commands use relative names, hence the cd. Removing `out` first keeps the file of
        // the previous variant from being digested in place of this one.
        shell("cd '" + dir.path("") + "' && rm -f out && " + v.command);
        const ToolRun run = runTool({"--digest", "-1", dir.path("out")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, modelLine(reads, dir.path("out")));
    }
}

TEST(Digest, ShardsAddUpToTheWhole) {
    std::vector<std::string> reads;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        reads.push_back(randomBases(150, i));
    }
    ScratchDir dir;
    const std::string whole = dir.write("whole.fq", fastq(reads));
    // Shards of unequal sizes, each digested alone, in another order, then concatenated.
    const std::vector<std::size_t> cuts = {0, 1, 10, 400, 401, 1000};
    std::string lines;
    // Shard i covers reads cuts[i - 1] up to but not including cuts[i], which gives sizes 1, 9,
    // 390, 1 and 599. The loop counts down so that the lines end up in reverse order, and stops
    // before 0 because i - 1 would wrap.
    for (std::size_t i = cuts.size() - 1; i > 0; --i) {
        const std::vector<std::string> shard(reads.begin() + cuts[i - 1], reads.begin() + cuts[i]);
        const std::string path = dir.write("shard" + std::to_string(i) + ".fq", fastq(shard));
        const ToolRun run = runTool({"-s", "-1", path});
        ASSERT_EQ(run.status, 0) << run.err;
        // Each line names its own shard file, so the joined file holds five different names. They
        // must not affect the comparison below.
        lines += run.out;
    }
    const std::string run = dir.write("run.digest", lines);
    // Without -s nothing is written to standard output, and the digest file as second input is
    // what makes the tool digest the whole file rather than compare reads.
    const ToolRun compared = runTool({"-1", whole, "-2", run});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.out, "");
    EXPECT_EQ(compared.err, progress(reads));
    // The sum of the lines is the whole's own digest.
    const ToolRun summed = runTool({"-s", "-1", run});
    // The summed line carries the path of the digest file, not the names found in its lines.
    EXPECT_EQ(summed.out, modelLine(reads, run));
}

TEST(Digest, OneChangedBaseChangesIt) {
    const std::vector<std::string> reads = {"GATTACA", "CCCCAAAA", "ACGTACGT"};
    std::vector<std::string> changed = reads;
    // CCCCAAAA becomes CCCCTAAA. Both are smaller than their reverse complements, so the canonical
    // read changes too, while both files keep 3 reads and 23 bases. The digest is then all that
    // differs, and the report has to be about digests, not counts.
    changed[1][4] = 'T';
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq(reads));
    const std::string b = dir.write("b.fq", fastq(changed));
    const ToolRun run = runTool({"-s", "-1", a, "-2", b});
    EXPECT_EQ(run.status, 1);
    // Both lines are written, in input order, even though the answer is "different".
    EXPECT_EQ(run.out, modelLine(reads, a) + modelLine(changed, b));
    EXPECT_EQ(run.err,
              progress(reads) + progress(changed) +
                  "files have different digests\nfile 1 had: " + hexOf(modelDigest(reads)) +
                  "\nfile 2 had: " + hexOf(modelDigest(changed)) + "\n");
}

// Every pair of the comparison's own cases gets the same answer by digest, whether the tool
// digests both files, or one file and the other's digest file.
TEST(Digest, AgreesWithTheComparisonOfTheReads) {
    struct Pair {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
    };
    // The pairs cover unequal read counts, equal counts with other repeats, and equal counts with
    // other lengths. In the flipped lower-case pair, RYKM reversed is MKYR, and its complement is
    // KMRY.
    const std::vector<Pair> pairs = {
        {"both empty", {}, {}},
        {"reordered and flipped", {"AACG", "TTTT", "GATTACA"}, {"TGTAATC", "AAAA", "CGTT"}},
        {"palindrome", {"ACGT"}, {"ACGT"}},
        {"sizes differ", {"AAAA", "CCCC", "GGGG"}, {"AAAA", "CCCC", "GGGG", "TTTT"}},
        {"second empty", {"ACGT"}, {}},
        {"repeat missing", {"AAAA", "AAAA"}, {"AAAA", "CCCC"}},
        {"a read swapped for its copy's partner", {"AAAA", "CCCC"}, {"AAAA", "AAAA"}},
        {"prefix is not equal", {"AC"}, {"ACG"}},
        {"lower case kept apart", {"acgt"}, {"aaaa"}},
        {"lower case flipped", {"aacg", "RYKM"}, {"cgtt", "KMRY"}},
        {"N is not a wildcard", {"ANGT"}, {"ACGT"}},
        {"an empty read", {"", "A"}, {"A", ""}},
        {"an empty read missing", {"", "A"}, {"A", "A"}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        ScratchDir dir;
        const std::string a = dir.write("a.fq", fastq(pair.first));
        const std::string b = dir.write("b.fq", fastq(pair.second));
        const int exact = runTool({"-1", a, "-2", b}).status;
        // Only 0 (same) and 1 (different) are answers. Without this check, two runs that failed
        // with the same other status would count as agreement.
        ASSERT_TRUE(exact == 0 || exact == 1);
        EXPECT_EQ(runTool({"-s", "-1", a, "-2", b}).status, exact);
        // The digest file is written from the model, so these checks do not rest on the tool's own
        // digest output.
        const std::string digest = dir.write("b.digest", modelLine(pair.second, b));
        EXPECT_EQ(runTool({"-1", a, "-2", digest}).status, exact);
        // The digest file is also tried as the first input, since the answer must not depend on
        // which side it is.
        EXPECT_EQ(runTool({"-1", digest, "-2", a}).status, exact);
    }
}

TEST(Digest, FilesAreReadWhateverTheirLinesAndContainer) {
    const std::vector<std::string> reads = {"GATTACA", "CCCCAAAA", "ACGTACGT", "TTTT"};
    // The reads are split into one and three, so a digest file of two lines has to be added up
    // before it matches the whole.
    const std::vector<std::string> first(reads.begin(), reads.begin() + 1);
    const std::vector<std::string> rest(reads.begin() + 1, reads.end());
    ScratchDir dir;
    const std::string readFile = dir.write("reads.fq", fastq(reads));
    // The digest of no reads is a sum of zero with zero counts, so such a line between two others
    // must leave the total unchanged.
    const std::string noReads = "canonical-reads/1\t" + std::string(32, '0') + "\t0\t0\tnone\n";
    struct Case {
        const char* name;
        std::string digest;
        const char* command; // makes `digest` from `lines`; empty: written as it stands
    };
    const std::vector<Case> cases = {
        {"one line", modelLine(reads, "all"), ""},
        {"many lines", modelLine(first, "a") + noReads + modelLine(rest, "b"), ""},
        {"CRLF line ends", modelLine(first, "a") + modelLine(rest, "b"), "sed 's/$/\\r/'"},
        {"no line end after the last", modelLine(first, "a") + modelLine(rest, "b"), "head -c -1"},
        {"gzip", modelLine(first, "a") + modelLine(rest, "b"), "gzip -c"},
        {"zstd", modelLine(reads, "all"), "zstd -q -c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string digest = dir.write("lines", c.digest);
        // With a command, `lines` is only the source and the converted copy is the input;
        // otherwise `lines` itself is.
        if (*c.command != '\0') {
            digest = dir.path("digest");
            shell(std::string(c.command) + " '" + dir.path("lines") + "' > '" + digest + "'");
        }
        const ToolRun run = runTool({"-1", readFile, "-2", digest});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, progress(reads));
        EXPECT_EQ(run.out, "");
        // As an input of --digest, it is written as its sum.
        const ToolRun summed = runTool({"-s", "-1", digest});
        EXPECT_EQ(summed.status, 0) << summed.err;
        EXPECT_EQ(summed.out, modelLine(reads, digest));
        // Reading a digest file goes through no reads, so there is no progress text.
        EXPECT_EQ(summed.err, "");
    }
    // Standard input, and an empty read file against the digest of no reads.
    const std::string none = dir.write("none.digest", noReads);
    const std::string empty = dir.write("empty.fq", "");
    EXPECT_EQ(runTool({"-1", empty, "-2", "-"}, none).status, 0);
    // No reads against four: the digest file given first must still lead to "different", not to an
    // error.
    EXPECT_EQ(runTool({"-1", none, "-2", readFile}).status, 1);
    // Digest against digest.
    const std::string whole = dir.write("whole.digest", modelLine(reads, "w"));
    // The parts are in the opposite order to the reads, and 3 + 1 reads must equal the single
    // line's 4.
    const std::string parts =
        dir.write("parts.digest", modelLine(rest, "b") + modelLine(first, "a"));
    const ToolRun run = runTool({"-1", whole, "-2", parts});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ToolRun differ =
        runTool({"-1", whole, "-2", dir.write("b.digest", modelLine(rest, "b"))});
    EXPECT_EQ(differ.status, 1);
    // When the counts differ, the report gives the counts instead of the digests.
    EXPECT_EQ(differ.err, "files have a different number of reads\nfile 1 has 4 reads\nfile 2 "
                          "has 3 reads\n");
}

// Each bad text is tried both as one side of a comparison and as an input of -s, and both must end
// with the same message.
TEST(Digest, FaultsOfADigestFileNameTheFileAndLine) {
    const std::string good = modelLine({"ACGT"}, "good");
    const std::string zero(32, '0');
    // Dropping one zero and appending a 1 keeps the digest at 32 digits, so the line is well
    // formed. Its counts, 1 read and 4 bases, match those of ACGT, so the comparison at the end of
    // this test differs in kind alone.
    const std::string records = "canonical-records/1\t" + zero.substr(1) + "1\t1\t4\tq\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error; // FILE stands for the digest file's path
    };
    const std::vector<Case> cases = {
        {"too few fields", good + "canonical-reads/1\t" + zero + "\t1\t4\n",
         "malformed digest line 2 in 'FILE'"},
        {"a field too many", "canonical-reads/1\t" + zero.substr(1) + "1\t1\t4\tname\textra\n",
         "malformed digest line 1 in 'FILE'"},
        {"upper-case digits", "canonical-reads/1\t" + zero.substr(1) + "A\t1\t4\tname\n",
         "malformed digest line 1 in 'FILE'"},
        {"a digest too short", "canonical-reads/1\t" + zero.substr(1) + "\t1\t4\tname\n",
         "malformed digest line 1 in 'FILE'"},
        {"a count that is no number", good + good + "canonical-reads/1\t" + zero + "\t1x\t4\tn\n",
         "malformed digest line 3 in 'FILE'"},
        {"a signed count", "canonical-reads/1\t" + zero + "\t+1\t4\tn\n",
         "malformed digest line 1 in 'FILE'"},
        {"an empty line", good + "\n" + good, "malformed digest line 2 in 'FILE'"},
        {"an unknown kind", good + "canonical-reads/2\t" + zero + "\t1\t4\tn\n",
         "malformed digest line 2 in 'FILE'"},
        {"bases without reads", "canonical-reads/1\t" + zero + "\t0\t4\tn\n",
         "malformed digest line 1 in 'FILE'"},
        {"kinds mixed", good + records,
         "digests of different kinds in 'FILE': line 2 is canonical-records/1, line 1 "
         "canonical-reads/1"},
        {"a count beyond 64 bits",
         good + "canonical-reads/1\t" + zero + "\t18446744073709551616\t4\tn\n",
         "the count of reads overflows 64 bits at digest line 2 in 'FILE'"},
        {"reads that add up beyond 64 bits",
         "canonical-reads/1\t" + zero + "\t18446744073709551615\t4\tn\n" + good,
         "the count of reads overflows 64 bits at digest line 2 in 'FILE'"},
        {"bases that add up beyond 64 bits",
         "canonical-reads/1\t" + zero + "\t1\t18446744073709551615\tn\n" + good,
         "the count of bases overflows 64 bits at digest line 2 in 'FILE'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string digest = dir.write("run.digest", c.text);
        const std::string reads = dir.write("reads.fq", fastq({"ACGT"}));
        std::string error = c.error;
        // Puts the real path in place of the four letters FILE, since the scratch path is not
        // known when the table is built.
        error.replace(error.find("FILE"), 4, digest);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-1", reads, "-2", digest},
              std::vector<std::string>{"-s", "-1", digest}}) {
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            // In the comparison, progress text of the read file may come before the error, so the
            // match starts at "Exception".
            EXPECT_EQ(run.err.substr(run.err.find("Exception")),
                      "Exception : [" + error + "]\n" + usageLines());
        }
    }
    // A line longer than any the tool writes is not held whole.
    ScratchDir dir;
    // The second line has five valid fields, and only the 2 MiB name makes it unacceptable. It
    // gets the ordinary malformed-line message with its line number.
    const std::string longLine =
        dir.write("long.digest", good + "canonical-reads/1\t" + zero + "\t1\t4\t" +
                                     std::string(2 * MiB, 'n') + "\n");
    const ToolRun run = runTool({"-s", "-1", longLine});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Exception : [malformed digest line 2 in '" + longLine + "']\n" + usageLines());
    // Kinds that differ between the inputs are a difference, not a fault.
    const std::string recordsFile = dir.write("records.digest", records);
    const std::string reads = dir.write("reads.fq", fastq({"ACGT"}));
    const ToolRun kinds = runTool({"-1", reads, "-2", recordsFile});
    EXPECT_EQ(kinds.status, 1);
    // This report has neither "Exception" nor the usage lines, unlike the faults above, although
    // the status is 1 in both.
    EXPECT_EQ(kinds.err, progress({"ACGT"}) +
                             "files have digests of different kinds\nfile 1 had: "
                             "canonical-reads/1\nfile 2 had: canonical-records/1\n");
}

TEST(Digest, ALineNamesTheInputEscapedAsTheListingEscapesReads) {
    ScratchDir dir;
    // The file name holds a real tab and a single backslash. An unescaped tab would split the name
    // and give the line a sixth field, which a digest file may not have.
    const std::string reads = dir.write("a\tb\\c.fq", fastq({"ACGT"}));
    const ToolRun run = runTool({"-s", "-1", reads});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string escaped = reads;
    // The backslash must be doubled before the tab is replaced: in the other order, find would
    // stop at the backslash just added for the tab and double that one.
    escaped.replace(escaped.find('\\'), 1, "\\\\");
    escaped.replace(escaped.find('\t'), 1, "\\t");
    EXPECT_EQ(run.out, modelLine({"ACGT"}, escaped));
    // The line reads back as a digest file.
    const std::string digest = dir.write("named.digest", run.out);
    EXPECT_EQ(runTool({"-1", reads, "-2", digest}).status, 0);
}

TEST(Digest, OptionsThatCannotServeADigestAreRefused) {
    ScratchDir dir;
    const std::string reads = dir.write("reads.fq", fastq({"ACGT"}));
    const std::string digest = dir.write("reads.digest", modelLine({"ACGT"}, "r"));
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    // The first two cases can be refused from the options alone and end in "Exiting."; the last
    // two depend on an input turning out to be a digest file and end with the usage lines. The
    // digest file is tried on either side.
    const std::vector<Case> cases = {
        {{"-s", "-1", reads, "-2", reads, "-d", dir.path("d.tsv")},
         "Exception : [options '--digest' and '--differences' cannot be combined: a digest "
         "lists no reads]. Exiting.\n"},
        {{"-s", "-1", reads, "--summary", "-"},
         "Exception : [options '--digest' and '--summary' cannot both write to standard output "
         "('-')]. Exiting.\n"},
        {{"-1", reads, "-2", digest, "-d", dir.path("d.tsv")},
         "Exception : [option '--differences' needs two read files: '" + digest +
             "' is a digest file]\n" + usageLines()},
        {{"-1", digest, "-2", reads, "-d", "-"},
         "Exception : [option '--differences' needs two read files: '" + digest +
             "' is a digest file]\n" + usageLines()},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.report);
        EXPECT_EQ(run.out, "");
    }
    // The refusal has to come before the differences file is opened, or an empty file would be
    // left behind.
    EXPECT_FALSE(std::ifstream(dir.path("d.tsv")).good());
    // Nothing is sorted, so the budget and the temp dir are never used.
    const ToolRun run =
        runTool({"-s", "-1", reads, "-2", reads, "-m", "1B", "-T", dir.path("no/such/dir")});
    EXPECT_EQ(run.status, 0) << run.err;
}

// One summary path serves three runs, so the file is parsed again after each run.
TEST(Digest, SummaryHoldsTheDigests) {
    const std::vector<std::string> reads = {"GATTACA", "CCCC"};
    // CCCC and CCCG are each their own canonical form, so the digests differ while both files have
    // 2 reads and 11 bases.
    const std::vector<std::string> changed = {"GATTACA", "CCCG"};
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastq(reads));
    const std::string b = dir.write("b.fq", fastq(changed));
    const std::string summaryPath = dir.path("summary.json");
    ToolRun run = runTool({"-s", "-1", a, "-2", b, "--summary", summaryPath});
    EXPECT_EQ(run.status, 1);
    json summary = json::parse(readFile(summaryPath));
    EXPECT_EQ(summary["answer"], "different");
    EXPECT_EQ(summary["inputs"][0]["digest"], hexOf(modelDigest(reads)));
    EXPECT_EQ(summary["inputs"][0]["digest_kind"], "canonical-reads/1");
    EXPECT_EQ(summary["inputs"][1]["digest"], hexOf(modelDigest(changed)));
    EXPECT_EQ(summary["inputs"][1]["reads"], 2);
    // The list of pairs becomes a JSON object, so this compares the whole object and an extra or
    // missing key would fail too.
    EXPECT_EQ(summary["difference"], json({{"kind", "digests"},
                                           {"file1_digest", hexOf(modelDigest(reads))},
                                           {"file2_digest", hexOf(modelDigest(changed))}}));
    // One input digested alone.
    run = runTool({"-s", "-1", a, "--summary", summaryPath});
    EXPECT_EQ(run.status, 0) << run.err;
    summary = json::parse(readFile(summaryPath));
    // A single input has nothing to be compared with, so the answer is neither "same" nor
    // "different", and the difference is null.
    EXPECT_EQ(summary["answer"], "digested");
    ASSERT_EQ(summary["inputs"].size(), 1U);
    EXPECT_EQ(summary["inputs"][0]["format"], "FASTQ");
    EXPECT_EQ(summary["difference"], nullptr);
    // A digest file's input.
    const std::string digest = dir.write("b.digest", modelLine(changed, "b"));
    run = runTool({"-1", b, "-2", digest, "--summary", summaryPath});
    EXPECT_EQ(run.status, 0) << run.err;
    summary = json::parse(readFile(summaryPath));
    EXPECT_EQ(summary["answer"], "same");
    EXPECT_EQ(summary["inputs"][1]["format"], "digest");
    // The 7 + 4 bases are taken from the digest line, as this input holds no reads to count.
    EXPECT_EQ(summary["inputs"][1]["bases"], 11);
}

// The canonical record: the bases of the canonical read with their qualities, reversed where the
// read was flipped; a read that is its own reverse complement keeps the smaller of its
// qualities and their reverse.
std::string modelRecord(const std::string& read, const std::string& quality) {
    const std::string reverse = modelReverseComplement(read);
    const std::string reversedQuality(quality.rbegin(), quality.rend());
    if (read < reverse) {
        // The newline marks where bases end and qualities begin, and it cannot occur in either.
        // TTTT with ABCD takes the flipped branch below and gives AAAA, newline, DCBA.
        return read + "\n" + quality;
    }
    if (reverse < read) {
        return reverse + "\n" + reversedQuality;
    }
    // For a palindrome the bases cannot decide the strand, so the qualities do: ACGT with "&%#!"
    // and ACGT with "!#%&" both keep "!#%&".
    return read + "\n" + std::min(quality, reversedQuality);
}

struct Record {
    std::string read;
    std::string quality;
};

std::string recordsFastq(const std::vector<Record>& records) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records are named by position, so reordering them also changes which name goes with
        // which read. The names are not part of what the model hashes.
        text +=
            "@r" + std::to_string(i) + "\n" + records[i].read + "\n+\n" + records[i].quality + "\n";
    }
    return text;
}

std::string modelRecordsLine(const std::vector<Record>& records, const std::string& name) {
    unsigned __int128 sum = 0;
    std::uint64_t bases = 0;
    for (const Record& record : records) {
        const std::string hashed = modelRecord(record.read, record.quality);
        const XXH128_hash_t hash = XXH3_128bits(hashed.data(), hashed.size());
        sum += (static_cast<unsigned __int128>(hash.high64) << 64) | hash.low64;
        // Bases are counted from the read alone; the qualities go into the hash but not into this
        // count.
        bases += record.read.size();
    }
    // Only the sum is filled in, because hexOf reads nothing else; the counts in the line come
    // from the records.
    ModelDigest digest;
    digest.sum = sum;
    return "canonical-records/1\t" + hexOf(digest) + "\t" + std::to_string(records.size()) + "\t" +
           std::to_string(bases) + "\t" + name + "\n";
}

// Qualities are reversed but not complemented, so each one stays with its base. Flipping twice
// gives the record back.
Record flipped(const Record& record) {
    return {modelReverseComplement(record.read),
            std::string(record.quality.rbegin(), record.quality.rend())};
}

TEST(Digest, RecordsHashTheirQualitiesToo) {
    // ACGT appears twice: with qualities that read the same both ways, and with "!#%&", which does
    // not and so tests the choice between the two directions.
    const std::vector<Record> records = {
        {"GATTACA", "IIIHH#!"}, {"TTTT", "ABCD"}, {"ACGT", "5555"}, {"ACGT", "!#%&"}};
    ScratchDir dir;
    const std::string reads = dir.write("reads.fq", recordsFastq(records));
    const ToolRun run = runTool({"-s", "-q", "-1", reads});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, modelRecordsLine(records, reads));
    struct Case {
        const char* name;
        std::vector<Record> other;
        int status;
    };
    std::vector<Record> flippedAll;
    for (const Record& record : records) {
        flippedAll.push_back(flipped(record));
    }
    std::vector<Record> oneQuality = records;
    // IIIHH#! becomes IIII H#! without the space, with the bases untouched, so only a digest that
    // includes the qualities can tell the files apart.
    oneQuality[0].quality[3] = 'I';
    std::vector<Record> onePalindrome = records;
    onePalindrome[3].quality = "&%#!"; // its reverse: the same record
    const std::vector<Case> cases = {
        {"every record flipped, reordered", {flippedAll.rbegin(), flippedAll.rend()}, 0},
        {"a palindrome's qualities reversed", onePalindrome, 0},
        {"one quality changed", oneQuality, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = dir.write("other.fq", recordsFastq(c.other));
        const ToolRun compared = runTool({"--digest", "--qualities", "-1", reads, "-2", other});
        EXPECT_EQ(compared.status, c.status) << compared.err;
        // The expected line for the second file is computed from its own records, so the output is
        // checked as well as the status.
        EXPECT_EQ(compared.out,
                  modelRecordsLine(records, reads) + modelRecordsLine(c.other, other));
        // The comparison of the records themselves gives the same answer.
        EXPECT_EQ(runTool({"-q", "-1", reads, "-2", other}).status, c.status);
    }
    // The qualities of a BAM are the FASTQ's, and a digest file of records serves as one.
    shell("samtools import -0 '" + reads + "' -o '" + dir.path("reads.bam") + "'");
    // The tool's own output line is used unchanged as the digest file.
    const std::string digest = dir.write("reads.digest", run.out);
    EXPECT_EQ(runTool({"-q", "-1", dir.path("reads.bam"), "-2", digest}).status, 0);
    // Without -q the read file is digested as reads: a digest of another kind.
    const ToolRun kinds = runTool({"-1", reads, "-2", digest});
    EXPECT_EQ(kinds.status, 1);
    // The progress text of the read file comes first on standard error, so the report is searched
    // for rather than compared whole.
    EXPECT_NE(kinds.err.find("files have digests of different kinds\nfile 1 had: "
                             "canonical-reads/1\nfile 2 had: canonical-records/1\n"),
              std::string::npos)
        << kinds.err;
}

} // namespace
