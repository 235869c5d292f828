// Alignment files (SAM, BAM, CRAM) as input: their primary records are the reads. The fixtures
// are made at test time by samtools from small SAM texts and from the bundled examples.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <htslib/bgzf.h>

#include "ToolRunner.hpp"

namespace {

const std::string sorting = "sorting the reads\n";
// Runs over three reads and over the bundled examples expect this same text, so the number in it
// is not the total.
const std::string oneRead = "\r\rprocessed 1 reads";
const std::string examples = EXAMPLES_DIR;

// All that the tool writes for a failed load, so that tests can compare standard error as a whole.
std::string failure(const std::string& message) {
    return "Exception : [" + message + "]\n" + usageLines();
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A tiny reference and records mapped to it, so that CRAM stores them against the reference.
const std::string reference = "ACGTTGCAAGGCTTAACGATCGATCGGATTACAGATTACAGGGCCCATATCGCGATTTAAAC"
                              "GGCATTAGCCATGACTGACTTTGGGAACCCTTTAGGCAGTCCAATGCGTACGAGTCAGTA";
const std::string referenceFasta = ">chr1\n" + reference + "\n";
// The length comes from the reference itself, which has to be defined above because these
// constants are initialised from top to bottom.
const std::string samHeader =
    "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(reference.size()) + "\n";

// One SAM line of eleven fields, without qualities and without a mate. Position 0 stands for an
// unmapped record, which then gets "*" as its reference name.
std::string record(const std::string& name, int flag, int pos, const std::string& cigar,
                   const std::string& seq) {
    const std::string rname = pos > 0 ? "chr1" : "*";
    return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) +
           "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t*\n";
}

// Positions count from 1 as in SAM, so stretch(1, 20) is the first twenty bases.
std::string stretch(int pos, int length) {
    return reference.substr(pos - 1, length);
}

// The place of a letter in "ACGT" picks its partner at the same place in "TGCA": G is at 2 and
// gives C. The sequence may hold only these four capitals, because any other letter has no place
// to index with.
std::string reverseComplement(std::string seq) {
    std::string out;
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
        out += std::string("TGCA")[std::string("ACGT").find(*it)];
    }
    return out;
}

// Two mapped primaries (one on the reverse strand, stored reverse-complemented), an unmapped
// one, and secondary and supplementary alignments whose sequences would count if they were read.
const std::string mappedSam =
    samHeader + record("r1", 0, 1, "20M", stretch(1, 20)) +
    record("r2", 16, 31, "20M", stretch(31, 20)) + record("r1", 256, 61, "20M", stretch(61, 20)) +
    record("r3", 4, 0, "*", "GATTACAGATTACANNRY") + record("r1", 256, 90, "20M", "*") +
    record("r2", 2048, 81, "10H10M", stretch(81, 10)) +
    record("r2", 2064, 95, "12S8M", stretch(95, 20));
// The three reads that mappedSam stands for. Flag 16 marks r2 as stored reverse-complemented, so
// its read is the stretch turned back.
const std::string mappedReadsFasta = ">r1\n" + stretch(1, 20) + "\n>r2\n" +
                                     reverseComplement(stretch(31, 20)) +
                                     "\n>r3\nGATTACAGATTACANNRY\n";

// Commands that turn in.sam (with ref.fa beside it) into the file named out.
struct Conversion {
    const char* name;
    const char* command;
};
const std::vector<Conversion> conversions = {
    {"SAM", "cp in.sam out"},
    {"SAM, gzip", "gzip -c in.sam > out"},
    {"SAM, bzip2", "bzip2 -c in.sam > out"},
    {"SAM, xz", "xz -c in.sam > out"},
    {"SAM, zstd", "zstd -q -c in.sam > out"},
    {"BAM", "samtools view -b -o out in.sam"},
    {"BAM, uncompressed blocks", "samtools view -u -o out in.sam"},
    {"CRAM", "samtools view -C -T ref.fa -o out in.sam"},
    // samtools view without -h writes the records alone.
    {"SAM without its header", "samtools view -o out in.sam"},
    {"SAM without its header, from a BAM",
     "samtools view -b -o in.bam in.sam && samtools view -o out in.bam"},
    {"SAM without its header, gzip", "samtools view in.sam | gzip -c > out"},
    {"SAM without its header, bzip2", "samtools view in.sam | bzip2 -c > out"},
    {"SAM without its header, xz", "samtools view in.sam | xz -c > out"},
    {"SAM without its header, zstd", "samtools view in.sam | zstd -q -c > out"},
};

// Leaves in.sam and ref.fa in the directory, where tests use ref.fa afterwards. The path returned
// is that of "out", which exists only if the command writes a file of that name.
std::string convert(const ScratchDir& dir, const std::string& sam, const char* command) {
    dir.write("in.sam", sam);
    dir.write("ref.fa", referenceFasta);
    shell("cd '" + dir.path("") + "' && " + command);
    return dir.path("out");
}

// Runs the tool with `file` coming through a named pipe as the first input.
ToolRun runThroughPipe(const std::string& file, std::vector<std::string> rest,
                       const ScratchDir& dir) {
    const std::string fifo = dir.path("fifo");
    // mkfifo fails on a name that exists, so a test that comes here twice with one directory has
    // to remove the pipe in between.
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The tool may stop reading early, at damage it finds: the writer is then cut off.
    const std::string command = "cat '" + file + "' > '" + fifo + "' 2> /dev/null";
    // Opening a named pipe for writing blocks until a reader opens it, so cat has to run beside
    // the tool. The join below returns once cat has written everything or has been cut off by the
    // tool's end.
    std::thread writer([&] { static_cast<void>(std::system(command.c_str())); });
    rest.insert(rest.begin(), {"-1", fifo});
    const ToolRun run = runTool(rest);
    writer.join();
    return run;
}

TEST(AlignmentInput, BundledExamplesAgreeAsSamBamAndCram) {
    const std::vector<Conversion> imports = {
        {"SAM", "samtools import -O sam -0 reads.fq -o out"},
        {"BAM", "samtools import -0 reads.fq -o out"},
        {"CRAM", "samtools import -O cram -0 reads.fq -o out"},
        {"SAM, gzip", "samtools import -O sam -0 reads.fq | gzip -c > out"},
    };
    // The second example keeps its gzip bytes under the name reads.fq, so samtools has to
    // recognise the compression from the content.
    for (const std::string example : {"reads_1.fastq", "reads_2.fastq.gz"}) {
        for (const auto& c : imports) {
            ScratchDir dir;
            shell("cd '" + dir.path("") + "' && cp '" + examples + "/" + example +
                  "' reads.fq && " + c.command);
            const std::string fastq = examples + "/" + example;
            const ToolRun run = runTool({"-1", fastq, "-2", dir.path("out")});
            EXPECT_EQ(run.status, 0) << example << ", " << c.name << ": " << run.err;
            // Comparing the whole of standard error also rules out warnings and reports of
            // differences.
            EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << example << ", " << c.name;
        }
    }
}

TEST(AlignmentInput, PrimaryRecordsAreTheReadsInEveryFormat) {
    for (const auto& c : conversions) {
        ScratchDir dir;
        const std::string file = convert(dir, mappedSam, c.command);
        const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
        const std::string ref = dir.path("ref.fa");
        // The reference is passed for every format, so the option also has to be accepted where
        // the file does not need it.
        ToolRun run = runTool({"-1", fasta, "-2", file, "-r", ref});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << c.name;

        // The same bytes through a pipe: recognised without being read twice.
        run = runThroughPipe(file, {"-2", fasta, "--reference", ref}, dir);
        EXPECT_EQ(run.status, 0) << c.name << " through a pipe: " << run.err;
    }
}

// The letters stand in the order of BAM's four-bit codes, from = as 0 to N as 15, with one more A
// to make 17. Packed two to a byte they take nine bytes, the last of them half used.
TEST(AlignmentInput, SequencesAreDecodedOverTheWholeAlphabet) {
    // An odd length leaves half a byte over at the end of BAM's packed sequence.
    const std::string letters = "=ACMGRSVTWYHKDBNA";
    const std::string sam = samHeader + record("a", 4, 0, "*", letters) +
                            record("b", 4, 0, "*", "T") + record("c", 4, 0, "*", "acgtn");
    for (const auto& c : conversions) {
        ScratchDir dir;
        const std::string file = convert(dir, sam, c.command);
        // Read c went in as lower case and is compared with capitals, since BAM's codes keep no
        // case.
        const std::string fasta = dir.write("reads.fa", ">a\n" + letters + "\n>b\nT\n>c\nACGTN\n");
        // No reference is given, as none of these records is mapped.
        const ToolRun run = runTool({"-1", file, "-2", fasta});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    }
}

TEST(AlignmentInput, ALostOrChangedPrimaryRecordIsReported) {
    struct Case {
        const char* name;
        const char* edit; // sed script applied to the records of the examples
        // Text expected straight after a progress line and a sorting line; empty where the files
        // have to agree, which also makes 0 the expected status.
        std::string report;
    };
    // The second edit finds a field made of A, C, G and T alone and turns its last base into N, so
    // ACGT becomes ACGN. The third prints the record, then prints it again with flag 260, which is
    // 4 (unmapped) plus 256 (secondary), so the copy must not count as a read.
    const std::vector<Case> cases = {
        {"record removed", "7d",
         "files have a different number of reads\nfile 1 has 200 reads\nfile 2 has 199 reads\n"},
        {"read changed", "7s/\\t\\([ACGT]*\\)[ACGT]\\t/\\t\\1N\\t/",
         "files first differed at read "},
        {"secondary copy added", "7{p;s/\\t4\\t/\\t260\\t/}", ""},
    };
    for (const auto& c : cases) {
        // The edit is made on SAM text, which is then encoded as BAM (-b) or CRAM (-C).
        for (const char* format : {"-b", "-C"}) {
            ScratchDir dir;
            shell("cd '" + dir.path("") + "' && samtools import -O sam -0 '" + examples +
                  "/reads_1.fastq' | sed '" + c.edit + "' | samtools view " + format + " -o out -");
            const ToolRun run = runTool({"-1", examples + "/reads_1.fastq", "-2", dir.path("out")});
            EXPECT_EQ(run.status, c.report.empty() ? 0 : 1) << c.name << " " << format;
            // Searched for rather than compared whole, because the report of a changed read goes
            // on with details that the case leaves open.
            EXPECT_NE(run.err.find(oneRead + sorting + c.report), std::string::npos)
                << c.name << " " << format << ": " << run.err;
        }
    }
}

TEST(AlignmentInput, MatesAreTwoReadsAgainstTheConcatenatedFastqFiles) {
    ScratchDir dir;
    // The first file is compressed so that it can be joined to the second, which already is: gzip
    // files written one after the other are again a valid gzip stream.
    shell("cd '" + dir.path("") + "' && gzip -c '" + examples + "/reads_1.fastq' > r1.fq.gz && " +
          "samtools import -1 r1.fq.gz -2 '" + examples + "/reads_2.fastq.gz' -o pairs.bam");
    const std::string errors = dir.path("errors");
    // bash is called by name because std::system uses sh, which need not know the <( ) form. The
    // tool's messages go to a file so that a failure can show them.
    const std::string command = "cd '" + dir.path("") + "' && bash -c \"'" + toolPath() +
                                "' -1 <(cat r1.fq.gz '" + examples +
                                "/reads_2.fastq.gz') -2 pairs.bam\" 2> '" + errors + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(errors);
}

TEST(AlignmentInput, APrimaryRecordWithoutItsWholeReadIsAnError) {
    struct Case {
        const char* name;
        std::string bad;
        std::string message; // after "primary record 3 ('x') in 'FILE' "
    };
    // The hard-clipped case has a sequence that fits its 20M, so only the 5H tells that five bases
    // of the read are gone.
    const std::vector<Case> cases = {
        {"no sequence", record("x", 4, 0, "*", "*"), "has no sequence (SEQ '*')"},
        {"mapped, no sequence", record("x", 0, 11, "20M", "*"), "has no sequence (SEQ '*')"},
        {"hard clips", record("x", 16, 11, "5H20M", stretch(11, 20)),
         "is hard-clipped: part of its read is not in the file"},
    };
    // One primary record and one secondary. The secondary is hard-clipped too, which must not
    // matter because it is not read, yet it is counted: the bad record after these two is reported
    // as number 3.
    const std::string good =
        record("a", 0, 1, "20M", stretch(1, 20)) + record("a", 256, 40, "3H10M", stretch(40, 10));
    for (const auto& c : cases) {
        for (const auto& conversion : conversions) {
            ScratchDir dir;
            const std::string file =
                convert(dir, samHeader + good + c.bad + good, conversion.command);
            // The same file is given twice, but the exact text below allows one report only: the
            // failure of one input ends the run.
            const ToolRun run = runTool({"-1", file, "-2", file, "-r", dir.path("ref.fa")});
            EXPECT_EQ(run.status, 1) << c.name << ", " << conversion.name;
            // The batch that holds the record never reaches the loader.
            EXPECT_EQ(run.err,
                      failure("primary record 3 ('x') in " + quoted(file) + " " + c.message))
                << c.name << ", " << conversion.name;
        }
    }
}

// Many records, so that a BAM has several BGZF blocks and a CRAM several containers.
std::string manyRecords() {
    // Start positions go round from 1 to 100, so the last stretch ends at base 119, still inside
    // the reference of 122 bases.
    std::string sam = samHeader;
    for (int i = 0; i < 20000; ++i) {
        sam += record("r" + std::to_string(i), i % 2 == 0 ? 0 : 16, 1 + i % 100, "20M",
                      stretch(1 + i % 100, 20));
    }
    return sam;
}

TEST(AlignmentInput, ReadsOfManyBatchesAreAllHandedOver) {
    const std::string sam = manyRecords();
    std::string fasta;
    // Each match is the line end before a record. Header lines start with @ and are passed over.
    for (std::size_t line = sam.find("\nr"); line != std::string::npos;
         line = sam.find("\nr", line + 1)) {
        // Nine tabs on from the line's start is the tab before SEQ, the tenth field.
        std::size_t field = line;
        for (int i = 0; i < 9; ++i) {
            field = sam.find('\t', field + 1);
        }
        // SEQ is taken as stored, also for the records with flag 16, while mappedReadsFasta turns
        // such a read back. Both tests can pass only if a read and its reverse complement compare
        // as equal.
        fasta += ">r\n" + sam.substr(field + 1, sam.find('\t', field + 1) - field - 1) + "\n";
    }
    for (const auto& c : conversions) {
        ScratchDir dir;
        const std::string file = convert(dir, sam, c.command);
        const std::string reads = dir.write("reads.fa", fasta);
        // Starts at the second '>', which drops exactly the first read.
        const std::string fewer = dir.write("fewer.fa", fasta.substr(fasta.find('>', 1)));
        ToolRun run = runTool({"-1", file, "-2", reads, "-r", dir.path("ref.fa")});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        run = runTool({"-1", file, "-2", fewer, "-r", dir.path("ref.fa")});
        // The exact totals would show a batch that was lost or handed over twice.
        EXPECT_NE(run.err.find("file 1 has 20000 reads\nfile 2 has 19999 reads\n"),
                  std::string::npos)
            << c.name << ": " << run.err;
    }
}

// The offset and length of every BGZF block of the file's bytes.
std::vector<std::pair<std::size_t, std::size_t>> bgzfBlocks(const std::string& bytes) {
    // Walks from block to block by the size that each one records, relying on the header layout
    // htslib writes, with the size field at bytes 16 and 17. A header takes 18 bytes, so a shorter
    // remainder ends the walk.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t at = 0; at + 18 <= bytes.size();) {
        // The size is stored low byte first and one less than the block's length: bytes 27 and 0
        // give 28. Without the casts, bytes from 128 up would be negative where char is signed.
        const std::size_t size = (static_cast<unsigned char>(bytes[at + 16]) |
                                  static_cast<unsigned char>(bytes[at + 17]) << 8) +
                                 1;
        blocks.emplace_back(at, size);
        at += size;
    }
    return blocks;
}

// The BAM's uncompressed bytes, cut short, in whole BGZF blocks with their end-of-file block.
void writeRecordCutShort(const std::string& bam, const std::string& out) {
    BGZF* in = bgzf_open(bam.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // The buffer has to hold the whole uncompressed BAM. The 20000 records of manyRecords take at
    // most 77 bytes each, about 1.5 MB, well below these 16 MiB.
    std::string raw(1 << 24, '\0');
    const ssize_t got = bgzf_read(in, &raw[0], raw.size());
    bgzf_close(in);
    ASSERT_GT(got, 100);
    BGZF* cut = bgzf_open(out.c_str(), "w");
    ASSERT_NE(cut, nullptr);
    // Seven bytes fewer take the end off the last record's 20 quality bytes, while its length
    // field still promises them.
    ASSERT_EQ(bgzf_write(cut, raw.data(), got - 7), got - 7);
    // Closing writes the last block and the end-of-file block, so the blocks are all whole and
    // only the record inside them is short.
    ASSERT_EQ(bgzf_close(cut), 0);
}

TEST(AlignmentInput, DamagedAlignmentFilesAreErrorsNamingTheFile) {
    ScratchDir dir;
    // This command names two files of its own, so the path that convert returns is not used.
    convert(
        dir, manyRecords(),
        "samtools view -b -o good.bam in.sam && samtools view -C -T ref.fa -o good.cram in.sam");
    const std::string bam = dir.path("good.bam");
    const std::string good = readFile(bam);
    const auto blocks = bgzfBlocks(good);
    // Makes sure that the second block, damaged below, is neither the first block nor the
    // end-of-file block.
    ASSERT_GE(blocks.size(), 4U);
    const auto [second, secondSize] = blocks[1];

    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // what the report says, up to the file's name
    };
    std::string flipped = good;
    // Changes a byte in the middle of the compressed data.
    flipped[second + secondSize / 2] ^= 0x55;
    std::string badCrc = good;
    // A BGZF block ends with four bytes of CRC-32 and four of uncompressed length, so this changes
    // the first checksum byte and leaves the data as it was.
    badCrc[second + secondSize - 8] ^= 0x01;
    const std::string cram = readFile(dir.path("good.cram"));
    // BGZF's end-of-file block takes 28 bytes and the end-of-file container of this CRAM 38.
    // Without them every record is still there, but nothing shows that the file is complete.
    // Messages that begin with "BAM data" or "CRAM data" leave open how the fault is described.
    std::vector<Case> cases = {
        {"BAM cut short", good.substr(0, good.size() / 2), "truncated BAM data in "},
        {"BAM cut inside its header", good.substr(0, blocks[0].second / 2), "BAM data in "},
        {"BAM without its end-of-file block", good.substr(0, good.size() - 28),
         "truncated BAM data in "},
        {"BGZF block damaged", flipped, "damaged BAM data in "},
        {"BGZF block checksum", badCrc, "damaged BAM data in "},
        {"CRAM cut short", cram.substr(0, cram.size() / 2), "CRAM data in "},
        {"CRAM without its end-of-file container", cram.substr(0, cram.size() - 38),
         "truncated CRAM data in "},
    };
    writeRecordCutShort(dir.path("good.bam"), dir.path("record-cut.bam"));
    cases.push_back(
        {"BAM record cut short", readFile(dir.path("record-cut.bam")), "damaged BAM data in "});
    for (const auto& c : cases) {
        const std::string bad = dir.write("bad", c.bytes);
        // A pipe cannot be looked at from its end beforehand, so there a missing end can be
        // noticed only when the data run out.
        for (const bool piped : {false, true}) {
            const ToolRun run =
                piped ? runThroughPipe(bad, {"-2", bam, "-r", dir.path("ref.fa")}, dir)
                      : runTool({"-1", bad, "-2", bam, "-r", dir.path("ref.fa")});
            const std::string name = piped ? dir.path("fifo") : bad;
            EXPECT_EQ(run.status, 1) << c.name << (piped ? ", piped" : "");
            EXPECT_NE(run.err.find(c.message + quoted(name)), std::string::npos)
                << c.name << (piped ? ", piped: " : ": ") << run.err;
            // The comparison's reports begin with "files ", so this checks that no verdict is
            // given on a damaged file.
            EXPECT_EQ(run.err.find("files "), std::string::npos) << c.name << ": " << run.err;
            // The next piped case makes the pipe anew under the same name; -f because a run
            // without a pipe leaves none to remove.
            shell("rm -f '" + dir.path("fifo") + "'");
        }
    }
}

// htslib checks a block's CRC but not the text size its trailer states; the tool does, for a
// file it can read again however many threads inflate the blocks, and for a stream, whose blocks
// it sees go by.
TEST(AlignmentInput, ABgzfBlockThatStatesTheWrongTextSizeIsDamage) {
    ScratchDir dir;
    convert(dir, manyRecords(), "samtools view -b -o good.bam in.sam");
    const std::string bam = dir.path("good.bam");
    const std::string good = readFile(bam);
    const auto blocks = bgzfBlocks(good);
    ASSERT_GE(blocks.size(), 4U);
    const auto [middle, middleSize] = blocks[blocks.size() / 2];
    for (const int change : {1, -1}) {
        std::string bytes = good;
        const std::size_t size = middle + middleSize - 4;
        bytes[size] = static_cast<char>(bytes[size] + change);
        const std::string bad = dir.write("bad.bam", bytes);
        for (const char* threads : {"1", "2", "4", "15"}) {
            for (const bool piped : {false, true}) {
                const ToolRun run = piped ? runThroughPipe(bad, {"-2", bam, "-t", threads}, dir)
                                          : runTool({"-1", bad, "-2", bam, "-t", threads});
                const std::string name = piped ? dir.path("fifo") : bad;
                EXPECT_EQ(run.status, 1) << change << ", " << threads << " threads, " << piped;
                EXPECT_NE(run.err.find("damaged BAM data in " + quoted(name) +
                                       ": the sizes its BGZF blocks state are not those of "
                                       "their data"),
                          std::string::npos)
                    << run.err;
                shell("rm -f '" + dir.path("fifo") + "'");
            }
        }
    }
    EXPECT_EQ(runTool({"-1", bam, "-2", bam}).status, 0);
    EXPECT_EQ(runThroughPipe(bam, {"-2", bam}, dir).status, 0);
}

TEST(AlignmentInput, ACramNeedsItsReference) {
    ScratchDir dir;
    const std::string cram = convert(dir, mappedSam, "samtools view -C -T ref.fa -o out in.sam");
    const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
    const std::string ref = dir.path("ref.fa");
    // htslib finds the reference through REF_PATH, REF_CACHE or the header's UR field, which
    // points at ref.fa; with it gone and no search path, nothing can be found.
    ToolSettings noSearch;
    // These entries replace the variables of the same names that the test inherited, so a search
    // path set on the machine cannot supply the reference.
    noSearch.environment = {"REF_PATH=" + dir.path("none"), "REF_CACHE=" + dir.path("none")};
    ToolRun run = runTool({"-1", fasta, "-2", cram}, noSearch);
    EXPECT_EQ(run.status, 0) << "found through the header's UR field: " << run.err;

    // The index beside the reference goes as well, so that nothing is left at the path the header
    // names.
    shell("mv '" + ref + "' '" + dir.path("moved.fa") + "' && rm -f '" + ref + ".fai'");
    run = runTool({"-1", fasta, "-2", cram}, noSearch);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("CRAM data in " + quoted(cram)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the reference it needs cannot be found"), std::string::npos) << run.err;

    // The header still points at the old place, so success here shows that -r is used.
    run = runTool({"-1", fasta, "-2", cram, "-r", dir.path("moved.fa")}, noSearch);
    EXPECT_EQ(run.status, 0) << run.err;

    run = runTool({"-1", fasta, "-2", cram, "-r", dir.path("missing.fa")}, noSearch);
    EXPECT_EQ(run.status, 1);
    // The FASTA file comes first, yet no progress line is expected: a reference that cannot be
    // opened has to be reported before any reads are loaded.
    EXPECT_EQ(run.err, failure("Can't open the reference " + quoted(dir.path("missing.fa")) +
                               ": No such file or directory"));
}

// samtools calmd -e writes '=' for each base equal to the reference's: with the reference the
// reads are restored through their CIGAR, in BAM and in SAM; without it, that is what is asked.
TEST(AlignmentInput, BasesThatStandForTheReferenceAreRestoredFromIt) {
    ScratchDir dir;
    const std::string bam =
        convert(dir, mappedSam, "samtools calmd -e -b in.sam ref.fa > out 2> /dev/null");
    const std::string sam = dir.path("equals.sam");
    shell("samtools view -h -o '" + sam + "' '" + bam + "'");
    ASSERT_NE(readFile(sam).find("===================="), std::string::npos);
    const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
    for (const std::string& file : {bam, sam}) {
        const ToolRun run = runTool({"-1", file, "-2", fasta, "-r", dir.path("ref.fa")});
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        const ToolRun without = runTool({"-1", file, "-2", fasta});
        EXPECT_EQ(without.status, 1);
        EXPECT_NE(without.err.find("has '=' bases, which stand for the reference's (samtools "
                                   "calmd -e): give the reference with --reference FASTA"),
                  std::string::npos)
            << without.err;
    }
}

// A reference that is not the CRAM's own is told from one that cannot be found: the message
// names the sequence whose MD5 differs from the header's M5, or that the reference lacks.
TEST(AlignmentInput, AWrongReferenceIsToldByTheSequenceThatDiffers) {
    ScratchDir dir;
    const std::string cram = convert(dir, mappedSam, "samtools view -C -T ref.fa -o out in.sam");
    const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
    shell("cd '" + dir.path("") + "' && mv ref.fa right.fa && rm -f ref.fa.fai" +
          " && awk 'NR == 2 { $0 = (substr($0, 1, 1) == \"A\" ? \"C\" : \"A\") substr($0, 2) } 1'" +
          " right.fa > changed.fa && sed '1s/^>[^ ]*/>renamed/' right.fa > renamed.fa");
    ToolSettings noSearch;
    noSearch.environment = {"REF_PATH=" + dir.path("none"), "REF_CACHE=" + dir.path("none")};
    struct Case {
        const char* reference;
        const char* told;
    };
    for (const Case& c :
         {Case{"changed.fa", "has the MD5 "}, Case{"renamed.fa", "it has no sequence "}}) {
        const ToolRun run =
            runTool({"-1", fasta, "-2", cram, "-r", dir.path(c.reference)}, noSearch);
        EXPECT_EQ(run.status, 1) << c.reference;
        EXPECT_NE(run.err.find("Can't decode the CRAM data in " + quoted(cram)), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("the reference given with --reference is not its reference: "),
                  std::string::npos)
            << c.reference << ": " << run.err;
        EXPECT_NE(run.err.find(c.told), std::string::npos) << c.reference << ": " << run.err;
    }
    EXPECT_EQ(runTool({"-1", fasta, "-2", cram, "-r", dir.path("right.fa")}, noSearch).status, 0);
}

// A reference is read, never written beside: htslib's index of a reference without one goes to
// a directory of the run's own, which goes with the run; a file that is no FASTA is refused.
TEST(AlignmentInput, AReferenceIsNeverWrittenBesideAndMustBeFasta) {
    ScratchDir dir;
    const std::string cram = convert(dir, mappedSam, "samtools view -C -T ref.fa -o out in.sam");
    const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
    shell("cd '" + dir.path("") + "' && mkdir given temp && mv ref.fa given/ && rm -f ref.fa.fai" +
          " && bgzip -c given/ref.fa > given/ref.fa.gz && gzip -c given/ref.fa > given/ref.gz" +
          " && printf '@r1\\nACGT\\n+\\nIIII\\n' > given/reads.fq");
    ToolSettings noSearch;
    noSearch.environment = {"REF_PATH=" + dir.path("none"), "REF_CACHE=" + dir.path("none")};
    const std::string given = dir.path("given");
    const auto listed = entries(given);
    for (const char* reference : {"ref.fa", "ref.fa.gz"}) {
        const ToolRun run = runTool(
            {"-1", fasta, "-2", cram, "-r", given + "/" + reference, "-T", dir.path("temp")},
            noSearch);
        EXPECT_EQ(run.status, 0) << reference << ": " << run.err;
        EXPECT_EQ(entries(given), listed) << reference;
        EXPECT_TRUE(entries(dir.path("temp")).empty()) << reference;
    }
    // An index beside the reference is used where it is.
    shell("samtools faidx '" + given + "/ref.fa'");
    EXPECT_EQ(runTool({"-1", fasta, "-2", cram, "-r", given + "/ref.fa"}, noSearch).status, 0);

    // A FASTA that gzip compressed is one, but not one htslib can read as a reference: the
    // message says what to do with it.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"reads.fq", " is not a FASTA reference"},
        {"ref.gz", " is FASTA compressed other than by bgzip, which htslib cannot read as a "
                   "reference: compress it with bgzip, or decompress it"},
    };
    for (const auto& [notReference, message] : refused) {
        const std::string path = given + "/" + notReference;
        const ToolRun run = runTool({"-1", fasta, "-2", cram, "-r", path}, noSearch);
        EXPECT_EQ(run.status, 1) << notReference;
        EXPECT_EQ(run.err, failure(quoted(path) + message)) << notReference;
    }
    EXPECT_EQ(entries(given).size(), listed.size() + 1) << "the index samtools made, no other";
}

// Nor is the reference that a CRAM's header names (UR), which htslib reads without -r: its
// index goes to a directory of the run's own too. One whose index is there but whose FASTA is
// gone is a reference that cannot be found, and htslib says nothing of its own.
TEST(AlignmentInput, AReferenceTheHeaderNamesIsNeverWrittenBeside) {
    ScratchDir dir;
    const std::string cram = convert(dir, mappedSam, "samtools view -C -T ref.fa -o out in.sam");
    const std::string fasta = dir.write("reads.fa", mappedReadsFasta);
    const std::string ref = dir.path("ref.fa");
    shell("cd '" + dir.path("") + "' && mkdir temp && rm -f ref.fa.fai");
    ToolSettings noSearch;
    noSearch.environment = {"REF_PATH=" + dir.path("none"), "REF_CACHE=" + dir.path("none")};
    const auto listed = entries(dir.path(""));
    ToolRun run = runTool({"-1", fasta, "-2", cram, "-T", dir.path("temp")}, noSearch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(dir.path("")), listed);
    EXPECT_TRUE(entries(dir.path("temp")).empty());

    shell("samtools faidx '" + ref + "' && mv '" + ref + "' '" + dir.path("moved.fa") + "'");
    run = runTool({"-1", fasta, "-2", cram, "-T", dir.path("temp")}, noSearch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failureReport(run.err),
              failure("Can't decode the CRAM data in " + quoted(cram) +
                      " after record 0: the file is damaged or cut short, or the reference it "
                      "needs cannot be found (give a CRAM its reference with --reference FASTA)"));
    EXPECT_EQ(run.err.find(ref + ":"), std::string::npos) << run.err;
    EXPECT_TRUE(entries(dir.path("temp")).empty());
}

// A signal that ends the run mid-load removes the directory of the reference's index with what
// htslib wrote in it, whether the reference was given or the header named it: nothing is left
// in the temp dir. The CRAM, of a container for every few records, comes through a pipe that
// falls silent after some of them, so that its reference is in use when the signal comes.
TEST(AlignmentInput, ASignalLeavesNoDirectoryOfAReferenceIndex) {
    ScratchDir dir;
    std::string sam = samHeader;
    for (int i = 0; i < 40; ++i) {
        sam += record("r" + std::to_string(i), 0, 1 + i * 2, "20M", stretch(1 + i * 2, 20));
    }
    const std::string cram = convert(
        dir, sam, "samtools view -C -T ref.fa --output-fmt-option seqs_per_slice=5 -o out in.sam");
    const std::string bytes = readFile(cram);
    const std::string temp = dir.path("temp");
    shell("cd '" + dir.path("") + "' && mkdir temp && rm -f ref.fa.fai");
    const std::string fasta = dir.write("reads.fa", ">r\nACGT\n");
    ToolSettings noSearch;
    noSearch.environment = {"REF_PATH=" + dir.path("none"), "REF_CACHE=" + dir.path("none")};
    const auto indexWritten = [&] {
        const std::vector<std::string> made = entries(temp);
        return made.size() == 1 && entries(temp + "/" + made[0]).size() == 2;
    };
    for (const std::vector<std::string>& reference :
         {std::vector<std::string>{"-r", dir.path("ref.fa")}, std::vector<std::string>{}}) {
        SCOPED_TRACE(reference.size());
        const SilentPipe pipe(dir, "cram." + std::to_string(reference.size()));
        pipe.write(bytes.substr(0, bytes.size() / 2));
        StartedTool tool(joined({"-1", fasta, "-2", pipe.path(), "-T", temp}, reference), noSearch);
        bool written = false;
        for (int wait = 0; wait < 2000 && !(written = indexWritten()); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(written) << "no index was written";
        const ToolRun run = tool.finish(SIGTERM);
        EXPECT_EQ(run.signal, SIGTERM) << run.err;
        EXPECT_EQ(entries(temp), std::vector<std::string>{});
        EXPECT_FALSE(std::ifstream(dir.path("ref.fa.fai")).good());
    }
}

TEST(AlignmentInput, SamLinesThatDoNotParseAreErrors) {
    const std::string good = record("a", 0, 1, "20M", stretch(1, 20));
    struct Case {
        const char* name;
        std::string bad;
    };
    const std::vector<Case> cases = {
        {"flag not a number", "x\tfour\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n"},
        {"too few fields", "x\t4\t*\t0\t0\t*\t*\t0\t0\n"},
        {"qualities of another length", "x\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tII\n"},
        {"CIGAR longer than the sequence", "x\t0\tchr1\t1\t60\t30M\t*\t0\t0\tACGT\t*\n"},
        {"empty line", "\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string sam = dir.write("bad.sam", samHeader + good + c.bad + good);
        const ToolRun run = runTool({"-1", sam, "-2", sam});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, failure("malformed SAM record 2 (line 4) in " + quoted(sam))) << c.name;
    }

    // Compressed SAM cut short: the damage is the fault, not the line it cut.
    ScratchDir dir;
    const std::string records = manyRecords().substr(samHeader.size());
    dir.write("plain.sam", samHeader + records + records + records);
    // Cut after the first MiB of text, which the byte source delivers whole.
    shell("cd '" + dir.path("") + "' && gzip -c plain.sam > z && " +
          "head -c $(( $(stat -c %s z) * 3 / 4 )) z > cut.sam.gz");
    const std::string cut = dir.path("cut.sam.gz");
    const ToolRun run = runTool({"-1", cut, "-2", cut});
    EXPECT_EQ(run.status, 1);
    // Both inputs fail alike.
    EXPECT_TRUE(
        asExpectedOrCutShort(run.err, oneRead + failure("truncated gzip data in " + quoted(cut))))
        << run.err;
}

// Without a header, text is SAM when its first line is an alignment line: eleven fields or more,
// with numbers where htslib reads numbers.
TEST(AlignmentInput, AnAlignmentLineFirstMakesTextSam) {
    const std::string fasta = ">r\nACGT\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message; // empty: SAM that agrees with `fasta`
    };
    const std::string line = "r\t0\tchr9\t7\t60\t4M\t=\t20\t-17\tACGT\tIIII";
    const std::vector<Case> cases = {
        {"an alignment line", line + "\n", ""},
        {"with tags, CRLF, no final line end", line + "\tNM:i:0\tXS:Z:x\r\n", ""},
        {"unmapped", "r\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n", ""},
        {"ten fields", "r\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\n", "Unsupported format"},
        {"FLAG not a number", "r\tx\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n", "Unsupported format"},
        {"POS not a number", "r\t4\t*\t-1\t0\t*\t*\t0\t0\tACGT\t*\n", "Unsupported format"},
        {"MAPQ not a number", "r\t4\t*\t0\t\t*\t*\t0\t0\tACGT\t*\n", "Unsupported format"},
        {"PNEXT not a number", "r\t4\t*\t0\t0\t*\t*\tx\t0\tACGT\t*\n", "Unsupported format"},
        {"TLEN not a number", "r\t4\t*\t0\t0\t*\t*\t0\t-\tACGT\t*\n", "Unsupported format"},
        // Only the first line decides; later lines are records, and must be good ones.
        {"a bad second line", line + "\nr\tx\n", "malformed SAM record 2 (line 2)"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string sam = dir.write("reads", c.text);
        const std::string reads = dir.write("reads.fa", fasta);
        const ToolRun run = runTool({"-1", reads, "-2", sam});
        EXPECT_EQ(run.status, c.message.empty() ? 0 : 1) << c.name << ": " << run.err;
        // A first line of no format read here stops the run before either input is read; a bad
        // record, wherever the second's failure finds the first input.
        if (c.message == "Unsupported format") {
            EXPECT_EQ(run.err, failure(c.message + " of " + quoted(sam))) << c.name;
        } else if (!c.message.empty()) {
            EXPECT_TRUE(progressCutShortThen(run.err, oneRead + sorting + oneRead,
                                             failure(c.message + " in " + quoted(sam))))
                << c.name << ": " << run.err;
        }
    }
    // A first line longer than the start the format is told by: a read of 3 Mb.
    ScratchDir dir;
    const std::string bases = randomBases(3000000, 5);
    const std::string sam = dir.write("long.sam", "r\t4\t*\t0\t0\t*\t*\t0\t0\t" + bases + "\t*\n");
    const std::string reads = dir.write("long.fa", ">r\n" + bases + "\n");
    shell("cd '" + dir.path("") + "' && gzip -c long.sam > long.sam.gz");
    for (const std::string& file : {sam, dir.path("long.sam.gz")}) {
        ToolRun run = runTool({"-1", reads, "-2", file});
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        run = runThroughPipe(file, {"-2", reads}, dir);
        EXPECT_EQ(run.status, 0) << file << " through a pipe: " << run.err;
        ASSERT_EQ(unlink(dir.path("fifo").c_str()), 0);
    }
}

TEST(AlignmentInput, OnlyAHeaderLineMakesTextSam) {
    // A FASTQ record whose name begins like a header tag but without the tab is still FASTQ.
    ScratchDir dir;
    const std::string fastq = dir.write("reads.fq", "@HDx\nACGT\n+\nIIII\n");
    const std::string fasta = dir.write("reads.fa", ">a\nACGT\n");
    ToolRun run = runTool({"-1", fastq, "-2", fasta});
    EXPECT_EQ(run.status, 0) << run.err;

    // Header lines only: a SAM file of no reads.
    const std::string empty = dir.write("empty.sam", samHeader + "@CO\tnothing here\n");
    // An empty file has to load as a set of no reads, to agree with the SAM file that has only a
    // header.
    const std::string none = dir.write("none.fa", "");
    run = runTool({"-1", empty, "-2", none});
    EXPECT_EQ(run.status, 0) << run.err;
    // No progress line appears for either input, since neither has a first read to report.
    EXPECT_EQ(run.err, sorting + sorting);
}

} // namespace
